/*
 * Thin wrappers over dlopen, dlclose and dlsym; LastSystemErrorText prefers the loader's error
 * text over errno.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <cerrno>
#include <cstring>

namespace platform {

LibraryHandle OpenLibrary(const std::string& path) {
  // Cleared so a loader failure that sets no errno gives empty text, not a stale errno's.
  errno = 0;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

bool CloseLibrary(LibraryHandle handle) { return dlclose(handle) == 0; }

void* FindSymbol(LibraryHandle handle, const char* name) {
  dlerror();  // so that the text after a failure is this lookup's
  return dlsym(handle, name);
}

std::string LastSystemErrorText() {
  const int savedErrno = errno;
  if (const char* text = dlerror()) return text;
  if (savedErrno == 0) return {};
  char buffer[256];
  return strerror_r(savedErrno, buffer, sizeof buffer);
}

}  // namespace platform
