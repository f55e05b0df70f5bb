#pragma once
// The signals that end a process on a fault, and handlers for them that run on an alternate
// stack (so a stack overflow of the installing thread still reaches them). The main program's
// executable can also refuse later replacement of these handlers (signal_guard.h).
#include <csignal>

namespace platform {

// Invalid memory access, bus error, illegal instruction, arithmetic fault, abort, and the
// breakpoint trap that ends a FATAL log line.
inline constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

bool IsCrashSignal(int signal);

using CrashHandler = void (*)(int signal, siginfo_t* info, void* context);

// Installs `handler` for every crash signal, running on an alternate stack of the calling thread
// (other threads use their own stacks). With `keepPrevious` the actions in force before are kept
// for PreviousHandlerTookSignal. Call on the main thread at start.
void InstallCrashHandlers(CrashHandler handler, bool keepPrevious);

// Hands the signal to the action kept by InstallCrashHandlers (keepPrevious). True when that
// action took it: the process goes on. False when there was none, it gave the signal back (it
// reset the signal's action, as JavaScriptCore does), the same fault came back at once, or the
// signal was sent rather than raised by a fault (abort, kill). Async-signal-safe.
bool PreviousHandlerTookSignal(int signal, siginfo_t* info, void* context);

// Ends the process with `signal` under its default action, so a core dump applies as for an
// unhandled fault. Async-signal-safe; bypasses the handler guard.
[[noreturn]] void ReraiseWithDefaultAction(int signal);

// sigaction() itself, past any interposed one. Async-signal-safe.
int SystemSigaction(int signal, const struct sigaction* action, struct sigaction* previous);

}  // namespace platform
