#pragma once
// The two counters every process of the program (one user, one program folder) shares: how many
// processes run, and how many update questions are open. A process that dies stops counting at
// once, so an instance killed with SIGKILL never blocks a later start. The counters live in the
// user's private runtime folder, where no other user can create or hold them, and go with the
// last process of the program. Main thread only.
#include <optional>

#include "common/program_layout.h"

namespace shell {

// Opens the counters of the program in the layout's folder, once, before the first count; an
// ERROR line says why when they cannot be had. Unopened counters count nothing.
void OpenProcessCounters(const std::optional<common::ProgramLayout>& layout);

// Whether the counters could be opened: without them no count means anything.
bool ProcessCountKnown();

// Processes counted so far, this one included once it raised the count.
int ProcessCount();
void RaiseProcessCount();
void LowerProcessCount();

// Update questions open in some process of the program.
int UpgradePromptCount();
void RaiseUpgradePromptCount();
void LowerUpgradePromptCount();

// Keeps every other process of the program from starting its own step (checking and raising
// the counts) until EndStartStep, so that two starts at the same moment see each other.
void BeginStartStep();
void EndStartStep();

}  // namespace shell
