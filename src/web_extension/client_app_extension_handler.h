#pragma once
// The natives behind the ten functions of `cef.message`. Natives that talk to plugins only send
// a message to the program and return at once; answers come back through the callback registry.
// The others answer from this process's own data. Web process main thread only.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <jsc/jsc.h>

#include "web_extension/client_app.h"
#include "web_extension/script_context.h"

namespace Orv::Adapter {

// One call of a native: the document it was made in and the script values it was given.
struct NativeCall {
  const ScriptContext& script;
  JSCContext* context;
  const std::vector<JSCValue*>& arguments;
};

class ClientAppExtensionHandler {
 public:
  // Sends a named message with its string items to the program, for the page `pageId`.
  using Sender =
      std::function<void(uint64_t pageId, const char* name, const std::vector<std::string>& items)>;

  // `programFolder` empty: the folder is unknown. `homeUrl` in UTF-8.
  ClientAppExtensionHandler(ClientApp& app, std::string programFolder, std::string homeUrl,
                            Sender sender);

  // Runs the native `name`. False (nothing done, the page gets undefined) for an unknown name
  // or a wrong argument count. `retval` is set when the native gives the page a value.
  bool Execute(const std::string& name, const NativeCall& call, JsValueRef& retval);
  // Sends the requests still queued in the document's script; before it is released.
  void HandOverQueuedRequests(const ScriptContext& script);

 private:
  bool SendMessage(const NativeCall& call);
  bool SendRequests(const NativeCall& call);
  // Sends each request of `texts` (four texts each) as `lengths` cuts it.
  void SendRequests(uint64_t pageId, std::string_view texts, std::string_view lengths);
  bool SetMessageCallback(const NativeCall& call, bool openFileCallback);
  bool RemoveMessageCallback(const NativeCall& call);
  bool OpenFile(const NativeCall& call);
  bool SetRpkPwd(const NativeCall& call);

  ClientApp& app_;
  std::string programFolder_;
  std::string homeUrl_;
  Sender sender_;
  std::vector<std::string> request_;  // one request's items, their space kept for the next
};

// The text of a script value: a string's own text as UTF-8 (a lone surrogate becomes U+FFFD),
// anything else the empty text.
std::string StringValue(JSCValue* value);
// A new GUID: 36 upper-case hexadecimal digits in groups of 8-4-4-4-12 joined by hyphens.
std::string CreateGuid();

}  // namespace Orv::Adapter
