#include "scheme/media_read_service.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "channel/frame.h"
#include "common/recent_first.h"
#include "platform/logging.h"
#include "platform/thread_start.h"

namespace Orv::Scheme {
namespace {

using Channel::AppendMediaData;
using Channel::AppendMediaDataHead;
using Channel::DecimalField;
using Channel::Frame;
using Channel::FrameKind;
using Channel::FrameReader;
using Channel::kMediaChunkBytes;
using Channel::SendWhole;

// A player reads a few files (a video, its audio, a poster) many times over: the latest ones stay
// routed and open.
constexpr size_t kOpenFiles = 4;
constexpr size_t kReadBytes = size_t{64} << 10;

// One web process's media road as served here: its socket and the files its player has open.
struct ServedSocket {
  int fd = -1;
  std::shared_ptr<const SchemeSettings> settings;
  std::deque<std::pair<std::string, SchemeAnswer>> open;  // newest first; the road's thread's alone
  // Where each read's bytes go, sent from there after its frame's head: made once, never
  // zero-filled, reused by every read (one at a time).
  std::unique_ptr<char[]> piece{new char[kMediaChunkBytes]};
};

// An answer: its frame, or the head of its frame when `bytes` follow it.
struct Answered {
  std::string frame;
  std::string_view bytes;
};

// The road's thread.
SchemeAnswer& Opened(ServedSocket& served, std::string_view url) {
  using commonFunction::FindRecent;
  if (auto* known =
          FindRecent(served.open, [&](const auto& entry) { return entry.first == url; })) {
    return known->second;
  }
  const std::string source(url);
  return commonFunction::AddRecent(
             served.open,
             {source, Adapter::ClientSchemeHandler(served.settings).ProcessRequest(source)},
             kOpenFiles)
      .second;
}

// The road's thread: the answer to one read; its bytes are in the socket's piece.
Answered Answer(ServedSocket& served, const Frame& read) {
  Answered out;
  const std::optional<uint64_t> offset = DecimalField(read.fields[1]);
  const std::optional<uint64_t> length = DecimalField(read.fields[2]);
  if (!offset || !length) {
    AppendMediaData(out.frame, "malformed read", 0, {});
    return out;
  }
  SchemeAnswer& answer = Opened(served, read.fields[0]);
  if (!answer.found || !answer.body) {
    AppendMediaData(out.frame, "not found", 0, {});
    return out;
  }
  const uint64_t size = answer.body->Size();
  const uint64_t start = std::min(*offset, size);
  const auto count =
      static_cast<size_t>(std::min<uint64_t>({*length, kMediaChunkBytes, size - start}));
  if (answer.body->Read(start, count, served.piece.get()) < count) {
    // The source ended early or failed: the next read routes it again.
    served.open.pop_front();
    AppendMediaData(out.frame, "read failed", size, {});
    return out;
  }
  AppendMediaDataHead(out.frame, size, count);
  out.bytes = {served.piece.get(), count};
  return out;
}

// False when the road closed or carried something other than reads.
bool AnswerWhatArrived(ServedSocket& served, FrameReader& reader) {
  for (;;) {
    Frame frame;
    const FrameReader::Status status = reader.Next(frame);
    if (status == FrameReader::Status::kNeedMore) return true;
    if (status == FrameReader::Status::kBroken || frame.kind != FrameKind::kMediaRead) {
      LOG(ERROR) << "【MediaReads】 a web process sent a malformed media read; its road is closed";
      return false;
    }
    // Read here, not on the scheme worker: a player waits for each answer, and every hand-over
    // to another thread and back is a wake-up that a busy processor may delay by milliseconds.
    // The store reader guards itself, and a route's handler and body are used by this thread
    // alone.
    const Answered out = Answer(served, frame);
    if (!SendWhole(served.fd, out.frame, out.bytes)) return false;
  }
}

void* Serve(void* data) {
  std::unique_ptr<ServedSocket> served(static_cast<ServedSocket*>(data));
  FrameReader reader({FrameKind::kMediaRead});
  for (;;) {
    char* space = reader.Space(kReadBytes);
    const ssize_t n = recv(served->fd, space, reader.SpaceSize(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reader.Commit(static_cast<size_t>(n));
    if (!AnswerWhatArrived(*served, reader)) break;
  }
  close(served->fd);
  return nullptr;
}

}  // namespace

bool ServeMediaReads(int fd, std::shared_ptr<const SchemeSettings> settings) {
  // An answer is up to a chunk: the more of it the socket takes at once, the fewer times each
  // side waits for the other (the system caps what is asked).
  const int sendBuffer = static_cast<int>(2 * kMediaChunkBytes);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  auto* served = new ServedSocket{fd, std::move(settings), {}};
  if (const int error = platform::StartDetachedThread(&Serve, served); error != 0) {
    LOG(ERROR) << "【MediaReads】 no thread for a web process's media reads: errno=" << error;
    close(fd);
    delete served;
    return false;
  }
  return true;
}

}  // namespace Orv::Scheme
