#pragma once
// What /proc tells about processes: names, parents and executables. Reentrant; no shared state.
#include <string>
#include <vector>

namespace platform {

// The name the kernel gives each running process (its "comm": the executable's file name, cut
// to 15 bytes). Nothing when /proc cannot be listed.
bool ListProcessNames(std::vector<std::string>& names);

// A handle on a process: a descriptor of its /proc folder, -1 when it does not exist or cannot
// be opened. The caller owns (closes) it.
int OpenProcessHandle(int pid);

// Parent process id of the process behind `handle` (from OpenProcessHandle), -1 when the handle
// is not one or the parent cannot be read.
int ParentProcessId(int handle);

// Path of the process's executable, empty when the system does not show it (another user's
// process, a process that ended).
std::string ProcessExecutablePath(int pid);

}  // namespace platform
