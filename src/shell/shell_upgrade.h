#pragma once
// Two start-up duties of the main program, run on the main thread after the process has been
// counted and before the browser engine starts or any window exists.
#include <optional>
#include <string>

#include "common/program_layout.h"

namespace shell {

// In the browser process, with AutoUpgrade "0" and no other process of the program counted (a
// count that is unknown counts as another process):
// asks the checker upgrade/Refitter whether an update is due and, when it is (and the user
// agrees where asked), starts the client upgrade/Nubro. 1 when the client was started and the
// program must end now (exit code 0); 0 to go on with the start.
int upgrade(const std::optional<common::ProgramLayout>& layout);

// With ClearTemp "1" and no other process of the program counted (an unknown count counts as
// another): removes the folder "temp" of the program folder with everything in it. A link is
// removed itself, never followed. Nothing without the program folder (never a "temp" of the
// current folder).
void ClearTemp(const std::optional<common::ProgramLayout>& layout);

}  // namespace shell

namespace shellupgrade {

// Runs the program at `path` (no arguments; this process's environment and folder) and waits
// for it to end, without a time limit. Its exit code, 128 + the signal number when a signal
// ended it, 0 when it could not be started or waited for.
int WinExecAndWait32_Process(const std::string& path);

}  // namespace shellupgrade
