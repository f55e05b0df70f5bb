#include "scheme/scheme_stream.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "packages/file_manager.h"
#include "scheme/scheme_worker.h"

namespace Orv::Scheme {
namespace {

// What the worker's reads and the stream share. The body and `next` belong to the worker; the
// pending read belongs to the main thread; the rest is guarded by `lock`.
struct Feed {
  std::unique_ptr<SchemeBody> body;
  uint64_t next = 0;
  uint64_t end = 0;
  GMainContext* main = nullptr;

  std::mutex lock;
  std::condition_variable changed;  // for blocking reads
  std::deque<GBytes*> pieces;
  size_t frontTaken = 0;  // bytes of the first piece already handed out
  bool ended = false;     // nothing more will come
  bool shortEnd = false;  // the body ended before `end`
  bool closed = false;    // the stream is gone: stop reading
  bool reading = false;   // a read job is queued or running

  // The read WebKit waits for (main thread only).
  GTask* pending = nullptr;
  void* pendingBuffer = nullptr;
  size_t pendingCount = 0;
  GSource* pendingCancel = nullptr;

  ~Feed() {
    for (GBytes* piece : pieces) g_bytes_unref(piece);
    if (main != nullptr) g_main_context_unref(main);
  }
};

using FeedPtr = std::shared_ptr<Feed>;

void ReadPiece(const FeedPtr& feed);
void CompletePending(const FeedPtr& feed);

void QueueRead(const FeedPtr& feed) {
  SchemeWorker::Get().Post([feed] { ReadPiece(feed); });
}

// Takes up to `count` bytes off the queue. Under the lock. Asks for more reading when there is
// room for it; returns how many bytes were copied.
size_t TakeLocked(Feed& feed, const FeedPtr& self, char* out, size_t count) {
  size_t copied = 0;
  while (copied < count && !feed.pieces.empty()) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(feed.pieces.front(), &size));
    const size_t n = std::min(count - copied, size - feed.frontTaken);
    memcpy(out + copied, data + feed.frontTaken, n);
    copied += n;
    feed.frontTaken += n;
    if (feed.frontTaken == size) {
      g_bytes_unref(feed.pieces.front());
      feed.pieces.pop_front();
      feed.frontTaken = 0;
    }
  }
  if (!feed.ended && !feed.reading && !feed.closed && feed.pieces.size() < kPiecesAhead) {
    feed.reading = true;
    QueueRead(self);
  }
  return copied;
}

// One read job on the worker: one piece, ending on a store chunk boundary. Queues itself again
// while there is room, so the reads of other requests interleave with a long stream's.
void ReadPiece(const FeedPtr& feed) {
  {
    std::lock_guard<std::mutex> guard(feed->lock);
    if (feed->closed) {
      feed->reading = false;
      return;
    }
  }
  const uint64_t boundary = (feed->next / FileManager::kBlockSize + 1) * FileManager::kBlockSize;
  const auto want = static_cast<size_t>(std::min(feed->end, boundary) - feed->next);
  auto* bytes = static_cast<char*>(g_malloc(want));
  const size_t got = feed->body->Read(feed->next, want, bytes);
  feed->next += got;
  bool more = false;
  {
    std::lock_guard<std::mutex> guard(feed->lock);
    if (got > 0)
      feed->pieces.push_back(g_bytes_new_take(bytes, got));
    else
      g_free(bytes);
    if (got == 0 || feed->next >= feed->end) {
      feed->ended = true;
      feed->shortEnd = feed->next < feed->end;
      feed->body.reset();
    }
    more = !feed->ended && !feed->closed && feed->pieces.size() < kPiecesAhead;
    feed->reading = more;
  }
  feed->changed.notify_all();
  PostTo(feed->main, [feed] { CompletePending(feed); });
  if (more) QueueRead(feed);
}

// What a read gets: bytes, the end, an early end, or nothing yet (then it waits).
struct Answer {
  enum Kind { kWait, kBytes, kEnd, kShortEnd } kind = kWait;
  size_t copied = 0;
};

// Under the lock.
Answer AnswerLocked(Feed& feed, const FeedPtr& self, void* buffer, size_t count) {
  const size_t copied = TakeLocked(feed, self, static_cast<char*>(buffer), count);
  if (copied > 0) return {Answer::kBytes, copied};
  if (feed.ended && feed.shortEnd) return {Answer::kShortEnd, 0};
  if (feed.ended || feed.closed || count == 0) return {Answer::kEnd, 0};
  return {};
}

// Outside the lock: the task's callback may read again at once.
void Deliver(GTask* task, const Answer& answer) {
  if (answer.kind == Answer::kShortEnd) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, "answer ended early");
  } else {
    g_task_return_int(task, static_cast<gssize>(answer.copied));
  }
  g_object_unref(task);
}

// Takes the pending read off the feed; the caller owns the task's reference.
GTask* TakePending(Feed& feed) {
  if (feed.pendingCancel != nullptr) {
    g_source_destroy(feed.pendingCancel);
    g_source_unref(feed.pendingCancel);
    feed.pendingCancel = nullptr;
  }
  GTask* task = feed.pending;
  feed.pending = nullptr;
  return task;
}

