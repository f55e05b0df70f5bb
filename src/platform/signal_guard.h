#pragma once
// Keeps the crash handlers of the main program in force. An executable that links the object
// library orv_signal_guard gets its own sigaction() and signal(), which every library of the
// process (plugins loaded later included) calls instead of the C library's. Once the guard is
// engaged they refuse to change the action of a crash signal: the call succeeds, installs
// nothing and reports no previous handler (SIG_DFL). Other signals pass through unchanged.
// Processes whose executable lacks the object library are not affected.

namespace platform {

// From now on, the crash signals' actions stay as they are. Cannot be undone.
void EngageSignalGuard();
bool SignalGuardEngaged();

}  // namespace platform
