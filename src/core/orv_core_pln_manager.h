#pragma once
// Owns the plugins: loads each plugin file on first use, hands it the host's callbacks, and
// calls its message entry point for every request. One instance per process, never destroyed.
//
// Thread-safety: every member may be called from any thread. Loading runs under one
// process-wide re-entrant lock; a pushed message waits for it, then travels on without it, as
// plugin calls run.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/OrvCorePlugin.h"
#include "common/base_exception.h"
#include "common/loaded_library.h"

namespace Orv::Core {

// A plugin lacks an entry point the host needs. Thrown by value; deliberately not an
// InternalErrorException, so the dispatch answers it with its catch-all reply.
class MissingEntryPoint : public base::Exception {
 public:
  using Exception::Exception;
};

class OrvCorePlnManager {
 public:
  // `result` is NUL-terminated at its end.
  using ResponseFunc = void (*)(const std::string& uid, std::u16string_view result);

  static OrvCorePlnManager* GetInstance();

  // The plugin's answer. Throws base::InternalErrorException by value when the file cannot be
  // loaded; a pointer to a new base::InternalErrorException when an entry point is missing (the
  // catcher deletes it); std::bad_alloc when the answer buffer cannot be had; and whatever
  // the plugin throws.
  std::u16string OnProcessMessage(const std::string& dllPath, const std::string& actionKey,
                                  const std::u16string& args);
  // The same, the answer handed to `answered` where the plugin wrote it (NUL-terminated at its
  // end) while the call's buffer is held, so a long answer is not copied on its way.
  void OnProcessMessage(const std::string& dllPath, const std::string& actionKey,
                        const std::u16string& args,
                        const std::function<void(std::u16string_view)>& answered);
  // The loaded plugin, loading it first when needed. Throws as OnProcessMessage does.
  base::LoadedLibrary* LoadPlugin(const std::string& dllPath);

  // The callbacks plugins receive as "LOG", "WLOG" and "EXEC_CALLBACK".
  static void OnLog(int severity, const char* text);
  static void OnWLog(int severity, const char16_t* text);
  static void OnExecCallback(const char* uid, const char16_t* result);

  // Where pushed messages go; empty drops them.
  void SetExecCallback(ResponseFunc callback) { execCallback_.store(callback); }
  ResponseFunc execCallback() const { return execCallback_.load(); }
  // Code units of the answer buffer each plugin call gets.
  size_t answerBufferChars() const { return answerBufferChars_; }

  virtual ~OrvCorePlnManager();
  OrvCorePlnManager(const OrvCorePlnManager&) = delete;
  OrvCorePlnManager& operator=(const OrvCorePlnManager&) = delete;

 private:
  OrvCorePlnManager();
  base::LoadedLibrary* LoadLocked(const std::string& dllPath);
  // The plugin's PlnOnProcessMessage, loading it first when needed; null when it has none.
  PlnOnProcessMessageFunc ProcessFunctionOf(const std::string& dllPath);

  std::atomic<ResponseFunc> execCallback_{nullptr};
  std::map<std::string, std::unique_ptr<base::LoadedLibrary>> plugins_;
  std::map<std::string, PlnOnProcessMessageFunc> processFunctions_;
  size_t answerBufferChars_;
};

}  // namespace Orv::Core
