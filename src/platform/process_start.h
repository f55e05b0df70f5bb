#pragma once
// Starting another program directly (execve through posix_spawn): the arguments reach it exactly
// as given, and no shell ever reads them.
#include <sys/types.h>
#include <string>
#include <vector>

namespace platform {

struct ProcessStart {
  int error = 0;  // 0 when the program runs, else the errno of the failed start
  pid_t pid = -1;
};

// Starts `program` (a path; PATH is not searched) with `arguments` after argv[0] = `program`,
// in `workingFolder`, with this process's environment, and returns without waiting. The caller
// owns the child: it reaps it, or ends itself and leaves it to the system. Thread-safe.
ProcessStart StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingFolder);

}  // namespace platform
