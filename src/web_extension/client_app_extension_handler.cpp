/*
 * Defines the table of natives behind the bridge and the handler that runs them. Each entry is a
 * captureless lambda that forwards to a private member, which Natives() can reach as a friend.
 * Execute refuses calls from released documents. Requests for plugins go to the ProgramPort:
 * singly through sendMessage, or as a packed batch through sendRequests, bracketed by HoldRequests
 * and ReleaseRequests. Callback registration copies the document's bridge values from its
 * ScriptContext into a ClientApp::MessageCallback.
 */
#include "web_extension/client_app_extension_handler.h"

#include <glib.h>

#include <cctype>

#include "platform/logging.h"
#include "web_extension/app_config.h"
#include "web_extension/text_batch.h"

namespace Orv::Adapter {

using WebProcess::MergedAppConfig;
using WebProcess::TextBatchReader;
namespace {

constexpr const char* kLogSource = "ClientAppHandler";

// A missing argument and a non-string argument both give the empty text.
std::string ArgumentText(const NativeCall& call, size_t index) {
  return index < call.arguments.size() ? StringValue(call.arguments[index]) : std::string();
}

// A uid holding U+0000 is refused on both sides of the bridge: the program's callbacks carry
// uids as NUL-terminated texts, which would make two such uids one.
bool UsableUid(std::string_view uid) { return uid.find('\0') == std::string::npos; }

JsValueRef Text(JSCContext* context, const std::string& utf8) {
  return JsValueRef::Adopt(jsc_value_new_string(context, utf8.c_str()));
}

}  // namespace

// The text is read as bytes with their size, so NULs inside the string are kept. A null value, a
// non-string, or a failed conversion gives the empty text.
std::string StringValue(JSCValue* value) {
  if (value == nullptr || !jsc_value_is_string(value)) return {};
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string result(data ? data : "", data ? size : 0);
  g_bytes_unref(bytes);
  return result;
}

std::string CreateGuid() {
  // GLib's random UUID is 36 characters in lower-case hexadecimal. It is upper-cased here, and any
  // other length gives the empty text.
  gchar* random = g_uuid_string_random();
  std::string guid = random ? random : "";
  g_free(random);
  for (char& c : guid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return guid.size() == 36 ? guid : std::string();
}

std::span<const Native> Natives() {
  using Handler = ClientAppExtensionHandler;
  // A static table, so the Native pointers held by bridge functions stay valid for the life of the
  // process.
  static constexpr Native kNatives[] = {
      {"sendMessage",
       [](Handler& self, const NativeCall& c, JsValueRef&) { return self.SendMessage(c); }},
      {"setMessageCallback", [](Handler& self, const NativeCall& c,
                                JsValueRef&) { return self.SetMessageCallback(c, false); }},
      {"openFile",
       [](Handler& self, const NativeCall& c, JsValueRef&) { return self.OpenFile(c); }},
      {"openFileCallback", [](Handler& self, const NativeCall& c,
                              JsValueRef&) { return self.SetMessageCallback(c, true); }},
      {"removeMessageCallback", [](Handler& self, const NativeCall& c,
                                   JsValueRef&) { return self.RemoveMessageCallback(c); }},
      {"createGuid",
       [](Handler&, const NativeCall& c, JsValueRef& out) {
         out = Text(c.context, CreateGuid());
         return true;
       }},
      {"getExePath",
       [](Handler& self, const NativeCall& c, JsValueRef& out) {
         // With the folder unknown, `out` stays empty and the page gets undefined.
         if (!self.programFolder_.empty()) out = Text(c.context, self.programFolder_);
         return true;
       }},
      {"getAppConfig",
       [](Handler& self, const NativeCall& c, JsValueRef& out) {
         if (self.programFolder_.empty()) return true;
         out = Text(c.context, MergedAppConfig(self.programFolder_, self.app_.GetAppConfig()));
         return true;
       }},
      {"getHomeUrl",
       [](Handler& self, const NativeCall& c, JsValueRef& out) {
         out = Text(c.context, self.homeUrl_);
         return true;
       }},
      {"setRpkPwd",
       [](Handler& self, const NativeCall& c, JsValueRef&) { return self.SetRpkPwd(c); }},
      {"sendRequests",
       [](Handler& self, const NativeCall& c, JsValueRef&) { return self.SendRequests(c); }},
  };
  return kNatives;
}

ClientAppExtensionHandler::ClientAppExtensionHandler(ClientApp& app, std::string programFolder,
                                                     std::string homeUrl, ProgramPort& program)
    : app_(app),
      programFolder_(std::move(programFolder)),
      homeUrl_(std::move(homeUrl)),
      program_(program) {}

bool ClientAppExtensionHandler::Execute(const Native& native, const NativeCall& call,
                                        JsValueRef& retval) {
  // A document that has gone keeps its functions; they no longer reach anything.
  if (call.script.released) return false;
  return native.run(*this, call, retval);
}

bool ClientAppExtensionHandler::Execute(std::string_view name, const NativeCall& call,
                                        JsValueRef& retval) {
  // A linear search of the table; the first entry with the name is run.
  for (const Native& native : Natives()) {
    if (name == native.name) return Execute(native, call, retval);
  }
  return false;
}

bool ClientAppExtensionHandler::SendMessage(const NativeCall& call) {
  // Any count but four gives undefined. A uid holding a NUL is dropped silently but still answers
  // true.
  if (call.arguments.size() != 4) return false;
  const std::string uid = ArgumentText(call, 0);
  if (!UsableUid(uid)) return true;
  program_.SendRequest(call.script.pageId,
                       {uid, ArgumentText(call, 1), ArgumentText(call, 2), ArgumentText(call, 3)});
  return true;
}

// The requests a script task queued, four texts each.
bool ClientAppExtensionHandler::SendRequests(const NativeCall& call) {
  // TextBatchReader yields the packed texts in order. The loop takes four per request and stops at
  // the first text it cannot read, so an incomplete trailing group is not sent.
  if (call.arguments.size() != 2) return false;
  const std::string texts = ArgumentText(call, 0);
  const std::string lengths = ArgumentText(call, 1);
  TextBatchReader batch(texts, lengths);
  // The request's fields point into `texts`, which outlives the loop.
  PageRequest request;
  program_.HoldRequests();
  while (batch.Next(request.uid) && batch.Next(request.pluginKey) &&
         batch.Next(request.actionKey) && batch.Next(request.args)) {
    // Only the request with an unusable uid is skipped; the others are still sent.
    if (UsableUid(request.uid)) program_.SendRequest(call.script.pageId, request);
  }
  program_.ReleaseRequests();
  return true;
}

// Does nothing for a released document or one whose bridge did not install. A script without
// `handOver` is left as it is.
void ClientAppExtensionHandler::HandOverQueuedRequests(const ScriptContext& script) {
  if (script.released || !script.invoker) return;
  // The script's own hand-over, which calls sendRequests as at the end of a task.
  const JsValueRef handOver =
      JsValueRef::Adopt(jsc_value_object_get_property(script.invoker.get(), "handOver"));
  if (!handOver || !jsc_value_is_function(handOver.get())) return;
  JSCContext* context = jsc_value_get_context(handOver.get());
  JsValueRef::Adopt(jsc_value_function_call(handOver.get(), G_TYPE_NONE));
  LogAndClearException(context, "the hand-over of queued requests");
}

bool ClientAppExtensionHandler::SetMessageCallback(const NativeCall& call, bool openFileCallback) {
  if (call.arguments.size() != 2) return false;
  if (openFileCallback) {
    LOG_AT_POSITION(kLogSource, 180, INFO) << "ClientAppHandler::openFileCallback start!";
  }
  if (!UsableUid(ArgumentText(call, 0))) return true;
  ClientApp::MessageCallback record;
  record.browserId = static_cast<int>(call.script.pageId);
  // Example: a frame id of 0x100000005 is stored as 5.
  record.frameId = static_cast<int>(static_cast<uint32_t>(call.script.frameId));
  record.contextId = call.script.id;
  // The record copies the document's bridge values, so its callback always runs through the
  // helpers of the document that registered it.
  record.invoker = call.script.invoker;
  record.batch = call.script.batch;
  record.batchState = call.script.batchState;
  record.settle = call.script.settle;
  record.object = JsValueRef::Adopt(jsc_context_get_global_object(call.context));
  // The page's function is shared rather than adopted: the argument stays owned by the call.
  record.function = JsValueRef::Share(call.arguments[1]);
  app_.SetMessageCallback(ArgumentText(call, 0), std::move(record));
  return true;
}

bool ClientAppExtensionHandler::RemoveMessageCallback(const NativeCall& call) {
  if (call.arguments.size() != 1) return false;
  // Answers true whether or not the uid was registered.
  app_.RemoveMessageCallback(ArgumentText(call, 0));
  return true;
}

bool ClientAppExtensionHandler::OpenFile(const NativeCall& call) {
  LOG_AT_POSITION(kLogSource, 164, INFO) << "ClientAppHandler::openFile start!";
  // No argument count is checked; a missing argument sends the empty text.
  program_.SendOpenFile(call.script.pageId, ArgumentText(call, 0));
  return true;
}

bool ClientAppExtensionHandler::SetRpkPwd(const NativeCall& call) {
  program_.SendRpkPwd(call.script.pageId, ArgumentText(call, 0));
  return true;
}

}  // namespace Orv::Adapter
