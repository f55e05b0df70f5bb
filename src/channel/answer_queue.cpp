#include "adapter/response_flow.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/logging.h"
#include "platform/thread_start.h"
#include "protocol/channel_frame.h"

namespace Orv::Adapter {

// One web process's channel. The fields below the descriptors belong to the flow's lock.
class PageChannel {
 public:
  PageChannel(int fd, int ackFd, int wakeFd) : fd_(fd), ackFd_(ackFd), wakeFd_(wakeFd) {}
  ~PageChannel() {
    close(fd_);
    close(ackFd_);
    close(wakeFd_);
  }

  int fd() const { return fd_; }
  int ackFd() const { return ackFd_; }
  int wakeFd() const { return wakeFd_; }
  // Asks the reader thread to write what is waiting (for a thread that must not write itself).
  void Wake() const {
    const uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
  }
  // Ends the reader and every write in progress: both see the channel closed.
  void ShutDown() const {
    shutdown(fd_, SHUT_RDWR);
    shutdown(ackFd_, SHUT_RDWR);
  }

  // Blocks while the page is slow to read; false once the channel is closed.
  bool WriteAll(const std::string& bytes) const { return SendWhole(fd_, bytes); }

  size_t inFlightMessages = 0;
  size_t inFlightBytes = 0;
  bool writing = false;
  bool readingPaused = false;
  std::atomic<bool> gone{false};

 private:
  const int fd_;
  const int ackFd_;
  const int wakeFd_;
};

namespace {

constexpr const char* kLogSource = "OrvAdapter.cpp";
// Set on a channel's reader thread.
thread_local bool t_channelReader = false;
// A writer sends up to this much in one write.
constexpr size_t kWriteChunkBytes = size_t{256} << 10;
constexpr size_t kReadBytes = size_t{256} << 10;
// The program's end buffers this much, so a flood needs few wake-ups of either side.
constexpr int kSendBufferBytes = 4 << 20;

struct Response {
  std::string uid;
  std::string result;
  size_t bytes() const { return AnswerBytes(uid, result); }
};

class Flow {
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
      if (!channel->writing) channel->Wake();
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
    channel->inFlightMessages -= std::min(answers, channel->inFlightMessages);
    channel->inFlightBytes -= std::min(bytes, channel->inFlightBytes);
    WriteLocked(guard, channel);
  }

  // Reader thread: whether to take more requests now. While the queue is full the reader leaves
  // them in the socket, so the page's process keeps what it sends beyond the bounds; it is
  // woken when there is room again.
  bool MayRead(const std::shared_ptr<PageChannel>& channel) {
    std::lock_guard<std::mutex> guard(lock_);
    channel->readingPaused = Full() && target_ != nullptr;
    if (channel->readingPaused) anyReaderPaused_ = true;
    return !channel->readingPaused;
  }

  void Flush(const std::shared_ptr<PageChannel>& channel) {
    std::unique_lock<std::mutex> guard(lock_);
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
    return {pending_.size(), target_ ? target_->inFlightMessages : 0};
  }

  static Flow& TheFlow() {
    static auto* flow = new Flow;  // pushers and readers may outlive everything else
    return *flow;
  }

