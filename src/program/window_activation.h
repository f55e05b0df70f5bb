#pragma once
// A later start of the program brings the running instance's window to the front: the first
// instance listens on a socket in the user's private runtime folder, named after the program
// folder. A connection that sends "activate" (with the starting process's startup
// notification id or activation token) restores and raises the main window; one that sends
// nothing only learns that an instance runs. Main thread only.

#include <optional>

#include "common/program_layout.h"

namespace shell {

// Binds the socket at once, so that a start that comes later can connect even before this
// instance has a window; connections wait until ServeActivations. A socket left by an instance
// that died is replaced; one that still answers is left to its owner.
void ClaimActivationSocket(const std::optional<common::ProgramLayout>& layout);
// Starts answering the waiting and later connections (once a main window exists).
void ServeActivations();
// Removes the socket this instance claimed (at its end, inside the start step).
void ReleaseActivationSocket();
// Asks the running instance to show its window; false when none answered.
bool ActivateRunningInstance(const std::optional<common::ProgramLayout>& layout);

}  // namespace shell
