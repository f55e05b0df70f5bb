#pragma once
// Writing a whole buffer to a file descriptor, across short writes and interruptions.
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace platform {

// Writes `size` bytes of `data` to `fd`, stopping silently at the first error. Async-signal-safe.
inline void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace platform
