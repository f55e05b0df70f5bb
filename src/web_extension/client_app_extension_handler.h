#pragma once
// The natives behind the ten functions of `cef.message`, in one table that both puts them into
// each document and runs them. Natives that talk to plugins only send a message to the program
// and return at once; answers come back through the callback registry. The others answer from
// this process's own data. Web process main thread only.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <jsc/jsc.h>

#include "web_extension/client_app.h"
#include "web_extension/script_context.h"

namespace Orv::Adapter {

using WebProcess::ScriptContext;

// One call of a native: the document it was made in and the script values it was given.
struct NativeCall {
  const ScriptContext& script;
  JSCContext* context;
  const std::vector<JSCValue*>& arguments;
};

// A page's request to a plugin, as UTF-8 texts.
struct PageRequest {
  std::string_view uid;
  std::string_view pluginKey;
  std::string_view actionKey;
  std::string_view args;
};

// Where the natives send what a page asks of the program.
class ProgramPort {
 public:
  virtual void SendRequest(uint64_t pageId, const PageRequest& request) = 0;
  virtual void SendOpenFile(uint64_t pageId, std::string_view uid) = 0;
  virtual void SendRpkPwd(uint64_t pageId, std::string_view key) = 0;
  // The requests sent between these two may leave together, at the second.
  virtual void HoldRequests() {}
  virtual void ReleaseRequests() {}

 protected:
  ~ProgramPort() = default;
};

class ClientAppExtensionHandler;

// One native: the name the bridge script knows it by and what it runs. False (nothing done, the
// page gets undefined) for a wrong argument count; `retval` is set when the page gets a value.
struct Native {
  const char* name;
  bool (*run)(ClientAppExtensionHandler& self, const NativeCall& call, JsValueRef& retval);
};

// Every native of the bridge, once.
std::span<const Native> Natives();

class ClientAppExtensionHandler {
 public:
  // `programFolder` empty: the folder is unknown. `homeUrl` in UTF-8.
  ClientAppExtensionHandler(ClientApp& app, std::string programFolder, std::string homeUrl,
                            ProgramPort& program);

  // Runs `native`; nothing for a document that has gone. As Native::run.
  bool Execute(const Native& native, const NativeCall& call, JsValueRef& retval);
  // The native of that name; false as well for an unknown name.
  bool Execute(std::string_view name, const NativeCall& call, JsValueRef& retval);
  // Sends the requests still queued in the document's script; before it is released.
  void HandOverQueuedRequests(const ScriptContext& script);

 private:
  friend std::span<const Native> Natives();
  bool SendMessage(const NativeCall& call);
  bool SendRequests(const NativeCall& call);
  bool SetMessageCallback(const NativeCall& call, bool openFileCallback);
  bool RemoveMessageCallback(const NativeCall& call);
  bool OpenFile(const NativeCall& call);
  bool SetRpkPwd(const NativeCall& call);

  ClientApp& app_;
  std::string programFolder_;
  std::string homeUrl_;
  ProgramPort& program_;
};

// The text of a script value: a string's own text as UTF-8 (a lone surrogate becomes U+FFFD),
// anything else the empty text.
std::string StringValue(JSCValue* value);
// A new GUID: 36 upper-case hexadecimal digits in groups of 8-4-4-4-12 joined by hyphens.
std::string CreateGuid();

}  // namespace Orv::Adapter
