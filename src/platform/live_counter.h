#pragma once
// Counters shared by the running processes of one program that can never stay raised by a
// process that died: each unit of a counter is a byte-range lock that one process holds on a
// file of the user's private runtime folder (platform::HeldFile: the last holder removes it),
// and the kernel drops a dead process's locks. A counter's value is the number of its slots
// held by any process.
//
// Raising and testing are separate steps, as with a plain shared integer: two processes that
// start at the same moment may both see the same value, unless they do both inside
// BeginStep/EndStep, which only one process at a time gets.
//
// Thread-safety: one object per process, used from the main thread.
#include <memory>
#include <string>
#include <vector>

#include "platform/held_file.h"

namespace platform {

class LiveCounters {
 public:
  // `path` names the file; `counters` counters of at most `slots` units each. Nothing when it
  // cannot be opened or is not the user's own (EPERM), with errno saying why.
  static std::unique_ptr<LiveCounters> Open(const std::string& path, int counters, int slots);
  ~LiveCounters();
  LiveCounters(const LiveCounters&) = delete;
  LiveCounters& operator=(const LiveCounters&) = delete;

  // Units of `counter` held by all processes, this one included.
  int Value(int counter) const;
  // Takes one more unit of `counter` for this process; false when every slot is taken.
  bool Raise(int counter);
  // Gives back one unit this process holds; false when it holds none.
  bool Lower(int counter);

  // Waits until no other process is between BeginStep and EndStep, and keeps others out until
  // EndStep.
  void BeginStep();
  void EndStep();

 private:
  LiveCounters(std::unique_ptr<HeldFile> file, int counters, int slots);
  bool SlotTakenByOther(int counter, int slot) const;
  off_t StepByte() const;

  std::unique_ptr<HeldFile> file_;
  int fd_;
  int slots_;
  std::vector<std::vector<int>> held_;  // per counter: the slots this process holds
};

}  // namespace platform
