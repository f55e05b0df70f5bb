#pragma once
// The web process's own timing of its turns of delivering answers (reading the channel and
// running the page callbacks, in one main-loop turn). The extension hangs it on its
// WebKitWebExtension object under kDeliveryTurnsKey, so a benchmark module loaded into the same
// process can read and reset it; pages never see it. Web process main thread only.
#include <cstdint>

namespace Orv::WebProcess {

inline constexpr char kDeliveryTurnsKey[] = "orv-delivery-turns";

struct DeliveryTurns {
  int64_t longestMicros = 0;     // the longest turn, by the clock
  int64_t longestCpuMicros = 0;  // the most processor time one turn took (the clock's figure
                                 // holds time the process was not running)
  uint64_t turns = 0;            // turns that delivered at least one answer
};

}  // namespace Orv::WebProcess
