#include "web_extension/client_app_extension_handler.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/logging.h"
#include "protocol/process_messages.h"
#include "web_extension/app_config.h"

namespace Orv::Adapter {
namespace {

constexpr const char* kLogSource = "ClientAppHandler";

std::string ArgumentText(const NativeCall& call, size_t index) {
  return index < call.arguments.size() ? StringValue(call.arguments[index]) : std::string();
}

// A uid holding U+0000 is refused on both sides of the bridge: the program's callbacks carry
// uids as NUL-terminated texts, which would make two such uids one.
bool UsableUid(const std::string& uid) { return uid.find('\0') == std::string::npos; }

JsValueRef Text(JSCContext* context, const std::string& utf8) {
  return JsValueRef::Adopt(jsc_value_new_string(context, utf8.c_str()));
}

std::string PropertyText(JSCValue* object, const char* name) {
  const JsValueRef value = JsValueRef::Adopt(jsc_value_object_get_property(object, name));
  return StringValue(value.get());
}

size_t ParseCount(std::string_view digits) {
  size_t count = 0;
  for (const char c : digits) count = count * 10 + static_cast<size_t>(c - '0');
  return count;
}

// Where the UTF-8 text that begins at `at` and is `units` UTF-16 units long ends in `text`.
size_t Utf8End(std::string_view text, size_t at, size_t units) {
  while (units > 0 && at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const size_t taken = bytes == 4 ? 2 : 1;
    if (taken > units) break;
    units -= taken;
    at = std::min(at + bytes, text.size());
  }
  return at;
}

}  // namespace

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
  gchar* random = g_uuid_string_random();
  std::string guid = random ? random : "";
  g_free(random);
  for (char& c : guid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return guid.size() == 36 ? guid : std::string();
}

ClientAppExtensionHandler::ClientAppExtensionHandler(ClientApp& app, std::string programFolder,
                                                     std::string homeUrl, Sender sender)
    : app_(app),
      programFolder_(std::move(programFolder)),
      homeUrl_(std::move(homeUrl)),
      sender_(std::move(sender)) {}

bool ClientAppExtensionHandler::Execute(const std::string& name, const NativeCall& call,
                                        JsValueRef& retval) {
  using Handler = ClientAppExtensionHandler;
  struct Native {
    const char* name;
    bool (*run)(Handler& self, const NativeCall& call, JsValueRef& retval);
  };
  static constexpr Native kNatives[] = {
      {"sendMessage",
       [](Handler& self, const NativeCall& c, JsValueRef&) { return self.SendMessage(c); }},
      {"setMessageCallback", [](Handler& self, const NativeCall& c,
                                JsValueRef&) { return self.SetMessageCallback(c, false); }},
      {"removeMessageCallback", [](Handler& self, const NativeCall& c,
                                   JsValueRef&) { return self.RemoveMessageCallback(c); }},
      {"createGuid",
       [](Handler&, const NativeCall& c, JsValueRef& out) {
         out = Text(c.context, CreateGuid());
         return true;
       }},
      {"getExePath",
       [](Handler& self, const NativeCall& c, JsValueRef& out) {
         if (!self.programFolder_.empty()) out = Text(c.context, self.programFolder_);
         return true;
       }},
      {"getHomeUrl",
       [](Handler& self, const NativeCall& c, JsValueRef& out) {
         out = Text(c.context, self.homeUrl_);
         return true;
       }},
      {"getAppConfig",
       [](Handler& self, const NativeCall& c, JsValueRef& out) {
         if (self.programFolder_.empty()) return true;
         out = Text(c.context, MergedAppConfig(self.programFolder_, self.app_.GetAppConfig()));
         return true;
       }},
      {"openFile",
       [](Handler& self, const NativeCall& c, JsValueRef&) { return self.OpenFile(c); }},
      {"openFileCallback", [](Handler& self, const NativeCall& c,
                              JsValueRef&) { return self.SetMessageCallback(c, true); }},
      {"setRpkPwd",
       [](Handler& self, const NativeCall& c, JsValueRef&) { return self.SetRpkPwd(c); }},
      {"sendRequests",
       [](Handler& self, const NativeCall& c, JsValueRef&) { return self.SendRequests(c); }},
  };
  // A document that has gone keeps its functions; they no longer reach anything.
  if (call.script.released) return false;
  for (const Native& native : kNatives) {
    if (name == native.name) return native.run(*this, call, retval);
  }
  return false;
}

bool ClientAppExtensionHandler::SendMessage(const NativeCall& call) {
  if (call.arguments.size() != 4) return false;
  if (!UsableUid(ArgumentText(call, 0))) return true;
  sender_(
      call.script.pageId, kRequestMessage,
      {ArgumentText(call, 0), ArgumentText(call, 1), ArgumentText(call, 2), ArgumentText(call, 3)});
  return true;
}

bool ClientAppExtensionHandler::SendRequests(const NativeCall& call) {
  if (call.arguments.size() != 2) return false;
  SendRequests(call.script.pageId, ArgumentText(call, 0), ArgumentText(call, 1));
  return true;
}

void ClientAppExtensionHandler::HandOverQueuedRequests(const ScriptContext& script) {
  if (script.released || !script.invoker) return;
  const JsValueRef held =
      JsValueRef::Adopt(jsc_value_object_get_property(script.invoker.get(), "queue"));
  JSCValue* queue = held.get();
  if (queue == nullptr || !jsc_value_is_object(queue)) return;
  const std::string texts = PropertyText(queue, "texts");
  const std::string lengths = PropertyText(queue, "lengths");
  JSCContext* context = jsc_value_get_context(queue);
  const JsValueRef none = Text(context, "");
  const JsValueRef zero = JsValueRef::Adopt(jsc_value_new_number(context, 0));
  jsc_value_object_set_property(queue, "texts", none.get());
  jsc_value_object_set_property(queue, "lengths", none.get());
  jsc_value_object_set_property(queue, "count", zero.get());
  SendRequests(script.pageId, texts, lengths);
}

void ClientAppExtensionHandler::SendRequests(uint64_t pageId, std::string_view texts,
                                             std::string_view lengths) {
  request_.resize(4);
  size_t at = 0;
  size_t item = 0;
  while (!lengths.empty()) {
    const size_t comma = lengths.find(',');
    if (comma == std::string_view::npos) return;
    const size_t end = Utf8End(texts, at, ParseCount(lengths.substr(0, comma)));
    lengths.remove_prefix(comma + 1);
    request_[item].assign(texts.substr(at, end - at));
    at = end;
    if (++item < 4) continue;
    item = 0;
    if (UsableUid(request_[0])) sender_(pageId, kRequestMessage, request_);
  }
}

bool ClientAppExtensionHandler::SetMessageCallback(const NativeCall& call, bool openFileCallback) {
  if (call.arguments.size() != 2) return false;
  if (openFileCallback) {
    LOG_AT_POSITION(kLogSource, 180, INFO) << "ClientAppHandler::openFileCallback start!";
  }
  if (!UsableUid(ArgumentText(call, 0))) return true;
  ClientApp::MessageCallback record;
  record.browserId = static_cast<int>(call.script.pageId);
  record.frameId = static_cast<int>(static_cast<uint32_t>(call.script.frameId));
  record.contextId = call.script.id;
  record.invoker = call.script.invoker;
  record.object = JsValueRef::Adopt(jsc_context_get_global_object(call.context));
  record.function = JsValueRef::Share(call.arguments[1]);
  app_.SetMessageCallback(ArgumentText(call, 0), std::move(record));
  return true;
}

bool ClientAppExtensionHandler::RemoveMessageCallback(const NativeCall& call) {
  if (call.arguments.size() != 1) return false;
  app_.RemoveMessageCallback(ArgumentText(call, 0));
  return true;
}

bool ClientAppExtensionHandler::OpenFile(const NativeCall& call) {
  LOG_AT_POSITION(kLogSource, 164, INFO) << "ClientAppHandler::openFile start!";
  sender_(call.script.pageId, kOpenFileMessage, {ArgumentText(call, 0)});
  return true;
}

bool ClientAppExtensionHandler::SetRpkPwd(const NativeCall& call) {
  sender_(call.script.pageId, kSetRpkPwdMessage, {ArgumentText(call, 0)});
  return true;
}

}  // namespace Orv::Adapter
