#include "web_extension/client_app.h"

#include <cerrno>

#include "platform/logging.h"
#include "protocol/process_messages.h"

namespace Orv::Adapter {
namespace {

constexpr const char* kLogSource = "cefclient\\client_app";

}  // namespace

ClientApp::ClientApp(std::string appConfig) : appConfig_(std::move(appConfig)) {}

void ClientApp::SetMessageCallback(const std::string& uid, MessageCallback record) {
  callbacks_.try_emplace(uid, std::move(record));
}

bool ClientApp::RemoveMessageCallback(const std::string& uid) {
  // The entry's references go after the lock: releasing a value may run the collector.
  MessageCallback removed;
  auto found = callbacks_.find(uid);
  if (found == callbacks_.end()) return false;
  removed = std::move(found->second);
  callbacks_.erase(found);
  return true;
}

void ClientApp::ReleaseContext(uint64_t contextId) {
  std::vector<MessageCallback> removed;
  for (auto entry = callbacks_.begin(); entry != callbacks_.end();) {
    if (entry->second.contextId == contextId) {
      removed.push_back(std::move(entry->second));
      entry = callbacks_.erase(entry);
    } else {
      ++entry;
    }
  }
}

size_t ClientApp::CallbackCount() const {
  return callbacks_.size();
}

bool ClientApp::OnProcessMessageReceived(const std::string& name,
                                         const std::vector<std::string>& items) {
  if (callbacks_.empty() || name != kResponseMessage) return false;
  try {
    return DeliverAnswer(ItemOrEmpty(items, 0), ItemOrEmpty(items, 1));
  } catch (...) {
    LOG_AT_POSITION(kLogSource, 344, ERROR)
        << "client_app::OnProcessMessageReceived error, errcode=" << errno;
    return false;
  }
}

bool ClientApp::DeliverAnswer(std::string_view uid, std::string_view result) {
  auto found = callbacks_.find(uid);
  if (found == callbacks_.end()) return false;
  // A copy: the callback may remove or replace its own entry, or its document may go, while
  // it runs.
  const MessageCallback record = found->second;
  return RunCallback(record, result);
}

void LogAndClearException(JSCContext* context, const char* where) {
  JSCException* exception = jsc_context_get_exception(context);
  if (exception == nullptr) return;
  gchar* report = jsc_exception_report(exception);
  LOG_AT_POSITION(kLogSource, 360, WARNING) << where << " threw: " << (report ? report : "");
  g_free(report);
  jsc_context_clear_exception(context);
}

bool RunCallback(const ClientApp::MessageCallback& record, std::string_view text) {
  if (!record.invoker || !record.function) return false;
  JSCContext* context = jsc_value_get_context(record.invoker.get());
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  const JsValueRef argument = JsValueRef::Adopt(jsc_value_new_string_from_bytes(context, bytes));
  g_bytes_unref(bytes);
  const JsValueRef returned = JsValueRef::Adopt(jsc_value_function_call(
      record.invoker.get(), JSC_TYPE_VALUE, record.function.get(), JSC_TYPE_VALUE,
      record.object.get(), JSC_TYPE_VALUE, argument.get(), G_TYPE_NONE));
  if (jsc_context_get_exception(context) != nullptr) {
    LogAndClearException(context, "a message callback");
    return false;
  }
  return returned && jsc_value_is_boolean(returned.get()) && jsc_value_to_boolean(returned.get());
}

}  // namespace Orv::Adapter
