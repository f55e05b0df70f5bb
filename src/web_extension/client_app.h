#pragma once
// The web process's application object: the start-up configuration it was handed and the page
// callback registry. Pages register a callback per uid; every "Response" the program sends is
// delivered by uid to the callback registered for it, in the document that registered it.
//
// One registry per web process, shared by all its pages and frames. A registration lasts until
// the page removes it or its document goes (ReleaseContext): the engine would still run a
// callback of a document that has gone, so the registry must forget it. Web process main thread
// only, so it needs no lock; a callback may register or remove during its delivery, which runs a
// copy of the registration.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "web_extension/answer_view.h"
#include "web_extension/js_value_ref.h"
#include "web_extension/text_batch.h"

namespace Orv::Adapter {

// The web process's own script values and batches, used by the callback registry.
using WebProcess::AnswerView;
using WebProcess::JsValueRef;
using WebProcess::TextBatchWriter;

class ClientApp {
 public:
  // One registration.
  struct MessageCallback {
    int browserId = 0;       // the registering page
    int frameId = 0;         // low 32 bits of the registering frame's id
    uint64_t contextId = 0;  // the registering document
    JsValueRef invoker;      // (function, this, text) -> function.call(this, text), made before
                             // the document's own scripts ran
    JsValueRef batch;        // (function, this, texts, lengths) runs the function for each text
    JsValueRef batchState;   // the running batch's state, of the same document
    JsValueRef settle;       // runs the same document's microtasks now
    JsValueRef object;       // `this` of the callback: the document's global object
    JsValueRef function;     // whatever the page passed
  };

  explicit ClientApp(std::string appConfig);
  ClientApp(const ClientApp&) = delete;
  ClientApp& operator=(const ClientApp&) = delete;

  // The start-up configuration this process was handed; the same text on every call.
  std::string GetAppConfig() const { return appConfig_; }

  // The first registration of a uid wins; a later one is dropped.
  void SetMessageCallback(const std::string& uid, MessageCallback record);
  // True when an entry was removed.
  bool RemoveMessageCallback(const std::string& uid);
  // Drops every registration made in the document `contextId`.
  void ReleaseContext(uint64_t contextId);
  // Delivers a "Response" (items: uid, result) to the callback of its uid. True only when that
  // callback ran and returned the boolean true. The registration stays.
  bool OnProcessMessageReceived(const std::string& name, const std::vector<std::string>& items);
  // One answer from the channel: the same delivery, the texts whole (NULs kept).
  bool DeliverAnswer(std::string_view uid, std::string_view result);
  // Answers in a row for one uid (UTF-8), delivered as one by one, in one call into the script
  // while the registry stays as it is.
  void DeliverAnswers(std::string_view uid, const std::vector<std::string_view>& results);
  // Delivers the first of `answers` and as many after it as go in the same call into the
  // script: a run whose callbacks are all registered in one document (any uids), each callback
  // called in order with its text as now. Stops after a callback that changes the registry, so
  // the rest go by the registry again. The count it took (at least 1; an answer without a
  // callback counts as taken).
  size_t DeliverFront(std::span<const AnswerView> answers);

  // Runs the microtasks of every document whose callbacks ran since the last call: what the
  // callbacks left for later (the continuation of an awaited answer) runs now, as it would
  // after a callback of the engine's own, not in a later turn of the engine's loop.
  void SettleDocuments();

  size_t CallbackCount() const;

 private:
  // Runs `record` for results[first...] in one call; the count it ran (at least 1).
  size_t RunBatch(const MessageCallback& record, const std::vector<std::string_view>& results,
                  size_t first);
  // Runs the callbacks of `records` for `answers` (one each, the same document) in one call;
  // the count it ran (at least 1).
  size_t RunListed(const std::vector<const MessageCallback*>& records,
                   std::span<const AnswerView> answers);
  // Notes the document of `record` as one whose microtasks run at the end of the turn.
  void NoteUnsettled(const MessageCallback& record);
  // Runs the batch helper of `record`'s document over what `batch` holds, for `callbacks` (one
  // function, or a list of one per text when `listed`); the count it ran (at least 1).
  size_t CallBatch(const MessageCallback& record, TextBatchWriter& batch, JSCValue* callbacks,
                   bool listed);
  // A registration came or went: a batch running now stops after its current callback.
  void NoteChange();

  std::string appConfig_;
  std::map<std::string, MessageCallback, std::less<>> callbacks_;
  JSCValue* batchState_ = nullptr;     // the running batch's state object
  TextBatchWriter batchWriter_;        // its space kept for the next batch
  std::vector<JsValueRef> unsettled_;  // `settle` of the documents whose callbacks ran
  bool batchWriterBusy_ = false;
};

// Runs `record`'s function with `text` as its only argument; true when it returned true.
// Whatever the function throws is cleared.
bool RunCallback(const ClientApp::MessageCallback& record, std::string_view text);
// Logs the exception pending in `context`, if any, naming `where`, and clears it.
void LogAndClearException(JSCContext* context, const char* where);

}  // namespace Orv::Adapter
