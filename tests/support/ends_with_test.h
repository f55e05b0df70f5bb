#pragma once
// Children that end with the test: a test killed from outside (a CTest timeout, a SIGTERM or
// SIGKILL) runs no destructor, so whatever it started (a display, a bus, the program) would
// outlive it. Each such child is started through setpriv with a parent-death signal, which the
// kernel sends when the test process goes, however it goes. A program started under another
// user loses the signal with its change of credentials; those are ended by their test as before.
#include <string>
#include <vector>

inline constexpr const char* kEndsWithTestRunner = "/usr/bin/setpriv";

// `command` run so that its first process is killed when the test process ends. A program
// named through the test's own descriptors (/proc/self/fd/N) is left as it is: the runner
// would not have those descriptors.
inline std::vector<std::string> EndingWithTheTest(const std::vector<std::string>& command) {
  if (command.empty() || command.front().rfind("/proc/self/", 0) == 0) return command;
  std::vector<std::string> wrapped{kEndsWithTestRunner, "--pdeathsig", "KILL", "--"};
  wrapped.insert(wrapped.end(), command.begin(), command.end());
  return wrapped;
}
