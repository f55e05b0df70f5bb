#include "shell/process_counters.h"

#include <optional>
#include <string>

#include "platform/live_counter.h"
#include "platform/logging.h"
#include "platform/program_folder.h"
#include "shell/startup_config.h"

namespace shell {
namespace {

enum Counter : int { kProcesses, kUpgradePrompts, kCounterCount };
// More processes than this never run: a machine has not that many windows of one program.
constexpr int kSlots = 256;

// Nothing when the program folder is unknown: the counters belong to the program in that folder.
platform::LiveCounters* OpenCounters() {
  const std::optional<std::string> folder = platform::ExecutableFolder();
  if (!folder) {
    LOG(ERROR) << "【shell::ProcessCounters】the program folder is unknown; processes are not "
                  "counted";
    return nullptr;
  }
  return platform::LiveCounters::Open(ShareMemoryName(*folder) + "-counters", kCounterCount, kSlots)
      .release();
}

platform::LiveCounters* Counters() {
  static platform::LiveCounters* counters = OpenCounters();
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
