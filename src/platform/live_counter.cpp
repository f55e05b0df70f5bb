#include "platform/live_counter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/byte_lock.h"

namespace platform {

std::unique_ptr<LiveCounters> LiveCounters::Open(const std::string& name, int counters, int slots) {
  if (counters <= 0 || slots <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat info {};
  const off_t size = static_cast<off_t>(counters) * slots;
  if (!IsPrivateToUser(fd) || fstat(fd, &info) != 0 ||
      (info.st_size < size && ftruncate(fd, size) != 0)) {
    CloseKeepingErrno(fd);
    return nullptr;
  }
  return std::unique_ptr<LiveCounters>(new LiveCounters(fd, counters, slots));
}

LiveCounters::LiveCounters(int fd, int counters, int slots)
    : fd_(fd), slots_(slots), held_(static_cast<size_t>(counters)) {}

LiveCounters::~LiveCounters() { close(fd_); }

bool LiveCounters::SlotTakenByOther(int counter, int slot) const {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = static_cast<off_t>(counter) * slots_ + slot;
  probe.l_len = 1;
  // Our own open-file-description locks never conflict with us, so only others show here.
  return fcntl(fd_, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

int LiveCounters::Value(int counter) const {
  if (counter < 0 || counter >= static_cast<int>(held_.size())) return 0;
  int value = static_cast<int>(held_[counter].size());
  for (int slot = 0; slot < slots_; ++slot) {
    if (SlotTakenByOther(counter, slot)) ++value;
  }
  return value;
}

bool LiveCounters::Raise(int counter) {
  if (counter < 0 || counter >= static_cast<int>(held_.size())) return false;
  std::vector<int>& mine = held_[counter];
  for (int slot = 0; slot < slots_; ++slot) {
    if (std::find(mine.begin(), mine.end(), slot) != mine.end()) continue;
    if (LockByte(fd_, static_cast<off_t>(counter) * slots_ + slot, F_WRLCK, false)) {
      mine.push_back(slot);
      return true;
    }
  }
  return false;
}

bool LiveCounters::Lower(int counter) {
  if (counter < 0 || counter >= static_cast<int>(held_.size())) return false;
  std::vector<int>& mine = held_[counter];
  if (mine.empty()) return false;
  LockByte(fd_, static_cast<off_t>(counter) * slots_ + mine.back(), F_UNLCK, false);
  mine.pop_back();
  return true;
}

}  // namespace platform
