#include "shell/process_counters.h"

#include <memory>
#include <optional>
#include <string>

#include "platform/held_file.h"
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
std::unique_ptr<platform::LiveCounters> OpenCounters() {
  const std::optional<std::string> folder = platform::ExecutableFolder();
  if (!folder) {
    LOG(ERROR) << "【shell::ProcessCounters】the program folder is unknown; processes are not "
                  "counted";
    return nullptr;
  }
  const std::string runtime = platform::PrivateRuntimeFolder();
  const std::string path = runtime + ShareMemoryName(*folder) + "-counters";
  std::unique_ptr<platform::LiveCounters> counters =
      runtime.empty() ? nullptr : platform::LiveCounters::Open(path, kCounterCount, kSlots);
  if (!counters) {
    LOG(ERROR) << "【shell::ProcessCounters】cannot open the process counters \"" << path
               << "\"; processes are not counted";
  }
  return counters;
}

// Kept until the process ends, when the last process of the program removes the file.
platform::LiveCounters* Counters() {
  static const std::unique_ptr<platform::LiveCounters> counters = OpenCounters();
  return counters.get();
}

int Value(Counter counter) { return Counters() ? Counters()->Value(counter) : 0; }
void Raise(Counter counter) {
  if (Counters()) Counters()->Raise(counter);
}
void Lower(Counter counter) {
  if (Counters()) Counters()->Lower(counter);
}

}  // namespace

bool ProcessCountKnown() { return Counters() != nullptr; }

int ProcessCount() { return Value(kProcesses); }
void RaiseProcessCount() { Raise(kProcesses); }
void LowerProcessCount() { Lower(kProcesses); }

int UpgradePromptCount() { return Value(kUpgradePrompts); }
void RaiseUpgradePromptCount() { Raise(kUpgradePrompts); }
void LowerUpgradePromptCount() { Lower(kUpgradePrompts); }

void BeginStartStep() {
  if (Counters()) Counters()->BeginStep();
}
void EndStartStep() {
  if (Counters()) Counters()->EndStep();
}

}  // namespace shell
