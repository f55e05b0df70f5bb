/*
 * Keeps counters whose units are exclusive open-file-description locks on single bytes of a
 * HeldFile: slot s of counter c is byte c * slots + s. Open attaches the file and ends the attach
 * at once. Raise and Lower lock and unlock slot bytes, and held_ records which slots this process
 * owns. Value adds those to the slots that probing finds held by other processes. BeginStep and
 * EndStep lock one byte past the HeldFile's two.
 */
#include "platform/live_counter.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/byte_lock.h"

namespace platform {

// The slots take the first counters * slots bytes; the holding's two bytes and the step byte
// follow (locks need no file content).
std::unique_ptr<LiveCounters> LiveCounters::Open(const std::string& path, int counters, int slots) {
  if (counters <= 0 || slots <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  // The HeldFile's attach and holder bytes follow the slots: with 3 counters of 4 slots, slots are
  // bytes 0..11, attach is 12, holder is 13, and StepByte gives 14.
  std::unique_ptr<HeldFile> file = HeldFile::Attach(path, static_cast<off_t>(counters) * slots);
  if (!file) return nullptr;
  file->EndAttach();
  return std::unique_ptr<LiveCounters>(new LiveCounters(std::move(file), counters, slots));
}

LiveCounters::LiveCounters(std::unique_ptr<HeldFile> file, int counters, int slots)
    : file_(std::move(file)),
      fd_(file_->fd()),
      slots_(slots),
      held_(static_cast<size_t>(counters)) {}

LiveCounters::~LiveCounters() = default;

off_t LiveCounters::StepByte() const { return static_cast<off_t>(held_.size()) * slots_ + 2; }

void LiveCounters::BeginStep() { LockByte(fd_, StepByte(), F_WRLCK, true); }
void LiveCounters::EndStep() { LockByte(fd_, StepByte(), F_UNLCK, false); }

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
    // A slot byte this process fails to lock is skipped, and the next slot is tried.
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
  // The most recently raised slot is the one released.
  LockByte(fd_, static_cast<off_t>(counter) * slots_ + mine.back(), F_UNLCK, false);
  mine.pop_back();
  return true;
}

}  // namespace platform