 private:
  bool Full() const {
    return pending_.size() >= kPendingMessages ||
           (pendingBytes_ >= kPendingBytes && !pending_.empty());
  }
  static bool WindowOpen(const PageChannel& channel) {
    return channel.inFlightMessages < kInFlightMessages &&
           (channel.inFlightBytes < kInFlightBytes || channel.inFlightMessages == 0);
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
      if (channel && channel->readingPaused) {
        channel->readingPaused = false;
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
    if (channel->writing || channel->gone) return;
    channel->writing = true;
    std::string bytes;
    while (target_ == channel) {
      bytes.clear();
      while (!pending_.empty() && WindowOpen(*channel) && bytes.size() < kWriteChunkBytes) {
        Response& next = pending_.front();
        const size_t size = next.bytes();
        ++channel->inFlightMessages;
        channel->inFlightBytes += size;
        pendingBytes_ -= size;
        AppendAnswer(bytes, next.uid, next.result);
        pending_.pop_front();
      }
      if (bytes.empty()) break;
      room_.notify_all();
      WakePausedReadersLocked();
      guard.unlock();
      const bool written = channel->WriteAll(bytes);
      guard.lock();
      if (!written) {
        GoneLocked(channel);
        room_.notify_all();
        break;
      }
    }
    channel->writing = false;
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

// Requests and cookies come on the channel's main socket (`sinks` set), acknowledgements on its
// second one.
bool HandleFrame(const std::shared_ptr<PageChannel>& channel, const Frame& frame,
                 const ChannelSinks* sinks) {
  if (!sinks) {
    if (frame.kind != FrameKind::kAck) return false;
    Flow::TheFlow().Acknowledge(channel, frame.ackAnswers, frame.ackBytes);
    return true;
  }
  if (frame.kind == FrameKind::kCookie) {
    if (sinks->cookie) {
      sinks->cookie(std::string(frame.fields[0]), std::string(frame.fields[1]),
                    std::string(frame.fields[2]));
    }
    return true;
  }
  if (frame.kind != FrameKind::kRequest) return false;
  // A uid must reach the page whole; the names and callbacks that carry it stop at a NUL.
  if (frame.fields[0].find('\0') != std::string_view::npos) {
    LOG_AT_POSITION(kLogSource, 302, WARNING) << "【OrvAdapter】 a request whose uid holds "
                                                 "U+0000 is refused";
    return true;
  }
  if (sinks->request) {
    sinks->request(std::string(frame.fields[0]), std::string(frame.fields[1]),
                   std::string(frame.fields[2]), frame.fields[3]);
  }
  return true;
}

// `sinks` null: the acknowledgement socket.
bool ReadFrames(const std::shared_ptr<PageChannel>& channel, int fd, FrameReader& reader,
                const ChannelSinks* sinks) {
  char* space = reader.Space(kReadBytes);
  const ssize_t n = recv(fd, space, reader.SpaceSize(), 0);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  reader.Commit(static_cast<size_t>(n));
  Frame frame;
  for (;;) {
    const FrameReader::Status status = reader.Next(frame);
    if (status == FrameReader::Status::kNeedMore) return true;
    if (status == FrameReader::Status::kFrame && HandleFrame(channel, frame, sinks)) continue;
    LOG_AT_POSITION(kLogSource, 303, ERROR)
        << "【OrvAdapter】 a web process sent a malformed frame; its channel is cut off";
    return false;
  }
}

void ReadLoop(std::shared_ptr<PageChannel> channel, ChannelSinks sinks) {
  t_channelReader = true;
  FrameReader requests;
  FrameReader acks;
  pollfd watched[3] = {
      {channel->fd(), POLLIN, 0}, {channel->ackFd(), POLLIN, 0}, {channel->wakeFd(), POLLIN, 0}};
  for (;;) {
    // A paused socket still reports its end (POLLHUP).
    watched[0].events = Flow::TheFlow().MayRead(channel) ? POLLIN : 0;
    if (poll(watched, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[2].revents & POLLIN) {
      uint64_t count = 0;
      (void)!read(channel->wakeFd(), &count, sizeof count);
      Flow::TheFlow().Flush(channel);
    }
    if (watched[1].revents != 0 && !ReadFrames(channel, channel->ackFd(), acks, nullptr)) break;
    // The queue may have filled while this thread waited.
    const bool ended = (watched[0].revents & (POLLHUP | POLLERR)) != 0;
    if (watched[0].revents != 0 && (ended || Flow::TheFlow().MayRead(channel)) &&
        !ReadFrames(channel, channel->fd(), requests, &sinks)) {
      break;
    }
  }
  Flow::TheFlow().Gone(channel);
}

struct ReaderStart {
  std::shared_ptr<PageChannel> channel;
  ChannelSinks sinks;
};

void* RunReader(void* data) {
  std::unique_ptr<ReaderStart> start(static_cast<ReaderStart*>(data));
  ReadLoop(std::move(start->channel), start->sinks);
  return nullptr;
}

}  // namespace

std::shared_ptr<PageChannel> OpenChannel(ChannelSinks sinks, int* webEnd, int* webAckEnd) {
  *webEnd = *webAckEnd = -1;
  int ends[2];
  int ackEnds[2] = {-1, -1};
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ackEnds) != 0) {
    LOG(ERROR) << "【OrvAdapter】 no channel for a web process: errno=" << errno;
    if (wake >= 0) close(wake);
    if (ackEnds[0] >= 0) {
      close(ends[0]);
      close(ends[1]);
    }
    return nullptr;
  }
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
  auto channel = std::make_shared<PageChannel>(ends[0], ackEnds[0], wake);
  Flow::TheFlow().Adopt(channel);
  auto* start = new ReaderStart{channel, sinks};
  if (const int error = platform::StartDetachedThread(&RunReader, start); error != 0) {
    delete start;
    LOG(ERROR) << "【OrvAdapter】 no channel for a web process: no reader thread, errno=" << error;
    Flow::TheFlow().Gone(channel);
    close(ends[1]);
    close(ackEnds[1]);
    return nullptr;
  }
  *webEnd = ends[1];
  *webAckEnd = ackEnds[1];
  return channel;
}

bool ChannelOpen(const PageChannel& channel) { return !channel.gone; }

void PushResponse(std::string uid, std::string result) {
  Flow::TheFlow().Push({std::move(uid), std::move(result)});
}
void SetResponseTarget(std::shared_ptr<PageChannel> channel) {
  Flow::TheFlow().SetTarget(std::move(channel));
}
void CloseResponses() { Flow::TheFlow().Close(); }
ResponseCounts CountResponses() { return Flow::TheFlow().Counts(); }

}  // namespace Orv::Adapter
