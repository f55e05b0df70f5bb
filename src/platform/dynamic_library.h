#pragma once
// Shared libraries loaded at run time. Thread-safe as dlopen/dlsym are; the error text of a
// failed call must be taken on the same thread right after it.
#include <string>

namespace platform {

using LibraryHandle = void*;

// Loads with every symbol bound now and kept local to the library. nullptr on failure.
LibraryHandle OpenLibrary(const std::string& path);
// true on success.
bool CloseLibrary(LibraryHandle handle);
void* FindSymbol(LibraryHandle handle, const char* name);

// The loader's text for the calling thread's last failure, else the text of errno.
std::string LastSystemErrorText();

}  // namespace platform
