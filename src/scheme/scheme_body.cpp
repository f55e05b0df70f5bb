/*
 * Implements the three SchemeBody sources returned by the factory functions at the end: a string
 * held in memory, a named file in a store read through FileManager, and a regular local file read
 * with pread. Each Read clamps the request to the body's size and returns the number of bytes
 * actually copied, which is zero at or past the end. Callers detect a short or failing source by
 * comparing that number with what they asked for.
 */
#include "scheme/scheme_body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "packages/file_manager.h"

namespace Orv::Scheme {
namespace {

class Memory final : public SchemeBody {
 public:
  explicit Memory(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  size_t Read(uint64_t offset, size_t count, char* out) override {
    if (offset >= bytes_.size()) return 0;
    // A 10-byte string read at offset 8 for 5 bytes copies 2 bytes.
    const size_t n = std::min<uint64_t>(count, bytes_.size() - offset);
    memcpy(out, bytes_.data() + offset, n);
    return n;
  }

 private:
  std::string bytes_;
};

class Store final : public SchemeBody {
 public:
  Store(std::string key, std::string store, std::string name, uint32_t size)
      : key_(std::move(key)), store_(std::move(store)), name_(std::move(name)), size_(size) {}
  uint64_t Size() const override { return size_; }
  size_t Read(uint64_t offset, size_t count, char* out) override {
    if (offset >= size_) return 0;
    // size_ is 32-bit, so n fits in uint32_t, and offset, being below size_, survives the 32-bit
    // cast below.
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, size_ - offset));
    FileManager* manager = FileManager::GetInstance();
    // A small file read whole goes through the reader's cache: one query, and a page's file
    // asked for again is not read again.
    if (offset == 0 && n == size_ && size_ <= FileManager::kBlockSize / 2) {
      char* whole = nullptr;
      const int copied =
          manager->ReadFileContent(key_.c_str(), store_.c_str(), name_.c_str(), n, whole);
      // The reader's buffer is owned here and freed whatever ReadFileContent returned.
      const std::unique_ptr<char[]> owned(whole);
      if (copied > 0) memcpy(out, whole, static_cast<size_t>(copied));
      // A negative result from the manager becomes zero bytes copied.
      return static_cast<size_t>(std::max(copied, 0));
    }
    const int copied = manager->ReadFileRange(key_.c_str(), store_.c_str(), name_.c_str(),
                                              static_cast<uint32_t>(offset), n, out);
    // The range read writes straight into out; a negative result again counts as zero bytes.
    return static_cast<size_t>(std::max(copied, 0));
  }

 private:
  std::string key_;
  std::string store_;
  std::string name_;
  uint32_t size_;
};

class LocalFile final : public SchemeBody {
 public:
  explicit LocalFile(const std::string& path) {
    // Non-blocking, so a FIFO cannot stall the open; only regular files are kept.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    if (fd_ >= 0 && (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) {
      close(fd_);
      fd_ = -1;
    }
    // On any failure fd_ stays -1 and size_ stays 0, so Size() is 0 and Read copies nothing.
    size_ = fd_ >= 0 ? static_cast<uint64_t>(info.st_size) : 0;
  }
  ~LocalFile() override {
    if (fd_ >= 0) close(fd_);
  }
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  uint64_t Size() const override { return size_; }
  size_t Read(uint64_t offset, size_t count, char* out) override {
    size_t copied = 0;
    // pread may return fewer bytes than asked, so the loop continues until count is reached or the
    // file size is reached. EINTR retries, and an end of file or an error stops with what has been
    // copied so far.
    while (fd_ >= 0 && copied < count && offset + copied < size_) {
      const ssize_t n =
          pread(fd_, out + copied, count - copied, static_cast<off_t>(offset + copied));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      copied += static_cast<size_t>(n);
    }
    return copied;
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace

std::unique_ptr<SchemeBody> MemoryBody(std::string bytes) {
  return std::make_unique<Memory>(std::move(bytes));
}

std::unique_ptr<SchemeBody> StoreBody(std::string key, std::string store, std::string name,
                                      uint32_t size) {
  return std::make_unique<Store>(std::move(key), std::move(store), std::move(name), size);
}

std::unique_ptr<SchemeBody> LocalFileBody(const std::string& path) {
  return std::make_unique<LocalFile>(path);
}

}  // namespace Orv::Scheme
