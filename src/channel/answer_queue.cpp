#include "channel/answer_queue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "channel/frame.h"
#include "channel/page_channel.h"
#include "platform/logging.h"

namespace Orv::Channel {

namespace {

constexpr const char* kLogSource = "OrvAdapter.cpp";
// Set on a channel's reader thread.
thread_local bool t_channelReader = false;
// A writer sends up to this much in one write.
constexpr size_t kWriteChunkBytes = size_t{256} << 10;

struct Response {
  std::string uid;
  std::string result;
  size_t bytes() const { return AnswerBytes(uid, result); }
};

class Queue {
 public:
  void Push(Response response) {
    std::unique_lock<std::mutex> guard(lock_);
    const bool onMainThread = std::this_thread::get_id() == mainThread_;
    if (onMainThread || t_channelReader) {
      if (Full()) {
        DropUnwaited();
        return;
      }
    } else {
      room_.wait(guard, [this] { return !Full() || !target_; });
    }
    if (!target_) return;
    pendingBytes_ += response.bytes();
    pending_.push_back(std::move(response));
    std::shared_ptr<PageChannel> channel = target_;
    if (onMainThread) {
      if (!channel->window.writing) channel->Wake();
      return;
    }
    // A page that has not read what was written before is busy: its channel's reader writes
    // for this thread, woken once, taking everything queued by then in one write. A flood costs
    // a write and a wake-up of the page's process per batch instead of per answer, and the
    // pushing thread makes no system call. A page that has read everything is likely waiting:
    // its answer leaves at once.
    if (channel->window.flushAsked || channel->window.writing) return;
    if (!t_channelReader && channel->Unread() > 0) {
      channel->window.flushAsked = true;
      channel->Wake();
      return;
    }
    WriteLocked(guard, channel);
  }

  void SetTarget(std::shared_ptr<PageChannel> channel) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (mainThread_ == std::thread::id()) mainThread_ = std::this_thread::get_id();
      if (closed_ || (channel && channel->gone)) channel = nullptr;
      if (target_ == channel) return;
      target_ = std::move(channel);
      DropPendingLocked();
    }
    room_.notify_all();
  }

  void Adopt(const std::shared_ptr<PageChannel>& channel) {
    std::lock_guard<std::mutex> guard(lock_);
    if (mainThread_ == std::thread::id()) mainThread_ = std::this_thread::get_id();
    channels_.erase(std::remove_if(channels_.begin(), channels_.end(),
                                   [](const auto& known) { return known.expired(); }),
                    channels_.end());
    channels_.push_back(channel);
    if (closed_) channel->ShutDown();
  }

  // Reader thread: the page is done with these answers.
  void Acknowledge(const std::shared_ptr<PageChannel>& channel, size_t answers, size_t bytes) {
    std::unique_lock<std::mutex> guard(lock_);
    channel->window.inFlightMessages -= std::min(answers, channel->window.inFlightMessages);
    channel->window.inFlightBytes -= std::min(bytes, channel->window.inFlightBytes);
    WriteLocked(guard, channel);
  }

  // Reader thread: whether to take more requests now. While the queue is full the reader leaves
  // them in the socket, so the page's process keeps what it sends beyond the bounds; it is
  // woken when there is room again.
  bool MayRead(const std::shared_ptr<PageChannel>& channel) {
    std::lock_guard<std::mutex> guard(lock_);
    channel->window.readingPaused = Full() && target_ != nullptr;
    if (channel->window.readingPaused) anyReaderPaused_ = true;
    return !channel->window.readingPaused;
  }

  void Flush(const std::shared_ptr<PageChannel>& channel) {
    std::unique_lock<std::mutex> guard(lock_);
    channel->window.flushAsked = false;
    WriteLocked(guard, channel);
  }

