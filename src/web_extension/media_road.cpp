#include "web_extension/media_road.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "channel/frame.h"

namespace Orv::WebProcess {
namespace {

using Channel::Frame;
using Channel::FrameKind;
using Channel::FrameReader;

// The channel is asked for when the process's first page is made; a player that starts sooner
// waits this long for it at most.
constexpr auto kRoadWait = std::chrono::seconds(30);
// An answer is up to a chunk: it is taken in as large pieces as the socket holds.
constexpr size_t kReadBytes = size_t{1} << 20;

// This process's end of its media road, shared by the streaming threads.
struct MediaSocket {
  std::mutex lock;  // one read at a time, from asking to the end of its answer
  std::condition_variable attached;
  int fd = -1;
  FrameReader reader{FrameKind::kMediaData};
};

MediaSocket& TheSocket() {
  static auto* media = new MediaSocket;  // streaming threads may outlive everything else
  return *media;
}

// The next frame of the road; false when it closed or broke.
bool NextFrame(MediaSocket& media, Frame& frame) {
  for (;;) {
    const FrameReader::Status status = media.reader.Next(frame);
    if (status == FrameReader::Status::kFrame) return true;
    if (status == FrameReader::Status::kBroken) return false;
    char* space = media.reader.Space(kReadBytes);
    const ssize_t n = recv(media.fd, space, media.reader.SpaceSize(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    media.reader.Commit(static_cast<size_t>(n));
  }
}

void CloseLocked(MediaSocket& media) {
  if (media.fd >= 0) close(media.fd);
  media.fd = -1;
  media.reader = FrameReader({FrameKind::kMediaData});
}

}  // namespace

void AttachMediaRoad(int fd) {
  MediaSocket& media = TheSocket();
  // Reads block on the socket, so it must not be non-blocking.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  {
    std::lock_guard<std::mutex> guard(media.lock);
    CloseLocked(media);
    media.fd = fd;
  }
  media.attached.notify_all();
}

namespace {

// With the road held and attached: asks for a piece; false (the road closed) when it cannot.
bool AskHeld(MediaSocket& media, const std::string& url, uint64_t offset, uint64_t length) {
  std::string ask;
  Channel::AppendMediaRead(ask, url, offset, length);
  if (Channel::SendWhole(media.fd, ask)) return true;
  CloseLocked(media);
  return false;
}

// With the road held: the answer to the oldest read asked.
std::optional<MediaPiece> AnswerHeld(MediaSocket& media, std::string* failure) {
  Frame frame;
  if (media.fd < 0 || !NextFrame(media, frame) || frame.kind != FrameKind::kMediaData) {
    CloseLocked(media);
    *failure = "the program closed the media road";
    return std::nullopt;
  }
  const std::optional<uint64_t> size = Channel::DecimalField(frame.fields[1]);
  if (!frame.fields[0].empty() || !size) {
    *failure = frame.fields[0].empty() ? "malformed answer" : std::string(frame.fields[0]);
    return std::nullopt;
  }
  return MediaPiece{*size, std::string(frame.fields[2])};
}

// Holds the road once it is attached; false when it did not come (`failure` says so) or the URL
// cannot be asked for.
bool HoldRoad(std::unique_lock<std::mutex>& guard, const std::string& url, std::string* failure) {
  // The program takes no longer URL; asking would cost the road.
  if (url.size() > Channel::kMaxUrlBytes) {
    *failure = "the URL is too long";
    return false;
  }
  MediaSocket& media = TheSocket();
  if (!media.attached.wait_for(guard, kRoadWait, [&] { return media.fd >= 0; })) {
    *failure = "no media road to the program";
    return false;
  }
  return true;
}

}  // namespace

std::optional<MediaPiece> ReadMedia(const std::string& url, uint64_t offset, uint64_t length,
                                    std::string* failure) {
  MediaSocket& media = TheSocket();
  std::unique_lock<std::mutex> guard(media.lock);
  if (!HoldRoad(guard, url, failure)) return std::nullopt;
  if (!AskHeld(media, url, offset, length)) {
    *failure = "the program closed the media road";
    return std::nullopt;
  }
  return AnswerHeld(media, failure);
}

PiecesAhead ReadMediaAhead(std::string url, std::vector<MediaSpan> spans) {
  PiecesAhead ahead;
  auto promises =
      std::make_shared<std::vector<std::promise<std::optional<MediaPiece>>>>(spans.size());
  for (auto& promise : *promises) ahead.pieces.push_back(promise.get_future());
  auto asked = std::make_shared<std::promise<void>>();
  std::future<void> askedAll = asked->get_future();
  ahead.reading = std::async(
      std::launch::async, [url = std::move(url), spans = std::move(spans), promises, asked] {
        MediaSocket& media = TheSocket();
        std::unique_lock<std::mutex> guard(media.lock);
        std::string failure;
        // All are asked at once: the program reads the next while this end takes in the last.
        size_t count = 0;
        if (HoldRoad(guard, url, &failure)) {
          while (count < spans.size() &&
                 AskHeld(media, url, spans[count].offset, spans[count].length)) {
            ++count;
          }
        }
        asked->set_value();
        for (size_t i = 0; i < promises->size(); ++i) {
          (*promises)[i].set_value(i < count ? AnswerHeld(media, &failure) : std::nullopt);
        }
      });
  askedAll.wait();
  return ahead;
}

}  // namespace Orv::WebProcess
