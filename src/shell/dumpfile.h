#pragma once
// Crash handling of every process of the program. A fault (or a FATAL log line, which ends in a
// breakpoint trap) appends a record line to "dumplog" in the current folder (a regular file
// only, never through a link; anything else loses the record), writes an ERROR
// line to the program log, shows the crash box in the browser process, writes a dump to the
// user's cache folder, and ends the process with the signal re-raised, so the system's core
// dump applies as well.
#include <csignal>

namespace dumpfile {

// The main program calls this first thing at start. In the helper that a crashed browser
// process starts to show its box, it shows the box and ends the process, without returning.
// Otherwise it installs TopLevelExceptionFilter for the crash signals.
void InstallTopLevelExceptionFilter();

// Called right after InstallTopLevelExceptionFilter: no later code of the process can replace
// those handlers. Needs the object library orv_signal_guard in the executable; without it this
// changes nothing.
void DisableSetUnhandledExceptionFilter();

// The web-process extension calls this when it is loaded. Sets processName to
// "--type=renderer" and installs the crash handlers; a fault goes first to the handler that was
// in force before (JavaScriptCore takes some faults on purpose), and is recorded only when that
// one gives it back. Shows no box.
void InstallWebProcessCrashHandlers();

// The crash-signal handler. Runs once per process; a fault inside it ends the process at once,
// and a second thread that faults meanwhile waits for the first to end the process. In the main
// program a fault off the thread that installed the handlers holds that thread (SIGRTMAX - 2,
// when nothing else uses it) until the process ends, so the program's loop neither goes on nor
// ends the process first.
void TopLevelExceptionFilter(int signal, siginfo_t* info, void* context);

// Appends the record line to "dumplog" in the current folder and writes the ERROR log line.
// `lastError` is errno as the faulting thread left it. Async-signal-safe.
void RecordDumpLog(int lastError);

namespace detail {

// The environment variable that marks the crash-box helper (holds the crashed process's id).
inline constexpr char kCrashNoticeMarker[] = "MAROVANE_CRASH_NOTICE";

enum class CrashingProcess { kMainProgram, kWebProcess };
// Prepares the dump and installs the handlers for `process`.
void InstallHandlers(CrashingProcess process);

}  // namespace detail
}  // namespace dumpfile
