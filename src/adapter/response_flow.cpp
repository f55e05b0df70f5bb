#include "adapter/response_flow.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/process_messages.h"

namespace Orv::Adapter {
namespace {

struct Response {
  std::string uid;
  std::string result;
  size_t bytes() const { return uid.size() + result.size(); }
};

// What one acknowledgement covers.
struct Chunk {
  uint64_t generation;
  size_t messages;
  size_t bytes;
};

// Answers sent per main-loop turn, so input and drawing get their turns during a flood.
constexpr size_t kSendsPerTurn = 1024;
// Answers waiting together travel in one message, up to these limits (a bigger answer goes
// alone): the page's process pays for every message far more than for the text in it.
constexpr size_t kAnswersPerMessage = 64;
constexpr size_t kBytesPerMessage = size_t{256} << 10;

class Flow {
 public:
  void Push(Response response) {
    std::unique_lock<std::mutex> guard(lock_);
    room_.wait(guard, [this] { return !Full() || !MayWait(); });
    if (closed_) return;
    pendingBytes_ += response.bytes();
    pending_.push_back(std::move(response));
    ScheduleLocked();
  }

  void SetTarget(WebKitWebView* view) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (mainThread_ == std::thread::id()) mainThread_ = std::this_thread::get_id();
      hasTarget_ = view != nullptr;
      if (!view) DropPendingLocked();
    }
    room_.notify_all();
    // Acknowledgements still due from the old view no longer count.
    target_ = view;
    ++generation_;
    inFlightMessages_ = 0;
    inFlightBytes_ = unackedMessages_ = unackedBytes_ = 0;
    Drain();
  }

