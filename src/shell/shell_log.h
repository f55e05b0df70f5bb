#pragma once
// The program log: one file per day, "logs/shell_<date>.log" under the program folder, shared
// by the main program and its plugins. Call StartLog once on the main thread at start, before other
// threads exist; EndLog at the browser process's normal end.

#include <optional>

#include "common/program_layout.h"

namespace shell {

// Points the log facility at today's file (or "debug.log" in the current folder when the
// folder "logs" is missing, or the program folder unknown), lets every severity through and
// writes the start banner. A missing "logs" is said once on stderr; it is never created.
void StartLog(const std::optional<common::ProgramLayout>& layout);
// Writes the end banner and closes the file; a later line opens it again.
void EndLog();

}  // namespace shell
