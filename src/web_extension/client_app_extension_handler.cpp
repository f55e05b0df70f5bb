#include "web_extension/client_app_extension_handler.h"

#include <glib.h>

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
  // A document that has gone keeps its functions; they no longer reach anything.
  if (call.script.released) return false;
  if (name == "sendMessage") return SendMessage(call);
  if (name == "setMessageCallback") return SetMessageCallback(call, false);
  if (name == "removeMessageCallback") return RemoveMessageCallback(call);
  if (name == "createGuid") {
    retval = Text(call.context, CreateGuid());
    return true;
  }
  if (name == "getExePath") {
    if (!programFolder_.empty()) retval = Text(call.context, programFolder_);
    return true;
  }
  if (name == "getHomeUrl") {
    retval = Text(call.context, homeUrl_);
    return true;
  }
  if (name == "getAppConfig") {
    if (programFolder_.empty()) return true;
    retval = Text(call.context, MergedAppConfig(programFolder_, app_.GetAppConfig()));
    return true;
  }
  if (name == "openFile") return OpenFile(call);
  if (name == "openFileCallback") return SetMessageCallback(call, true);
  if (name == "setRpkPwd") return SetRpkPwd(call);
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