void CompletePending(const FeedPtr& feed) {
  if (feed->pending == nullptr) return;
  Answer answer;
  {
    std::lock_guard<std::mutex> guard(feed->lock);
    answer = AnswerLocked(*feed, feed, feed->pendingBuffer, feed->pendingCount);
  }
  if (answer.kind != Answer::kWait) Deliver(TakePending(*feed), answer);
}

gboolean OnPendingCancelled(GCancellable*, gpointer data) {
  Feed& feed = **static_cast<FeedPtr*>(data);
  if (feed.pending != nullptr) {
    GTask* task = TakePending(feed);  // destroys this source; its data lives until we return
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "read cancelled");
    g_object_unref(task);
  }
  return G_SOURCE_REMOVE;
}

void DeleteFeedRef(gpointer data) { delete static_cast<FeedPtr*>(data); }

}  // namespace

struct OrvSchemeStream {
  GInputStream parent_instance;
  FeedPtr* feed;
};

struct OrvSchemeStreamClass {
  GInputStreamClass parent_class;
};

namespace {

G_DEFINE_TYPE(OrvSchemeStream, orv_scheme_stream, G_TYPE_INPUT_STREAM)

FeedPtr& FeedOf(gpointer stream) { return *reinterpret_cast<OrvSchemeStream*>(stream)->feed; }

void CloseFeed(Feed& feed) {
  std::lock_guard<std::mutex> guard(feed.lock);
  feed.closed = true;
  for (GBytes* piece : feed.pieces) g_bytes_unref(piece);
  feed.pieces.clear();
  feed.frontTaken = 0;
  feed.changed.notify_all();
}

void orv_scheme_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<OrvSchemeStream*>(object);
  if (self->feed != nullptr) {
    CloseFeed(**self->feed);
    delete self->feed;
    self->feed = nullptr;
  }
  G_OBJECT_CLASS(orv_scheme_stream_parent_class)->finalize(object);
}

// Blocking read, for callers that do not read asynchronously.
gssize orv_scheme_stream_read(GInputStream* stream, void* buffer, gsize count,
                              GCancellable* cancellable, GError** error) {
  const FeedPtr& feed = FeedOf(stream);
  std::unique_lock<std::mutex> guard(feed->lock);
  for (;;) {
    const size_t copied = TakeLocked(*feed, feed, static_cast<char*>(buffer), count);
    if (copied > 0 || count == 0 || feed->closed || (feed->ended && !feed->shortEnd)) {
      return static_cast<gssize>(copied);
    }
    if (feed->ended) {
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, "answer ended early");
      return -1;
    }
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    feed->changed.wait_for(guard, std::chrono::milliseconds(100));
  }
}

gboolean orv_scheme_stream_close(GInputStream* stream, GCancellable*, GError**) {
  CloseFeed(*FeedOf(stream));
  return TRUE;
}

void orv_scheme_stream_read_async(GInputStream* stream, void* buffer, gsize count, int,
                                  GCancellable* cancellable, GAsyncReadyCallback callback,
                                  gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  const FeedPtr& feed = FeedOf(stream);
  if (g_task_return_error_if_cancelled(task)) {
    g_object_unref(task);
    return;
  }
  Answer answer;
  {
    std::lock_guard<std::mutex> guard(feed->lock);
    answer = AnswerLocked(*feed, feed, buffer, count);
  }
  if (answer.kind != Answer::kWait) {
    Deliver(task, answer);
    return;
  }
  feed->pending = task;
  feed->pendingBuffer = buffer;
  feed->pendingCount = count;
  if (cancellable != nullptr) {
    feed->pendingCancel = g_cancellable_source_new(cancellable);
    g_source_set_callback(feed->pendingCancel, G_SOURCE_FUNC(OnPendingCancelled), new FeedPtr(feed),
                          DeleteFeedRef);
    g_source_attach(feed->pendingCancel, feed->main);
  }
}

gssize orv_scheme_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void orv_scheme_stream_class_init(OrvSchemeStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = orv_scheme_stream_finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = orv_scheme_stream_read;
  input->close_fn = orv_scheme_stream_close;
  input->read_async = orv_scheme_stream_read_async;
  input->read_finish = orv_scheme_stream_read_finish;
}

void orv_scheme_stream_init(OrvSchemeStream* self) { self->feed = nullptr; }

}  // namespace

GInputStream* StreamBody(std::unique_ptr<SchemeBody> body, uint64_t start, uint64_t count,
                         GMainContext* main) {
  auto feed = std::make_shared<Feed>();
  feed->body = std::move(body);
  feed->next = start;
  feed->end = start + count;
  feed->main = g_main_context_ref(main);
  feed->ended = count == 0;
  feed->reading = !feed->ended;
  auto* stream = static_cast<OrvSchemeStream*>(g_object_new(orv_scheme_stream_get_type(), nullptr));
  stream->feed = new FeedPtr(feed);
  if (feed->reading) QueueRead(feed);
  return G_INPUT_STREAM(stream);
}

}  // namespace Orv::Scheme
