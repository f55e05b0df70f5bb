#pragma once
// Starting a thread that nobody joins.

namespace platform {

// Runs body(arg) on a new detached thread. Returns 0, or the error number the system gave
// (EAGAIN when a thread or memory limit is reached).
int StartDetachedThread(void* (*body)(void*), void* arg);

}  // namespace platform
