/*
 * Builds a JavaScriptCore context with a ClientApp and its extension handler, installs the bridge
 * into it as one document, and serves as the ProgramPort the handler sends through, so each
 * outgoing message is appended to `sent` in call order. Tests run script with Eval, answer
 * requests with Respond, and compare `sent` with SentMessage values. The context is created in the
 * constructor body, after `handler` already holds a reference to this object. The destructor
 * releases `script` before unreffing the context.
 */
#pragma once
// A plain script context (no engine, no display) with the bridge installed as a document gets
// it, the registry behind it, and the messages its natives send, in order.
#include <memory>
#include <string>
#include <vector>

#include <jsc/jsc.h>

#include "protocol/process_messages.h"
#include "web_extension/bridge_script.h"
#include "web_extension/client_app.h"
#include "web_extension/client_app_extension_handler.h"

// The defaulted equality compares page, name and the items in order, so a test can check a whole
// message at once.
struct SentMessage {
  uint64_t pageId;
  std::string name;
  std::vector<std::string> items;
  bool operator==(const SentMessage&) const = default;
};

class BridgeContext final : private Orv::Adapter::ProgramPort {
 public:
  explicit BridgeContext(const std::string& programFolder = "", const std::string& appConfig = "{}")
      : app(appConfig), handler(app, programFolder, "http://home/", *this) {
    context = jsc_context_new();
    script = NewDocument(context);
  }
  ~BridgeContext() {
    Release(*script);
    g_object_unref(context);
  }

  // Each document gets the next id from `lastId` (1, then 2, and so on), page 7 and a fixed frame
  // id. Passing another context gives a second document that shares the same app and handler.
  std::shared_ptr<Orv::WebProcess::ScriptContext> NewDocument(JSCContext* into) {
    auto document = std::make_shared<Orv::WebProcess::ScriptContext>();
    document->id = ++lastId;
    document->pageId = 7;
    document->frameId = 0x100000002ULL;
    Orv::WebProcess::InstallBridge(into, document, handler);
    return document;
  }
  // Clears the document's held callbacks and values and then has the app release its id. The
  // destructor calls this while the context still exists.
  void Release(Orv::WebProcess::ScriptContext& document) {
    document.released = true;
    document.invoker = {};
    document.batch = {};
    document.batchState = {};
    document.settle = {};
    document.undefinedValue = {};
    app.ReleaseContext(document.id);
  }

  // The script's value as text (JSON for everything but strings).
  std::string Eval(const std::string& code) { return EvalIn(context, code); }
  // Any exception is cleared, so the next evaluation starts clean. For example, "1+1" gives "2",
  // "'a'" gives a, and "({a:1})" gives {"a":1}.
  static std::string EvalIn(JSCContext* in, const std::string& code) {
    JSCValue* value = jsc_context_evaluate(in, code.c_str(), -1);
    std::string text;
    if (JSCException* exception = jsc_context_get_exception(in)) {
      text = std::string("exception: ") + jsc_exception_get_message(exception);
      jsc_context_clear_exception(in);
    } else if (jsc_value_is_string(value)) {
      text = Orv::Adapter::StringValue(value);
    } else if (jsc_value_is_undefined(value)) {
      text = "undefined";
    } else {
      gchar* json = jsc_value_to_json(value, 0);
      text = json ? json : "";
      g_free(json);
    }
    g_object_unref(value);
    return text;
  }

  // Delivers a "Response" message with the uid and the result to the app, as if it came from the
  // program, and returns what the app reports.
  bool Respond(const std::string& uid, const std::string& result) {
    return app.OnProcessMessageReceived("Response", {uid, result});
  }

  // Items are kept in the order uid, plugin key, action key, arguments.
  void SendRequest(uint64_t page, const Orv::Adapter::PageRequest& request) override {
    sent.push_back({page,
                    Orv::Protocol::kRequestMessage,
                    {std::string(request.uid), std::string(request.pluginKey),
                     std::string(request.actionKey), std::string(request.args)}});
  }
  void SendOpenFile(uint64_t page, std::string_view uid) override {
    sent.push_back({page, Orv::Protocol::kOpenFileMessage, {std::string(uid)}});
  }
  void SendRpkPwd(uint64_t page, std::string_view key) override {
    sent.push_back({page, Orv::Protocol::kSetRpkPwdMessage, {std::string(key)}});
  }

  Orv::Adapter::ClientApp app;
  Orv::Adapter::ClientAppExtensionHandler handler;
  std::vector<SentMessage> sent;
  JSCContext* context = nullptr;
  std::shared_ptr<Orv::WebProcess::ScriptContext> script;
  uint64_t lastId = 0;
};
