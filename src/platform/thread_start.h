#pragma once
// Starting a thread that nobody joins, and how many processors threads may run on.

namespace platform {

// Runs body(arg) on a new detached thread. Returns 0, or the error number the system gave
// (EAGAIN when a thread or memory limit is reached).
int StartDetachedThread(void* (*body)(void*), void* arg);

// The processors the calling thread may run on (its affinity, which a program started under
// `taskset` or in a container with a CPU set inherits); at least 1. The machine's count would
// overstate what threads can run at once there.
unsigned UsableProcessors();

}  // namespace platform