  void EnterRequest() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++requestDepth_;
    }
    room_.notify_all();
  }

  void LeaveRequest() {
    std::lock_guard<std::mutex> guard(lock_);
    --requestDepth_;
  }

  void Close() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      closed_ = true;
      DropPendingLocked();
    }
    room_.notify_all();
    target_ = nullptr;
  }

  ResponseCounts Counts() {
    std::lock_guard<std::mutex> guard(lock_);
    return {pending_.size(), inFlightMessages_.load(std::memory_order_relaxed)};
  }

  // Main thread.
  void Drain() {
    std::vector<Response> batch;
    {
      std::lock_guard<std::mutex> guard(lock_);
      scheduled_ = false;
      if (!target_) {
        DropPendingLocked();
        return;
      }
      size_t messages = inFlightMessages_.load(std::memory_order_relaxed);
      size_t bytes = inFlightBytes_;
      while (!pending_.empty() && batch.size() < kSendsPerTurn && WindowOpen(messages, bytes)) {
        ++messages;
        bytes += pending_.front().bytes();
        pendingBytes_ -= pending_.front().bytes();
        batch.push_back(std::move(pending_.front()));
        pending_.pop_front();
      }
      // While the window is shut, the next acknowledgement drains; pushes need not wake us.
      stalled_ = !WindowOpen(messages, bytes);
      if (!pending_.empty()) ScheduleLocked();
    }
    if (batch.empty()) return;
    room_.notify_all();
    for (auto first = batch.begin(); first != batch.end();) {
      auto last = first;
      size_t bytes = 0;
      while (last != batch.end() && static_cast<size_t>(last - first) < kAnswersPerMessage &&
             (last == first || bytes + last->bytes() <= kBytesPerMessage)) {
        bytes += last->bytes();
        ++last;
      }
      Send(first, last);
      first = last;
    }
  }

  void Acknowledge(const Chunk& chunk) {
    if (chunk.generation != generation_) return;
    inFlightMessages_.fetch_sub(chunk.messages, std::memory_order_relaxed);
    inFlightBytes_ -= chunk.bytes;
    Drain();
  }

 private:
  bool Full() const {
    return pending_.size() >= kPendingMessages ||
           (pendingBytes_ >= kPendingBytes && !pending_.empty());
  }
  bool MayWait() const {
    return !closed_ && hasTarget_ && requestDepth_ == 0 &&
           std::this_thread::get_id() != mainThread_;
  }
  static bool WindowOpen(size_t messages, size_t bytes) {
    return messages < kInFlightMessages && (bytes < kInFlightBytes || messages == 0);
  }

  void ScheduleLocked() {
    if (scheduled_ || closed_ || stalled_) return;
    scheduled_ = true;
    // Always a new turn of the main loop, also when called there (the lock is held here).
    g_idle_add_full(G_PRIORITY_DEFAULT, &Flow::DrainSource, this, nullptr);
  }

  void DropPendingLocked() {
    pending_.clear();
    pendingBytes_ = 0;
  }

  // Main thread: one "Response" with the answers [first, last), a uid and a result each, which
  // it takes apart. An answer is covered by the acknowledgement of its own or a later message.
  // Only every kAckEveryMessages answers or kAckEveryBytes ask for one: a reply per message
  // would cost the page's process as much again. The few answers not yet covered stay counted
  // as on their way; they are far below the window, so it never stays shut for them.
  void Send(std::vector<Response>::iterator first, std::vector<Response>::iterator last) {
    std::vector<std::string> items;
    items.reserve(2 * static_cast<size_t>(last - first));
    for (auto answer = first; answer != last; ++answer) {
      inFlightMessages_.fetch_add(1, std::memory_order_relaxed);
      inFlightBytes_ += answer->bytes();
      unackedMessages_ += 1;
      unackedBytes_ += answer->bytes();
      items.push_back(std::move(answer->uid));
      items.push_back(std::move(answer->result));
    }
    WebKitUserMessage* message =
        webkit_user_message_new(kResponseMessage, StringListToVariant(items));
    if (unackedMessages_ < kAckEveryMessages && unackedBytes_ < kAckEveryBytes) {
      webkit_web_view_send_message_to_page(target_, message, nullptr, nullptr, nullptr);
      return;
    }
    auto* chunk = new Chunk{generation_, unackedMessages_, unackedBytes_};
    unackedMessages_ = unackedBytes_ = 0;
    webkit_web_view_send_message_to_page(target_, message, nullptr, &Flow::OnAcknowledged, chunk);
  }

  // The engine answers once the page is done with the message, or with an error when the page
  // or its process has gone: either way the chunk has left the road.
  static void OnAcknowledged(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Chunk> chunk(static_cast<Chunk*>(data));
    GError* error = nullptr;
    if (WebKitUserMessage* reply =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
      g_object_unref(reply);
    }
    g_clear_error(&error);
    TheFlow().Acknowledge(*chunk);
  }

  static gboolean DrainSource(gpointer self) {
    static_cast<Flow*>(self)->Drain();
    return G_SOURCE_REMOVE;
  }

 public:
  static Flow& TheFlow() {
    static auto* flow = new Flow;  // pushers may outlive everything else
    return *flow;
  }

 private:
  std::mutex lock_;
  std::condition_variable room_;
  std::deque<Response> pending_;
  size_t pendingBytes_ = 0;
  bool scheduled_ = false;
  bool stalled_ = false;
  bool closed_ = false;
  bool hasTarget_ = false;
  int requestDepth_ = 0;
  std::thread::id mainThread_;

  // Main thread only.
  WebKitWebView* target_ = nullptr;
  uint64_t generation_ = 0;
  std::atomic<size_t> inFlightMessages_{0};  // read by CountResponses on any thread
  size_t inFlightBytes_ = 0;
  size_t unackedMessages_ = 0;
  size_t unackedBytes_ = 0;
};

}  // namespace

void PushResponse(std::string uid, std::string result) {
  Flow::TheFlow().Push({std::move(uid), std::move(result)});
}
void SetResponseTarget(WebKitWebView* view) { Flow::TheFlow().SetTarget(view); }
void EnterPageRequest() { Flow::TheFlow().EnterRequest(); }
void LeavePageRequest() { Flow::TheFlow().LeaveRequest(); }
void CloseResponses() { Flow::TheFlow().Close(); }
ResponseCounts CountResponses() { return Flow::TheFlow().Counts(); }

}  // namespace Orv::Adapter
