#pragma once
// Whether a child process is still running, asked without reaping it.
#include <sys/types.h>
#include <sys/wait.h>

// True while `pid` has not ended; an ended child is left to be waited for.
inline bool IsRunning(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}
