#include "shell/process_counters.h"

#include "platform/live_counter.h"
#include "platform/program_folder.h"
#include "shell/startup_config.h"

namespace shell {
namespace {

enum Counter : int { kProcesses, kUpgradePrompts, kCounterCount };
// More processes than this never run: a machine has not that many windows of one program.
constexpr int kSlots = 256;

platform::LiveCounters* Counters() {
  static platform::LiveCounters* counters =
      platform::LiveCounters::Open(ShareMemoryName(platform::ExecutableFolder()) + "-counters",
                                   kCounterCount, kSlots)
          .release();
  return counters;
}

int Value(Counter counter) { return Counters() ? Counters()->Value(counter) : 0; }
void Raise(Counter counter) {
  if (Counters()) Counters()->Raise(counter);
}
void Lower(Counter counter) {
  if (Counters()) Counters()->Lower(counter);
}

}  // namespace

int ProcessCount() { return Value(kProcesses); }
void RaiseProcessCount() { Raise(kProcesses); }
void LowerProcessCount() { Lower(kProcesses); }

int UpgradePromptCount() { return Value(kUpgradePrompts); }
void RaiseUpgradePromptCount() { Raise(kUpgradePrompts); }
void LowerUpgradePromptCount() { Lower(kUpgradePrompts); }

}  // namespace shell
