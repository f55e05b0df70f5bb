// A streamed answer read as WebKit reads it (asynchronous 8 KiB reads on a main loop): the
// window's bytes in order, bounded read-ahead, an early end as an error, and cancellation.
#include "scheme/scheme_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "packages/file_manager.h"
#include "scheme/scheme_worker.h"
#include "store_builder.h"

namespace {

using Orv::Scheme::SchemeBody;
using Orv::Scheme::StreamBody;

constexpr uint64_t kPiece = FileManager::kBlockSize;

// Bytes from memory that tell how far ahead of the reader the worker has read; `shortBy` bytes
// at the end are never given.
class WatchedBody final : public SchemeBody {
 public:
  WatchedBody(const std::string& bytes, std::atomic<uint64_t>& furthest, size_t shortBy = 0)
      : bytes_(bytes), furthest_(furthest), shortBy_(shortBy) {}
  uint64_t Size() const override { return bytes_.size(); }
  size_t Read(uint64_t offset, size_t count, char* out) override {
    const uint64_t limit = bytes_.size() - shortBy_;
    if (offset >= limit) return 0;
    const size_t n = std::min<uint64_t>(count, limit - offset);
    memcpy(out, bytes_.data() + offset, n);
    furthest_ = std::max<uint64_t>(furthest_, offset + n);
    return n;
  }

 private:
  const std::string& bytes_;
  std::atomic<uint64_t>& furthest_;
  size_t shortBy_;
};

class SchemeStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
  }
  void TearDown() override {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  struct ReadResult {
    gssize count = 0;
    GError* error = nullptr;
    bool done = false;
  };

  // One asynchronous read, the loop run until it completes (or 60 s pass: a hang, not a limit).
  ReadResult ReadOnce(GInputStream* stream, char* buffer, size_t count,
                      GCancellable* cancellable = nullptr, bool cancelWhileWaiting = false) {
    ReadResult result;
    g_input_stream_read_async(
        stream, buffer, count, G_PRIORITY_DEFAULT, cancellable,
        [](GObject* source, GAsyncResult* async, gpointer data) {
          auto* r = static_cast<ReadResult*>(data);
          r->count = g_input_stream_read_finish(G_INPUT_STREAM(source), async, &r->error);
          r->done = true;
        },
        &result);
    if (cancelWhileWaiting) g_cancellable_cancel(cancellable);
    const gint64 end = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    while (!result.done && g_get_monotonic_time() < end) g_main_context_iteration(context_, TRUE);
    return result;
  }

  GMainContext* context_ = nullptr;
};

TEST_F(SchemeStreamTest, GivesTheWindowInOrderReadingOnlyAFewPiecesAhead) {
  const std::string bytes = fixture::PatternBytes(9 * kPiece + 123, 3);
  std::atomic<uint64_t> furthest{0};
  const uint64_t start = 1000;
  const uint64_t count = 8 * kPiece + 5;
  GInputStream* stream =
      StreamBody(std::make_unique<WatchedBody>(bytes, furthest), start, count, context_);
  std::string got;
  char buffer[8192];
  uint64_t furthestAhead = 0;
  for (;;) {
    const ReadResult r = ReadOnce(stream, buffer, sizeof buffer);
    ASSERT_TRUE(r.done);
    ASSERT_EQ(r.error, nullptr) << r.error->message;
    if (r.count == 0) break;
    got.append(buffer, static_cast<size_t>(r.count));
    furthestAhead = std::max(furthestAhead, furthest.load() - (start + got.size()));
  }
  EXPECT_TRUE(got == bytes.substr(start, count)) << got.size();
  EXPECT_LE(furthestAhead, (Orv::Scheme::kPiecesAhead + 1) * kPiece);
  g_object_unref(stream);
}

// The scheme makes its streams on the worker: the answer's headers go out before its body has
// been read, and the reads follow as queued jobs.
TEST_F(SchemeStreamTest, AStreamMadeOnTheWorkerReadsNothingBeforeItIsHandedOut) {
  const std::string bytes = fixture::PatternBytes(3 * kPiece + 7, 5);
  std::atomic<uint64_t> furthest{0};
  GInputStream* stream = nullptr;
  uint64_t readWhenMade = 0;
  Orv::Scheme::SchemeWorker::Get().Run([&] {
    stream = StreamBody(std::make_unique<WatchedBody>(bytes, furthest), 0, bytes.size(), context_);
    readWhenMade = furthest.load();
  });
  EXPECT_EQ(readWhenMade, 0u);
  std::string got;
  char buffer[8192];
  for (;;) {
    const ReadResult r = ReadOnce(stream, buffer, sizeof buffer);
    ASSERT_TRUE(r.done);
    ASSERT_EQ(r.error, nullptr) << r.error->message;
    if (r.count == 0) break;
    got.append(buffer, static_cast<size_t>(r.count));
  }
  EXPECT_TRUE(got == bytes) << got.size();
  g_object_unref(stream);
}

TEST_F(SchemeStreamTest, ABodyThatEndsEarlyFailsTheLastRead) {
  const std::string bytes = fixture::PatternBytes(2 * kPiece + 10, 4);
  std::atomic<uint64_t> furthest{0};
  GInputStream* stream =
      StreamBody(std::make_unique<WatchedBody>(bytes, furthest, 100), 0, bytes.size(), context_);
  std::vector<char> buffer(bytes.size());
  size_t total = 0;
  ReadResult r;
  do {
    r = ReadOnce(stream, buffer.data() + total, 65536);
    ASSERT_TRUE(r.done);
    if (r.count > 0) total += static_cast<size_t>(r.count);
  } while (r.count > 0);
  ASSERT_NE(r.error, nullptr);
  EXPECT_TRUE(g_error_matches(r.error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT));
  EXPECT_EQ(total, bytes.size() - 100);
  g_error_free(r.error);
  g_object_unref(stream);
}

TEST_F(SchemeStreamTest, AWaitingReadIsCancelledAndADroppedStreamStopsReading) {
  const std::string bytes = fixture::PatternBytes(64 * kPiece, 5);
  std::atomic<uint64_t> furthest{0};
  GInputStream* stream =
      StreamBody(std::make_unique<WatchedBody>(bytes, furthest), 0, bytes.size(), context_);
  GCancellable* cancellable = g_cancellable_new();
  char buffer[16];
  // Asked for at once, before the worker can have read anything, the read waits; cancelled.
  const ReadResult r = ReadOnce(stream, buffer, sizeof buffer, cancellable, true);
  ASSERT_TRUE(r.done);
  if (r.error != nullptr) {
    EXPECT_TRUE(g_error_matches(r.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
    g_error_free(r.error);
  } else {
    EXPECT_EQ(r.count, 16);  // the worker was quicker
  }
  g_object_unref(cancellable);
  g_object_unref(stream);
  // Once the jobs queued before now have run, the worker has read at most the piece it was
  // reading when the stream went, and queues no more.
  const uint64_t atDrop = furthest.load();
  Orv::Scheme::SchemeWorker::Get().Run([] {});
  Orv::Scheme::SchemeWorker::Get().Run([] {});
  EXPECT_LE(furthest.load(), atDrop + kPiece);
  EXPECT_LE(furthest.load(), (Orv::Scheme::kPiecesAhead + 1) * kPiece);
}

}  // namespace
