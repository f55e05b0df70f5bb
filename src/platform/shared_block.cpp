#include "platform/shared_block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/byte_lock.h"

namespace platform {
namespace {

constexpr off_t kAttachByte = 0;
constexpr off_t kHolderByte = 1;

}  // namespace

std::unique_ptr<SharedBlock> SharedBlock::Attach(const std::string& name, size_t size,
                                                 const Initializer& initialize) {
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (!IsPrivateToUser(fd) || !LockByte(fd, kAttachByte, F_WRLCK, true)) {
    CloseKeepingErrno(fd);
    return nullptr;
  }
  const bool alone = LockByte(fd, kHolderByte, F_WRLCK, false);
  // Converting our own lock is atomic, and nobody else can lock while we hold the attach byte.
  bool ok = LockByte(fd, kHolderByte, F_RDLCK, true);
  if (ok && alone) {
    // Drop whatever a crashed holder left and start from zeroes.
    ok = ftruncate(fd, 0) == 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
  } else if (ok) {
    struct stat info {};
    ok = fstat(fd, &info) == 0 && static_cast<size_t>(info.st_size) >= size;
  }
  void* mapped = ok ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (mapped == MAP_FAILED) {
    CloseKeepingErrno(fd);  // drops both locks
    return nullptr;
  }
  char* data = static_cast<char*>(mapped);
  if (alone && initialize) initialize(data, size);
  LockByte(fd, kAttachByte, F_UNLCK, false);
  return std::unique_ptr<SharedBlock>(new SharedBlock(fd, data, size, alone));
}

SharedBlock::~SharedBlock() {
  munmap(data_, size_);
  close(fd_);
}

}  // namespace platform
