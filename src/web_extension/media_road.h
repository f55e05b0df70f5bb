#pragma once
// The web process's end of its media road to the program (channel/frame.h): the media
// source element's streaming threads read pieces of "orva" media through it, one read at a time,
// each waiting for its answer. The road comes with the bridge's channel; a read made before it
// arrives waits for it. Thread-safe.
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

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

// Where a piece begins in a file, and how many bytes it is at most.
struct MediaSpan {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Pieces of `url`, one for each of `spans`, read while the caller goes on: all are asked for
// (reads asked after them wait for their answers) when this returns. A piece is empty, without a
// reason, when it could not be read.
struct PiecesAhead {
  std::vector<std::future<std::optional<MediaPiece>>> pieces;  // in the order of `spans`
  std::future<void> reading;                                   // ready once all are in
};
PiecesAhead ReadMediaAhead(std::string url, std::vector<MediaSpan> spans);

}  // namespace Orv::WebProcess
