#pragma once
// A crash dump as rich as Linux allows without a crash-reporting service: the fault, the
// registers, the faulting thread's backtrace and the process's memory map, as text.
#include <csignal>
#include <string>

namespace platform {

// Fixes where dumps go and loads what the writer needs (the unwinder), so that WriteCrashDump
// later neither allocates nor loads anything. Call at start, on the main thread.
void PrepareCrashDump(const std::string& path);

// Writes the dump of the fault described by `info` and `context` (the handler's arguments) to
// the prepared path, replacing an older dump; the folder is created (private) when missing.
// False, and nothing written, when no path was prepared, the file cannot be created, or another
// process is writing its dump there at the same moment. Async-signal-safe; call on the faulting
// thread, so that the backtrace is the fault's.
bool WriteCrashDump(int signal, const siginfo_t* info, const void* context,
                    const char* processName);

}  // namespace platform
