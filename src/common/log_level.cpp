/*
 * Reads the trace variable on each call; any value but exactly "1", such as "true" or "01", or an
 * unset variable, gives INFO.
 */
#include "common/log_level.h"

#include <cstdlib>
#include <cstring>

#include "platform/logging.h"

namespace common {

int ProgramLogSeverity() {
  const char* trace = std::getenv(kTraceVariable);
  return trace != nullptr && std::strcmp(trace, "1") == 0 ? platform::logging::LOG_TRACE
                                                          : platform::logging::LOG_INFO;
}

}  // namespace common
