#pragma once
// The plugin core: turns a page request into a plugin call, on the work pool or on the calling
// thread, and forwards every answer through one response function. One instance per process,
// created on first use and never destroyed.
//
// Thread-safety: every member may be called from any thread.
#include <atomic>
#include <string>
#include <string_view>

namespace Orv::Core {

class OrvCore {
 public:
  // `result` is NUL-terminated at its end.
  using ResponseFunc = void (*)(const std::string& uid, std::u16string_view result);

  static OrvCore* GetInstance();

  // Queues the request; its answer, or an error reply, goes to the response function later
  // (the error reply comes at once when the work pool has no thread and can start none).
  void OnTaskAction(std::string uid, std::string pluginKey, std::string actionKey,
                    std::u16string args);
  // The same for a page's request, whose args arrive as UTF-8: they become UTF-16 on the pool
  // thread that runs it, never on the thread that hands it over.
  void OnPageTaskAction(std::string uid, std::string pluginKey, std::string actionKey,
                        std::string argsUtf8);
  // The task's body on a pool thread.
  void RunTaskAction(std::string uid, std::string dllPath, std::string actionKey,
                     std::u16string args);
  // Answers a request that got no thread with the error reply.
  void RefuseTaskAction(const std::string& uid, const std::string& actionKey);
  // Queues one request whose args reach RunTaskAction through `toUtf16`, on the pool thread.
  template <typename Args>
  void QueueTaskAction(std::string uid, const std::string& pluginKey, std::string actionKey,
                       Args args, std::u16string (*toUtf16)(Args));
  // Runs the request on the calling thread; the answer, empty on failure.
  std::u16string SynNotify(std::string uid, std::string pluginKey, std::string actionKey,
                           std::u16string args);

  // Where plugins load from; empty (the start) refuses every plugin key.
  void SetPluginsFolder(const std::string& pluginsFolder);
  void SetResponseCallback(ResponseFunc callback);
  // Creates the plugin manager and sends its pushed messages to the response function.
  void ArmPluginManager();
  // Empties the response function for good; later answers are dropped.
  void Close();

  virtual ~OrvCore();
  OrvCore(const OrvCore&) = delete;
  OrvCore& operator=(const OrvCore&) = delete;

 private:
  OrvCore();
  // dllPath of a pluginKey; empty when it names no plugin.
  std::string DllPathFor(const std::string& pluginKey, const char* caller) const;
  // `result` NUL-terminated at its end.
  void Respond(const std::string& uid, std::u16string_view result) const;

  std::atomic<ResponseFunc> responseCallback_{nullptr};
  bool closed_ = false;
};

}  // namespace Orv::Core
