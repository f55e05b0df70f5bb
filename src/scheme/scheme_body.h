#pragma once
// Where the bytes of an "orva" answer come from: memory, a package store or a local file. A body
// is read piece by piece at any offset, so a range or a media stream touches only what it needs.
// A body is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Orv::Scheme {

class SchemeBody {
 public:
  virtual ~SchemeBody() = default;
  virtual uint64_t Size() const = 0;
  // Copies bytes [offset, offset + count) into `out`; returns how many were copied, fewer when
  // the source ends early or fails.
  virtual size_t Read(uint64_t offset, size_t count, char* out) = 0;
};

std::unique_ptr<SchemeBody> MemoryBody(std::string bytes);

// A file of `size` bytes in a store, read with `key`.
std::unique_ptr<SchemeBody> StoreBody(std::string key, std::string store, std::string name,
                                      uint32_t size);

// A regular local file; anything else (missing, a folder, a device, a pipe, unreadable) is an
// empty body.
std::unique_ptr<SchemeBody> LocalFileBody(const std::string& path);

}  // namespace Orv::Scheme
