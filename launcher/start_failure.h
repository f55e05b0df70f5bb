#pragma once
#include <string>

namespace launcher {

// Tells the user that `program` could not be started (`error` is an errno value): a line on
// standard error always, and a modal error dialog when a display can be reached, answered
// before this returns. The starter has no window or log of its own, so this is all the user sees.
void ReportStartFailure(const std::string& program, int error);

// Tells the user, the same two ways, that the starter cannot tell which folder it lies in, so
// it starts nothing.
void ReportUnknownFolder();

}  // namespace launcher
