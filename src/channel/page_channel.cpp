#include "channel/page_channel.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/logging.h"
#include "platform/thread_start.h"
#include "platform/work_pool.h"

namespace Orv::Channel {
namespace {

constexpr const char* kLogSource = "OrvAdapter.cpp";
constexpr size_t kReadBytes = size_t{256} << 10;
// The program's end buffers this much, so a flood needs few wake-ups of either side.
constexpr int kSendBufferBytes = 4 << 20;
// As long as the work pool's resident workers watch theirs (platform/work_pool.h).
constexpr auto kWatchAfterRequests = std::chrono::microseconds(150);
// A request the reader runs itself for longer than this is left to it, and the other thread
// takes over the reading: as long as the work pool lets an item wait before it starts a worker.
constexpr auto kTakeOverAfter = std::chrono::milliseconds(2);
// The standby looks this often while the reader runs requests itself, and sleeps until the next
// one after this long without.
constexpr auto kStandbyLook = std::chrono::milliseconds(2);
constexpr auto kStandbyWatch = std::chrono::milliseconds(100);
// Only requests up to this long run on the reader: their texts are copied for the call.
constexpr size_t kMostBytesRunHere = size_t{64} << 10;

using Clock = std::chrono::steady_clock;

// A channel's reading, shared by its two threads: one reads (the holder), the other stands by.
// A lone request (nothing else buffered behind it) goes to the sink with the work pool's offer
// to run its plugin call on the reading thread (RunNextPostHere), which saves the hand-over to
// a worker, but only while the other thread stands by: if the call lasts kTakeOverAfter, the
// standby becomes the holder and reads on, and the thread held up stands by once its call
// returns. So a plugin that blocks never stops the reading; only one thread of a channel is
// ever held up in a call, and the other then runs no call itself.
struct Reading {
  std::shared_ptr<PageChannel> channel;  // gone once the reading ended
  ChannelSinks sinks;
  FrameReader requests{FrameKind::kRequest, FrameKind::kCookie};
  FrameReader acks{FrameKind::kAck};
  Clock::time_point watchUntil;

