/*
 * Maps a HeldFile shared as a block of `size` bytes. A process that finds itself alone truncates
 * the file to nothing and back to `size`, so every byte reads as zero, then runs the initializer;
 * any other process only checks that the file is long enough. EndAttach comes after mapping and
 * initialising, and any failure before it returns null.
 */
#include "platform/shared_block.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::unique_ptr<SharedBlock> SharedBlock::Attach(const std::string& path, size_t size,
                                                 const Initializer& initialize) {
  std::unique_ptr<HeldFile> file = HeldFile::Attach(path, 0);
  if (!file) return nullptr;
  const int fd = file->fd();
  bool ok;
  if (file->alone()) {
    // Drop whatever a crashed holder left and start from zeroes.
    ok = ftruncate(fd, 0) == 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
  } else {
    struct stat info {};
    ok = fstat(fd, &info) == 0 && static_cast<size_t>(info.st_size) >= size;
  }
  void* mapped = ok ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (mapped == MAP_FAILED) return nullptr;
  char* data = static_cast<char*>(mapped);
  if (file->alone() && initialize) initialize(data, size);
  file->EndAttach();
  return std::unique_ptr<SharedBlock>(new SharedBlock(std::move(file), data, size));
}

SharedBlock::~SharedBlock() { munmap(data_, size_); }

}  // namespace platform
