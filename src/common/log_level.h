#pragma once
// The program's minimum log severity, the same in every process of it: INFO, or TRACE (the
// bridge's and the scheme's per-request lines too) when the environment variable
// MAROVANE_LOG_TRACE is "1". Web processes inherit the program's environment.

namespace common {

inline constexpr char kTraceVariable[] = "MAROVANE_LOG_TRACE";

int ProgramLogSeverity();

}  // namespace common