  std::mutex lock;
  std::condition_variable standbyWake;
  int holder = 0;  // the thread (0, 1) that reads
  bool inCall[2] = {false, false};
  bool hasStandby = false;  // the second thread runs
  bool standbyParked = false;
  bool ended = false;
  uint64_t calls = 0;  // calls begun on a reading thread
  Clock::time_point callSince;
  Clock::time_point lastCall;
};

// The reader's own flag in the answer queue (it never waits for room) is off while it runs a
// call, which may push and wait like any worker.
class RunningAsWorker {
 public:
  RunningAsWorker() { AnswerQueue::BecomeReader(false); }
  ~RunningAsWorker() { AnswerQueue::BecomeReader(true); }
};

// Holder: hands a lone request to the sink with the offer to run it here. False when the
// reading was taken over meanwhile.
bool CallHere(Reading& reading, int me, const Frame& frame) {
  {
    std::lock_guard<std::mutex> guard(reading.lock);
    reading.inCall[me] = true;
    ++reading.calls;
    reading.callSince = reading.lastCall = Clock::now();
    if (reading.standbyParked) reading.standbyWake.notify_one();
  }
  {
    // The frame's texts live in the reading's buffer, which the standby may use once it has
    // taken over.
    const std::string uid(frame.fields[0]), pluginKey(frame.fields[1]), actionKey(frame.fields[2]),
        args(frame.fields[3]);
    RunningAsWorker asWorker;
    platform::RunNextPostHere here;
    reading.sinks.request(uid, pluginKey, actionKey, args);
  }
  std::lock_guard<std::mutex> guard(reading.lock);
  reading.inCall[me] = false;
  return reading.holder == me;
}

bool MayCallHere(Reading& reading, int me, const Frame& frame) {
  if (reading.requests.Buffered() != 0) return false;
  const size_t bytes = frame.fields[0].size() + frame.fields[1].size() + frame.fields[2].size() +
                       frame.fields[3].size();
  if (bytes > kMostBytesRunHere) return false;
  std::lock_guard<std::mutex> guard(reading.lock);
  return reading.hasStandby && !reading.inCall[1 - me];
}

enum class Read { kOn, kTakenOver, kEnded };

// Requests and cookies come on the channel's main socket (`sinks` set), acknowledgements on its
// second one.
bool HandleFrame(Reading& reading, int me, const Frame& frame, bool requests, bool* takenOver) {
  const std::shared_ptr<PageChannel>& channel = reading.channel;
  if (!requests) {
    if (frame.kind != FrameKind::kAck) return false;
    AnswerQueue::Acknowledge(channel, frame.ackAnswers, frame.ackBytes);
    return true;
  }
  const ChannelSinks& sinks = reading.sinks;
  if (frame.kind == FrameKind::kCookie) {
    if (sinks.cookie) {
      sinks.cookie(std::string(frame.fields[0]), std::string(frame.fields[1]),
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
  if (!sinks.request) return true;
  if (MayCallHere(reading, me, frame)) {
    *takenOver = !CallHere(reading, me, frame);
    return true;
  }
  sinks.request(std::string(frame.fields[0]), std::string(frame.fields[1]),
                std::string(frame.fields[2]), frame.fields[3]);
  return true;
}

Read ReadFrames(Reading& reading, int me, int fd, FrameReader& reader, bool requests) {
  char* space = reader.Space(kReadBytes);
  const ssize_t n = recv(fd, space, reader.SpaceSize(), 0);
  if (n < 0) return errno == EINTR || errno == EAGAIN ? Read::kOn : Read::kEnded;
  if (n == 0) return Read::kEnded;
  reader.Commit(static_cast<size_t>(n));
  Frame frame;
  for (;;) {
    const FrameReader::Status status = reader.Next(frame);
    if (status == FrameReader::Status::kNeedMore) return Read::kOn;
    bool takenOver = false;
    if (status == FrameReader::Status::kFrame &&
        HandleFrame(reading, me, frame, requests, &takenOver)) {
      if (takenOver) return Read::kTakenOver;
      continue;
    }
    LOG_AT_POSITION(kLogSource, 303, ERROR)
        << "【OrvAdapter】 a web process sent a malformed frame; its channel is cut off";
    return Read::kEnded;
  }
}

// The holder's reading, until the channel ends or the reading is taken over.
Read ReadUntilHandedOver(Reading& reading, int me) {
  const std::shared_ptr<PageChannel>& channel = reading.channel;
  pollfd watched[3] = {
      {channel->fd(), POLLIN, 0}, {channel->ackFd(), POLLIN, 0}, {channel->wakeFd(), POLLIN, 0}};
  // After requests the reader watches its sockets a while before it sleeps, yielding the
  // processor meanwhile: a page that asks again as soon as it has its answer finds it awake.
  for (;;) {
    // A paused socket still reports its end (POLLHUP).
    watched[0].events = AnswerQueue::MayRead(channel) ? POLLIN : 0;
    const bool watching = Clock::now() < reading.watchUntil;
    const int ready = poll(watched, 3, watching ? 0 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Read::kEnded;
    }
    if (ready == 0) {
      sched_yield();
      continue;
    }
    if (watched[0].revents & POLLIN) reading.watchUntil = Clock::now() + kWatchAfterRequests;
    if (watched[2].revents & POLLIN) {
      uint64_t count = 0;
      (void)!read(channel->wakeFd(), &count, sizeof count);
      AnswerQueue::Flush(channel);
    }
    if (watched[1].revents != 0) {
      const Read read = ReadFrames(reading, me, channel->ackFd(), reading.acks, false);
      if (read != Read::kOn) return read;
    }
    // The queue may have filled while this thread waited.
    const bool ended = (watched[0].revents & (POLLHUP | POLLERR)) != 0;
    if (watched[0].revents != 0 && (ended || AnswerQueue::MayRead(channel))) {
      const Read read = ReadFrames(reading, me, channel->fd(), reading.requests, true);
      if (read != Read::kOn) return read;
    }
  }
}

// Waits while the other thread holds the reading; takes it over when the holder's call has
// lasted kTakeOverAfter. False once the reading ended.
bool StandBy(Reading& reading, int me, std::unique_lock<std::mutex>& guard) {
  uint64_t seen = ~uint64_t{0};
  for (;;) {
    if (reading.ended) return false;
    if (reading.holder == me) return true;
    const int holder = reading.holder;
    const Clock::time_point now = Clock::now();
    if (reading.inCall[holder]) {
      if (seen == reading.calls && now - reading.callSince >= kTakeOverAfter) {
        reading.holder = me;
        return true;
      }
      seen = reading.calls;
      reading.standbyWake.wait_until(guard, reading.callSince + kTakeOverAfter);
    } else if (now - reading.lastCall < kStandbyWatch) {
      reading.standbyWake.wait_for(guard, kStandbyLook);
    } else {
      reading.standbyParked = true;
      reading.standbyWake.wait(guard);
      reading.standbyParked = false;
    }
  }
}

void ReadAs(const std::shared_ptr<Reading>& reading, int me) {
  AnswerQueue::BecomeReader(true);
  std::unique_lock<std::mutex> guard(reading->lock);
  for (;;) {
    if (!StandBy(*reading, me, guard)) return;
    guard.unlock();
    const Read read = ReadUntilHandedOver(*reading, me);
    guard.lock();
    if (read == Read::kTakenOver) continue;
    break;
  }
  reading->ended = true;
  reading->standbyWake.notify_all();
  std::shared_ptr<PageChannel> channel = std::move(reading->channel);
  guard.unlock();
  AnswerQueue::Gone(channel);
}

struct ReaderStart {
  std::shared_ptr<Reading> reading;
  int me;
};

void* RunReader(void* data) {
  pthread_setname_np(pthread_self(), "orv-channel");
  std::unique_ptr<ReaderStart> start(static_cast<ReaderStart*>(data));
  ReadAs(start->reading, start->me);
  return nullptr;
}

}  // namespace

std::shared_ptr<PageChannel> OpenChannel(ChannelSinks sinks, int* webEnd, int* webAckEnd,
                                         int tiedFd) {
  *webEnd = *webAckEnd = -1;
  int ends[2] = {-1, -1};
  int ackEnds[2] = {-1, -1};
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ackEnds) != 0) {
    LOG(ERROR) << "【OrvAdapter】 no channel for a web process: errno=" << errno;
    if (wake >= 0) close(wake);
    if (tiedFd >= 0) close(tiedFd);
    for (int end : ends) {
      if (end >= 0) close(end);
    }
    return nullptr;
  }
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
  auto channel = std::make_shared<PageChannel>(ends[0], ackEnds[0], wake, tiedFd);
  AnswerQueue::Adopt(channel);
  auto reading = std::make_shared<Reading>();
  reading->channel = channel;
  reading->sinks = sinks;
  auto* start = new ReaderStart{reading, 0};
  if (const int error = platform::StartDetachedThread(&RunReader, start); error != 0) {
    delete start;
    LOG(ERROR) << "【OrvAdapter】 no channel for a web process: no reader thread, errno=" << error;
    AnswerQueue::Gone(channel);
    close(ends[1]);
    close(ackEnds[1]);
    return nullptr;
  }
  // Without the standby the reader runs no call itself.
  auto* standby = new ReaderStart{reading, 1};
  if (platform::StartDetachedThread(&RunReader, standby) == 0) {
    std::lock_guard<std::mutex> guard(reading->lock);
    reading->hasStandby = true;
  } else {
    delete standby;
  }
  *webEnd = ends[1];
  *webAckEnd = ackEnds[1];
  return channel;
}

bool ChannelOpen(const PageChannel& channel) { return !channel.gone; }

void CloseChannel(const PageChannel& channel) { channel.ShutDown(); }

}  // namespace Orv::Channel
