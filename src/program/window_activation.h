#pragma once
// A later start of the program brings the running instance's window to the front: the first
// instance listens on a socket private to the user ($XDG_RUNTIME_DIR), named after the program
// folder; a connection to it restores and raises the main window. Main thread only.

#include <optional>

#include "platform/program_layout.h"

namespace shell {

// Starts listening (once a main window exists). A socket left by an instance that died is
// replaced; one that still answers is left to its owner.
void ListenForActivation(const std::optional<platform::ProgramLayout>& layout);
// Asks the running instance to show its window; false when none answered.
bool ActivateRunningInstance(const std::optional<platform::ProgramLayout>& layout);

}  // namespace shell
