#include "shell/process_counters.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/held_file.h"
#include "platform/live_counter.h"
#include "platform/logging.h"
#include "shell/startup_config.h"

namespace shell {
namespace {

enum Counter : int { kProcesses, kUpgradePrompts, kCounterCount };
// More processes than this never run: a machine has not that many windows of one program.
constexpr int kSlots = 256;

// Kept until the process ends, when the last process of the program removes the file.
std::unique_ptr<platform::LiveCounters>& TheCounters() {
  static std::unique_ptr<platform::LiveCounters> counters;
  return counters;
}
bool g_opened = false;

platform::LiveCounters* Counters() { return TheCounters().get(); }

int Value(Counter counter) { return Counters() ? Counters()->Value(counter) : 0; }
void Raise(Counter counter) {
  if (Counters()) Counters()->Raise(counter);
}
void Lower(Counter counter) {
  if (Counters()) Counters()->Lower(counter);
}

}  // namespace

void OpenProcessCounters(const std::optional<common::ProgramLayout>& layout) {
  if (g_opened) return;
  g_opened = true;
  // Nothing when the program folder is unknown: the counters belong to the program in that folder.
  if (!layout) {
    LOG(ERROR) << "【shell::ProcessCounters】the program folder is unknown; processes are not "
                  "counted";
    return;
  }
  std::string whyNone;
  const std::string runtime = RuntimeFolder(&whyNone);
  if (runtime.empty()) {
    LOG(ERROR) << "【shell::ProcessCounters】no runtime folder private to the user (" << whyNone
               << "); processes are not counted, so a second start opens a second window";
    return;
  }
  const std::string path = runtime + ShareMemoryName(layout->folder) + "-counters";
  TheCounters() = platform::LiveCounters::Open(path, kCounterCount, kSlots);
  if (!Counters()) {
    LOG(ERROR) << "【shell::ProcessCounters】" << path
               << " cannot be opened; processes are not counted: " << std::strerror(errno);
  }
}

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
