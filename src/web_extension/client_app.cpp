/*
 * Keeps the uid-to-callback registry and delivers answers into page scripts. Single answers go
 * through RunCallback into the document's invoker. Runs of answers are packed by a TextBatchWriter
 * and handed to the document's batch helper in one script call, through RunBatch or RunListed and
 * then CallBatch. While a batch runs, `batchState_` points at its state, so any registry change
 * sets its `changed` flag. Documents whose callbacks ran are collected in `unsettled_` until
 * SettleDocuments runs their microtasks.
 */
#include "web_extension/client_app.h"

#include <algorithm>
#include <cerrno>

#include "platform/logging.h"
#include "protocol/process_messages.h"
#include "web_extension/text_batch.h"

namespace Orv::Adapter {
namespace {

constexpr const char* kLogSource = "cefclient\\client_app";

}  // namespace

ClientApp::ClientApp(std::string appConfig) : appConfig_(std::move(appConfig)) {}

// A duplicate uid leaves the map unchanged and destroys `record` when the call returns. The
// running batch is still told of a change.
void ClientApp::SetMessageCallback(const std::string& uid, MessageCallback record) {
  NoteChange();
  callbacks_.try_emplace(uid, std::move(record));
}

bool ClientApp::RemoveMessageCallback(const std::string& uid) {
  // The entry's references go after the lock: releasing a value may run the collector.
  MessageCallback removed;
  auto found = callbacks_.find(uid);
  if (found == callbacks_.end()) return false;
  // Only an actual removal marks the running batch.
  NoteChange();
  removed = std::move(found->second);
  callbacks_.erase(found);
  return true;
}

// Matching values are moved into `removed`, so their references drop only after the loop has
// finished erasing. The batch is marked even when nothing matches.
void ClientApp::ReleaseContext(uint64_t contextId) {
  std::vector<MessageCallback> removed;
  NoteChange();
  for (auto entry = callbacks_.begin(); entry != callbacks_.end();) {
    if (entry->second.contextId == contextId) {
      removed.push_back(std::move(entry->second));
      entry = callbacks_.erase(entry);
    } else {
      ++entry;
    }
  }
}

size_t ClientApp::CallbackCount() const { return callbacks_.size(); }

// The registry lookup is skipped when nothing is registered or the message is not a response. An
// exception during delivery is logged with errno and reported as not delivered.
bool ClientApp::OnProcessMessageReceived(const std::string& name,
                                         const std::vector<std::string>& items) {
  if (callbacks_.empty() || name != Protocol::kResponseMessage) return false;
  try {
    return DeliverAnswer(Protocol::ItemOrEmpty(items, 0), Protocol::ItemOrEmpty(items, 1));
  } catch (...) {
    LOG_AT_POSITION(kLogSource, 344, ERROR)
        << "client_app::OnProcessMessageReceived error, errcode=" << errno;
    return false;
  }
}

bool ClientApp::DeliverAnswer(std::string_view uid, std::string_view result) {
  // The map's transparent comparator lets a string_view look up a std::string key without a copy.
  auto found = callbacks_.find(uid);
  if (found == callbacks_.end()) return false;
  // A copy: the callback may remove or replace its own entry, or its document may go, while
  // it runs.
  const MessageCallback record = found->second;
  return RunCallback(record, result);
}

void ClientApp::NoteChange() {
  // Outside any batch there is no state to mark.
  if (batchState_ == nullptr) return;
  JSCValue* changed = jsc_value_new_boolean(jsc_value_get_context(batchState_), TRUE);
  jsc_value_object_set_property(batchState_, "changed", changed);
  g_object_unref(changed);
}

void ClientApp::SettleDocuments() {
  std::vector<JsValueRef> settle;
  // Swapping first empties `unsettled_`, so a document noted while a settle function runs waits
  // for the next call instead of growing this loop.
  settle.swap(unsettled_);
  for (const JsValueRef& function : settle) {
    JSCContext* context = jsc_value_get_context(function.get());
    JsValueRef::Adopt(jsc_value_function_call(function.get(), G_TYPE_NONE));
    LogAndClearException(context, "the microtasks after message callbacks");
  }
}

void ClientApp::NoteUnsettled(const MessageCallback& record) {
  // Documents are deduplicated by the identity of their settle function. A record without one is
  // never noted.
  if (record.settle && std::none_of(unsettled_.begin(), unsettled_.end(), [&](const auto& known) {
        return known.get() == record.settle.get();
      })) {
    unsettled_.push_back(record.settle);
  }
}

void ClientApp::DeliverAnswers(std::string_view uid, const std::vector<std::string_view>& results) {
  // Each round looks the uid up again, because a batch stops early when a callback changed the
  // registry. Example: five results where the fourth is not UTF-8. RunBatch takes 3, then the
  // fourth fails to batch and goes alone through RunCallback, and the fifth, now the last one,
  // goes alone too. A uid that is gone drops the rest.
  for (size_t next = 0; next < results.size();) {
    auto found = callbacks_.find(uid);
    if (found == callbacks_.end()) return;
    const MessageCallback record = found->second;
    NoteUnsettled(record);
    if (results.size() - next == 1) {
      RunCallback(record, results[next]);
      return;
    }
    next += RunBatch(record, results, next);
  }
}

// Example: uids A, A, B give a same-uid run of 2, delivered by RunBatch. If A is not registered,
// both count as taken. Uids A, B, C, with A and B in document 7 and C in document 9, give a listed
// run of A and B.
size_t ClientApp::DeliverFront(std::span<const AnswerView> answers) {
  if (answers.empty()) return 0;
  // A run of one uid (a flood of pushes) goes as before: its callback once, no list.
  size_t sameUid = 1;
  while (sameUid < answers.size() && answers[sameUid].uid == answers.front().uid) ++sameUid;
  if (sameUid > 1) {
    auto found = callbacks_.find(answers.front().uid);
    // No callback: the whole same-uid run counts as taken.
    if (found == callbacks_.end()) return sameUid;
    const MessageCallback record = found->second;
    NoteUnsettled(record);
    std::vector<std::string_view> results;
    results.reserve(sameUid);
    for (size_t i = 0; i < sameUid; ++i) results.push_back(answers[i].result);
    return RunBatch(record, results, 0);
  }
  // The run of answers whose callbacks share the first one's document, looked up now: a
  // callback that changes the registry stops the run after it.
  std::vector<const MessageCallback*> records;
  for (const AnswerView& answer : answers) {
    auto found = callbacks_.find(answer.uid);
    // The run also stops at the first answer without a callback. That answer is then delivered
    // alone on the next call.
    if (found == callbacks_.end()) break;
    const MessageCallback& record = found->second;
    if (!records.empty() && (record.contextId != records.front()->contextId ||
                             record.batch.get() != records.front()->batch.get())) {
      break;
    }
    records.push_back(&record);
  }
  // The first answer has no callback, so it counts as taken.
  if (records.empty()) return 1;
  if (records.size() == 1) {
    const MessageCallback record = *records.front();
    NoteUnsettled(record);
    RunCallback(record, answers.front().result);
    return 1;
  }
  // The record pointers are read before any script runs. RunListed copies what it keeps.
  return RunListed(records, answers.first(records.size()));
}

size_t ClientApp::RunListed(const std::vector<const MessageCallback*>& records,
                            std::span<const AnswerView> answers) {
  // A copy: the callbacks may change the registry while they run.
  const MessageCallback record = *records.front();
  NoteUnsettled(record);
  TextBatchWriter spare;
  // A batch started from inside a running batch's callback uses a local writer, leaving the outer
  // batch's texts intact.
  TextBatchWriter& batch = batchWriterBusy_ ? spare : batchWriter_;
  batch.Clear();
  // Anything not UTF-8 goes alone, as does a callback whose document has no batch helper.
  for (size_t i = 0; i < answers.size() && records[i]->function && batch.Add(answers[i].result);
       ++i) {
  }
  const size_t count = batch.count();
  if (count < 2 || !record.invoker || !record.batch || !record.batchState) {
    RunCallback(record, answers.front().result);
    return 1;
  }
  JSCContext* context = jsc_value_get_context(record.batch.get());
  // The array has no free function, so unreffing it leaves the functions to the script array built
  // from it.
  GPtrArray* functions = g_ptr_array_sized_new(static_cast<guint>(count));
  for (size_t i = 0; i < count; ++i) g_ptr_array_add(functions, records[i]->function.get());
  const JsValueRef listed = JsValueRef::Adopt(jsc_value_new_array_from_garray(context, functions));
  g_ptr_array_unref(functions);
  return CallBatch(record, batch, listed.get(), true);
}

size_t ClientApp::RunBatch(const MessageCallback& record,
                           const std::vector<std::string_view>& results, size_t first) {
  // With nothing to call, every remaining result counts as taken.
  if (!record.invoker || !record.function) return results.size() - first;
  // Anything not UTF-8 goes alone.
  TextBatchWriter spare;
  TextBatchWriter& batch = batchWriterBusy_ ? spare : batchWriter_;
  batch.Clear();
  for (size_t i = first; i < results.size() && batch.Add(results[i]); ++i) {
  }
  const size_t count = batch.count();
  // A batch of one, or a document without a batch helper, falls back to a single call.
  if (count < 2 || !record.batch || !record.batchState) {
    RunCallback(record, results[first]);
    return 1;
  }
  return CallBatch(record, batch, record.function.get(), false);
}

size_t ClientApp::CallBatch(const MessageCallback& record, TextBatchWriter& batch,
                            JSCValue* callbacks, bool listed) {
  const size_t count = batch.count();
  // Only the call that owns the member writer clears the busy flag. A nested call on a spare
  // leaves it set for the outer batch.
  const bool mine = &batch == &batchWriter_;
  batchWriterBusy_ = true;
  JSCContext* context = jsc_value_get_context(record.batch.get());
  // The script copies the bytes.
  GBytes* bytes = g_bytes_new_static(batch.texts().data(), batch.texts().size());
  const JsValueRef text = JsValueRef::Adopt(jsc_value_new_string_from_bytes(context, bytes));
  g_bytes_unref(bytes);
  // The previous state is saved so that a nested batch marks its own state, and the outer state is
  // marked again once it returns.
  JSCValue* outerState = batchState_;
  batchState_ = record.batchState.get();
  // A run of one callback passes it alone, as a flood of pushes does.
  const JsValueRef ran = JsValueRef::Adopt(
      listed
          ? jsc_value_function_call(record.batch.get(), JSC_TYPE_VALUE, callbacks, JSC_TYPE_VALUE,
                                    record.object.get(), JSC_TYPE_VALUE, text.get(), G_TYPE_STRING,
                                    batch.lengths().c_str(), G_TYPE_BOOLEAN, TRUE, G_TYPE_NONE)
          : jsc_value_function_call(record.batch.get(), JSC_TYPE_VALUE, callbacks, JSC_TYPE_VALUE,
                                    record.object.get(), JSC_TYPE_VALUE, text.get(), G_TYPE_STRING,
                                    batch.lengths().c_str(), G_TYPE_NONE));
  batchState_ = outerState;
  if (mine) batchWriterBusy_ = false;
  if (jsc_context_get_exception(context) != nullptr) {
    LogAndClearException(context, "a batch of message callbacks");
    // On an exception the whole batch counts as delivered.
    return count;
  }
  // The helper returns how many callbacks ran, negated when some threw; their messages are then
  // left in the state's `errors`.
  int32_t done = ran && jsc_value_is_number(ran.get()) ? jsc_value_to_int32(ran.get()) : 0;
  if (done < 0) {
    done = -done;
    const JsValueRef errors =
        JsValueRef::Adopt(jsc_value_object_get_property(record.batchState.get(), "errors"));
    gchar* lines = errors ? jsc_value_to_string(errors.get()) : nullptr;
    LOG_AT_POSITION(kLogSource, 360, WARNING)
        << "a message callback threw: " << (lines ? lines : "");
    g_free(lines);
  }
  // Example: a return of -3 with a count of 5 logs the errors and takes 3. A return of 0 or a
  // non-number takes 1.
  return std::clamp<size_t>(static_cast<size_t>(std::max(done, 1)), 1, count);
}

// Callers detect a failure by a pending exception after a call, so clearing here keeps a later
// check from seeing an old one.
void LogAndClearException(JSCContext* context, const char* where) {
  JSCException* exception = jsc_context_get_exception(context);
  if (exception == nullptr) return;
  gchar* report = jsc_exception_report(exception);
  LOG_AT_POSITION(kLogSource, 360, WARNING) << where << " threw: " << (report ? report : "");
  g_free(report);
  jsc_context_clear_exception(context);
}

// The text goes in by length, so NULs inside it reach the script. Only a returned boolean true
// gives true.
bool RunCallback(const ClientApp::MessageCallback& record, std::string_view text) {
  if (!record.invoker || !record.function) return false;
  JSCContext* context = jsc_value_get_context(record.invoker.get());
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());  // the script copies them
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
