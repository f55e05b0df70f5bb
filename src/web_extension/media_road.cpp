#include "web_extension/media_road.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "protocol/channel_frame.h"

namespace Orv::WebProcess {
namespace {

using Adapter::Frame;
using Adapter::FrameKind;
using Adapter::FrameReader;

// The channel is asked for when the process's first page is made; a player that starts sooner
// waits this long for it at most.
constexpr auto kRoadWait = std::chrono::seconds(30);
// An answer is up to a chunk: it is taken in as large pieces as the socket holds.
constexpr size_t kReadBytes = size_t{1} << 20;

struct Road {
  std::mutex lock;  // one read at a time, from asking to the end of its answer
  std::condition_variable attached;
  int fd = -1;
  FrameReader reader;
};

Road& TheRoad() {
  static auto* road = new Road;  // streaming threads may outlive everything else
  return *road;
}

// The next frame of the road; false when it closed or broke.
bool NextFrame(Road& road, Frame& frame) {
  for (;;) {
    const FrameReader::Status status = road.reader.Next(frame);
    if (status == FrameReader::Status::kFrame) return true;
    if (status == FrameReader::Status::kBroken) return false;
    char* space = road.reader.Space(kReadBytes);
    const ssize_t n = recv(road.fd, space, road.reader.SpaceSize(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    road.reader.Commit(static_cast<size_t>(n));
  }
}

void CloseLocked(Road& road) {
  if (road.fd >= 0) close(road.fd);
  road.fd = -1;
  road.reader = FrameReader();
}

}  // namespace

void AttachMediaRoad(int fd) {
  Road& road = TheRoad();
  // Reads block on the socket, so it must not be non-blocking.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  {
    std::lock_guard<std::mutex> guard(road.lock);
    CloseLocked(road);
    road.fd = fd;
  }
  road.attached.notify_all();
}

std::optional<MediaPiece> ReadMedia(const std::string& url, uint64_t offset, uint64_t length,
                                    std::string* failure) {
  Road& road = TheRoad();
  std::unique_lock<std::mutex> guard(road.lock);
  if (!road.attached.wait_for(guard, kRoadWait, [&] { return road.fd >= 0; })) {
    *failure = "no media road to the program";
    return std::nullopt;
  }
  std::string ask;
  Adapter::AppendMediaRead(ask, url, offset, length);
  Frame frame;
  if (!Adapter::SendWhole(road.fd, ask) || !NextFrame(road, frame) ||
      frame.kind != FrameKind::kMediaData) {
    CloseLocked(road);
    *failure = "the program closed the media road";
    return std::nullopt;
  }
  const std::optional<uint64_t> size = Adapter::DecimalField(frame.fields[1]);
  if (!frame.fields[0].empty() || !size) {
    *failure = frame.fields[0].empty() ? "malformed answer" : std::string(frame.fields[0]);
    return std::nullopt;
  }
  return MediaPiece{*size, std::string(frame.fields[2])};
}

}  // namespace Orv::WebProcess
