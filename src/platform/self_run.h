#pragma once
// Running this same executable anew as a helper of a process that can no longer do the work
// itself (a crashed one: GTK cannot be used from a signal handler). The helper learns its task
// from an environment variable that holds its parent's process id, never from the command line,
// which stays data. A variable inherited by some unrelated descendant names another parent and
// is ignored.
#include <string>

namespace platform {

// Fixes the variable's name and keeps the executable's path for RunSelfAndWait. Call at start.
void PrepareSelfRun(const std::string& markerName);

// Starts the executable anew without arguments, with this process's environment plus the
// marker, and waits until it has ended. False when it could not be started. Async-signal-safe
// after PrepareSelfRun.
bool RunSelfAndWait();

// Whether this process is such a helper: `markerName` holds its parent's process id. The
// variable is removed from the environment in every case.
bool StartedAsSelfRunHelper(const std::string& markerName);

}  // namespace platform
