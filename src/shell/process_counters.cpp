#include "shell/process_counters.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/live_counter.h"
#include "platform/logging.h"
#include "shell/startup_config.h"

namespace shell {
namespace {

enum Counter : int { kProcesses, kUpgradePrompts, kCounterCount };
// More processes than this never run: a machine has not that many windows of one program.
constexpr int kSlots = 256;

// Kept until the process ends.
platform::LiveCounters* g_counters = nullptr;
bool g_opened = false;

platform::LiveCounters* Counters() { return g_counters; }

int Value(Counter counter) { return Counters() ? Counters()->Value(counter) : 0; }
void Raise(Counter counter) {
  if (Counters()) Counters()->Raise(counter);
}
void Lower(Counter counter) {
  if (Counters()) Counters()->Lower(counter);
}

}  // namespace

void OpenProcessCounters(const std::optional<platform::ProgramLayout>& layout) {
  if (g_opened) return;
  g_opened = true;
  // Nothing when the program folder is unknown: the counters belong to the program in that folder.
  if (!layout) {
    LOG(ERROR) << "【shell::ProcessCounters】the program folder is unknown; processes are not "
                  "counted";
    return;
  }
  const std::string name = ShareMemoryName(layout->folder) + "-counters";
  g_counters = platform::LiveCounters::Open(name, kCounterCount, kSlots).release();
  if (!g_counters) {
    LOG(ERROR) << "【shell::ProcessCounters】" << name
               << " cannot be opened; processes are not counted: " << std::strerror(errno);
  }
}

int ProcessCount() { return Value(kProcesses); }
void RaiseProcessCount() { Raise(kProcesses); }
void LowerProcessCount() { Lower(kProcesses); }

int UpgradePromptCount() { return Value(kUpgradePrompts); }
void RaiseUpgradePromptCount() { Raise(kUpgradePrompts); }
void LowerUpgradePromptCount() { Lower(kUpgradePrompts); }

}  // namespace shell
