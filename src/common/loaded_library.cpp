/*
 * Wraps the platform's library calls with a reference count. Every failure throws
 * InternalErrorException, whose text names the path and the platform's last system error.
 */
#include "common/loaded_library.h"

#include "common/base_exception.h"
#include "platform/dynamic_library.h"

namespace base {
namespace {

[[noreturn]] void ThrowLibraryError(const char* what, const std::string& path) {
  const std::string systemText = LastErrorText();
  throw InternalErrorException(std::string(what) + path + ".  System Error: " + systemText);
}

}  // namespace

std::string LastErrorText() { return platform::LastSystemErrorText(); }

void LoadedLibrary::Load() {
  void* handle = platform::OpenLibrary(path_);
  if (handle == nullptr) ThrowLibraryError("Could not load dynamic library ", path_);
  module_ = handle;
  // Each successful Load adds one reference and stores the newest handle.
  ++references_;
}

void LoadedLibrary::Unload() {
  if (references_ == 0) {
    throw InternalErrorException("Could not unload dynamic library " + path_ +
                                 ".  System Error: not loaded");
  }
  // A failed close throws before the decrement, so the count is left unchanged.
  if (!platform::CloseLibrary(module_))
    ThrowLibraryError("Could not unload dynamic library ", path_);
  --references_;
}

void* LoadedLibrary::GetFunction(const char* name) const {
  // Before the first successful Load there is no handle, so every lookup gives null.
  return module_ == nullptr ? nullptr : platform::FindSymbol(module_, name);
}

}  // namespace base
