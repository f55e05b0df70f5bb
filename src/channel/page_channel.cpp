#include "channel/page_channel.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>

#include "platform/logging.h"
#include "platform/thread_start.h"

namespace Orv::Channel {
namespace {

constexpr const char* kLogSource = "OrvAdapter.cpp";
constexpr size_t kReadBytes = size_t{256} << 10;
// The program's end buffers this much, so a flood needs few wake-ups of either side.
constexpr int kSendBufferBytes = 4 << 20;
// As long as the work pool's resident workers watch theirs (platform/work_pool.h).
constexpr auto kWatchAfterRequests = std::chrono::microseconds(150);

// Requests and cookies come on the channel's main socket (`sinks` set), acknowledgements on its
// second one.
bool HandleFrame(const std::shared_ptr<PageChannel>& channel, const Frame& frame,
                 const ChannelSinks* sinks) {
  if (!sinks) {
    if (frame.kind != FrameKind::kAck) return false;
    AnswerQueue::Acknowledge(channel, frame.ackAnswers, frame.ackBytes);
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
  AnswerQueue::BecomeReader();
  FrameReader requests({FrameKind::kRequest, FrameKind::kCookie});
  FrameReader acks({FrameKind::kAck});
  pollfd watched[3] = {
      {channel->fd(), POLLIN, 0}, {channel->ackFd(), POLLIN, 0}, {channel->wakeFd(), POLLIN, 0}};
  // After requests the reader watches its sockets a while before it sleeps, yielding the
  // processor meanwhile: a page that asks again as soon as it has its answer finds it awake.
  auto watchUntil = std::chrono::steady_clock::time_point{};
  for (;;) {
    // A paused socket still reports its end (POLLHUP).
    watched[0].events = AnswerQueue::MayRead(channel) ? POLLIN : 0;
    const bool watching = std::chrono::steady_clock::now() < watchUntil;
    const int ready = poll(watched, 3, watching ? 0 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      sched_yield();
      continue;
    }
    if (watched[0].revents & POLLIN)
      watchUntil = std::chrono::steady_clock::now() + kWatchAfterRequests;
    if (watched[2].revents & POLLIN) {
      uint64_t count = 0;
      (void)!read(channel->wakeFd(), &count, sizeof count);
      AnswerQueue::Flush(channel);
    }
    if (watched[1].revents != 0 && !ReadFrames(channel, channel->ackFd(), acks, nullptr)) break;
    // The queue may have filled while this thread waited.
    const bool ended = (watched[0].revents & (POLLHUP | POLLERR)) != 0;
    if (watched[0].revents != 0 && (ended || AnswerQueue::MayRead(channel)) &&
        !ReadFrames(channel, channel->fd(), requests, &sinks)) {
      break;
    }
  }
  AnswerQueue::Gone(channel);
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
  auto* start = new ReaderStart{channel, sinks};
  if (const int error = platform::StartDetachedThread(&RunReader, start); error != 0) {
    delete start;
    LOG(ERROR) << "【OrvAdapter】 no channel for a web process: no reader thread, errno=" << error;
    AnswerQueue::Gone(channel);
    close(ends[1]);
    close(ackEnds[1]);
    return nullptr;
  }
  *webEnd = ends[1];
  *webAckEnd = ackEnds[1];
  return channel;
}

bool ChannelOpen(const PageChannel& channel) { return !channel.gone; }

void CloseChannel(const PageChannel& channel) { channel.ShutDown(); }

}  // namespace Orv::Channel
