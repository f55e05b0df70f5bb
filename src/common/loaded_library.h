#pragma once
// One dynamically loaded shared library. No lock of its own: the owner serialises Load/Unload.
#include <string>

namespace base {

// The system's text for the calling thread's last failure (the loader's, else errno's).
std::string LastErrorText();

class LoadedLibrary {
 public:
  explicit LoadedLibrary(std::string path) : path_(std::move(path)) {}

  // Throws InternalErrorException "Could not load dynamic library <path>.  System Error: ..."
  // (cut to 128 bytes); the handle stays empty then.
  void Load();
  // Releases one reference of this object's loads; the handle is kept. Throws on failure like
  // Load, and with "not loaded" as the system text when every load has been released already
  // (the handle may name a library that is gone, or another owner's reference).
  void Unload();

  // The address of an exported symbol, or nullptr.
  void* GetFunction(const char* name) const;

  const std::string& path() const { return path_; }
  void* module() const { return module_; }

 private:
  std::string path_;
  void* module_ = nullptr;
  int references_ = 0;  // loads not yet released
};

}  // namespace base