  void Gone(const std::shared_ptr<PageChannel>& channel) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      GoneLocked(channel);
    }
    room_.notify_all();
  }

  void Close() {
    std::vector<std::shared_ptr<PageChannel>> open;
    {
      std::lock_guard<std::mutex> guard(lock_);
      closed_ = true;
      target_ = nullptr;
      DropPendingLocked();
      for (const auto& known : channels_) {
        if (auto channel = known.lock()) open.push_back(std::move(channel));
      }
    }
    room_.notify_all();
    for (const auto& channel : open) channel->ShutDown();
  }

  ResponseCounts Counts() {
    std::lock_guard<std::mutex> guard(lock_);
    return {pending_.size(), target_ ? target_->window.inFlightMessages : 0};
  }

  static Queue& Get() {
    static auto* queue = new Queue;  // pushers and readers may outlive everything else
    return *queue;
  }

 private:
  bool Full() const {
    return pending_.size() >= kPendingMessages ||
           (pendingBytes_ >= kPendingBytes && !pending_.empty());
  }
  static bool WindowOpen(const PageChannel& channel) {
    return channel.window.inFlightMessages < kInFlightMessages &&
           (channel.window.inFlightBytes < kInFlightBytes || channel.window.inFlightMessages == 0);
  }

  void DropPendingLocked() {
    pending_.clear();
    pendingBytes_ = 0;
    WakePausedReadersLocked();
  }

  void WakePausedReadersLocked() {
    if (!anyReaderPaused_ || Full()) return;
    anyReaderPaused_ = false;
    for (const auto& known : channels_) {
      auto channel = known.lock();
      if (channel && channel->window.readingPaused) {
        channel->window.readingPaused = false;
        channel->Wake();
      }
    }
  }

  // The main thread and the channels' readers never wait: a reader that waited for room could
  // not read the acknowledgements that make it.
  void DropUnwaited() {
    if (droppedUnwaited_++ % 4096 == 0) {
      LOG_AT_POSITION(kLogSource, 301, WARNING)
          << "【OrvAdapter】 the page reads no answers; an answer pushed on the main thread or a "
             "channel's reader into the full queue is dropped ("
          << droppedUnwaited_ << " so far)";
    }
  }

  void GoneLocked(const std::shared_ptr<PageChannel>& channel) {
    channel->gone = true;
    channel->ShutDown();
    if (target_ != channel) return;
    target_ = nullptr;
    DropPendingLocked();
  }

  // Writes queued answers while the page's window is open; one writer per channel at a time, so
  // answers leave in the order they were queued. Others that push meanwhile only queue: the
  // writer takes theirs too.
  void WriteLocked(std::unique_lock<std::mutex>& guard,
                   const std::shared_ptr<PageChannel>& channel) {
    if (channel->window.writing || channel->gone) return;
    channel->window.writing = true;
    std::string& bytes = channel->writeBuffer;
    std::string tail;  // a long result, written from its own string
    while (target_ == channel) {
      bytes.clear();
      tail.clear();
      while (!pending_.empty() && WindowOpen(*channel) && bytes.size() < kWriteChunkBytes) {
        Response& next = pending_.front();
        const size_t size = next.bytes();
        ++channel->window.inFlightMessages;
        channel->window.inFlightBytes += size;
        pendingBytes_ -= size;
        if (next.result.size() >= kWriteChunkBytes) {
          AppendAnswerHead(bytes, next.uid, next.result.size());
          tail = std::move(next.result);
          pending_.pop_front();
          break;
        }
        AppendAnswer(bytes, next.uid, next.result);
        pending_.pop_front();
      }
      if (bytes.empty()) break;
      room_.notify_all();
      WakePausedReadersLocked();
      guard.unlock();
      const bool written = channel->WriteAll(bytes, tail);
      guard.lock();
      if (!written) {
        GoneLocked(channel);
        room_.notify_all();
        break;
      }
    }
    channel->window.writing = false;
  }

  std::mutex lock_;
  std::condition_variable room_;
  std::deque<Response> pending_;
  size_t pendingBytes_ = 0;
  std::shared_ptr<PageChannel> target_;
  std::vector<std::weak_ptr<PageChannel>> channels_;
  bool closed_ = false;
  bool anyReaderPaused_ = false;
  size_t droppedUnwaited_ = 0;
  std::thread::id mainThread_;
};

}  // namespace

namespace AnswerQueue {
void Adopt(const std::shared_ptr<PageChannel>& channel) { Queue::Get().Adopt(channel); }
void BecomeReader(bool reader) { t_channelReader = reader; }
void Acknowledge(const std::shared_ptr<PageChannel>& channel, size_t answers, size_t bytes) {
  Queue::Get().Acknowledge(channel, answers, bytes);
}
bool MayRead(const std::shared_ptr<PageChannel>& channel) { return Queue::Get().MayRead(channel); }
void Flush(const std::shared_ptr<PageChannel>& channel) { Queue::Get().Flush(channel); }
void Gone(const std::shared_ptr<PageChannel>& channel) { Queue::Get().Gone(channel); }
}  // namespace AnswerQueue

void PushResponse(std::string uid, std::string result) {
  Queue::Get().Push({std::move(uid), std::move(result)});
}
void SetResponseTarget(std::shared_ptr<PageChannel> channel) {
  Queue::Get().SetTarget(std::move(channel));
}
void CloseResponses() { Queue::Get().Close(); }
ResponseCounts CountResponses() { return Queue::Get().Counts(); }

}  // namespace Orv::Channel
