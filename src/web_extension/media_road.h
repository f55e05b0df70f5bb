#pragma once
// The web process's end of its media road to the program (channel/frame.h): the media
// source element's streaming threads read pieces of "orva" media through it, one read at a time,
// each waiting for its answer. The road comes with the bridge's channel; a read made before it
// arrives waits for it. Thread-safe.
#include <cstdint>
#include <future>
#include <optional>
#include <string>

namespace Orv::WebProcess {

struct MediaPiece {
  uint64_t fileSize = 0;
  std::string bytes;  // at most channel/frame.h's kMediaChunkBytes
};

// Main thread: takes over `fd`, the process's end of a new road (an earlier one is closed).
void AttachMediaRoad(int fd);

// Up to `length` bytes of `url` from `offset` on (none past the end). Nothing, with `failure`
// set, when the file cannot be read or there is no road.
std::optional<MediaPiece> ReadMedia(const std::string& url, uint64_t offset, uint64_t length,
                                    std::string* failure);

// The same read made while the caller goes on: it has been asked (the road is the read's until
// its answer is in, so reads asked after it wait for it) when this returns. The piece is empty,
// without a reason, when it could not be read.
std::future<std::optional<MediaPiece>> ReadMediaAhead(std::string url, uint64_t offset,
                                                      uint64_t length);

}  // namespace Orv::WebProcess
