#pragma once
// Puts the calling process under a thread limit, for tests and benchmarks of what happens when
// the system refuses to start threads. Meant for a child process of its own: the limit stays.
//
// The kernel does not apply the limit to root, so a process running as root first becomes the
// unprivileged user "nobody" (65534) for good.
#include <grp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace threadlimit {

inline void* ProbeThread(void*) { return nullptr; }

// Whether a new thread can start now.
inline bool ThreadCanStart() {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, &ProbeThread, nullptr) != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

// Allows the real user `threads` more threads than it runs now (0: none at all). The hard limit
// stays, so RaiseSoftLimit can lift it again. Returns what went wrong, empty on success.
inline std::string LimitThreads(rlim_t extraThreads) {
  if (geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      return "cannot leave root, under which the thread limit does not apply";
    }
  }
  // The limit counts every thread of the user, and "nobody" may run more than this process:
  // find the smallest soft limit under which a thread still starts.
  auto startsUnder = [](rlim_t soft) {
    rlimit probe{};
    getrlimit(RLIMIT_NPROC, &probe);
    probe.rlim_cur = soft;
    return setrlimit(RLIMIT_NPROC, &probe) == 0 && ThreadCanStart();
  };
  rlim_t high = 1;
  while (!startsUnder(high)) {
    if (high > (rlim_t{1} << 22)) return "no soft thread limit lets a thread start";
    high *= 2;
  }
  rlim_t low = high / 2;  // a thread does not start under `low` (or low is 0)
  while (high - low > 1) {
    const rlim_t middle = low + (high - low) / 2;
    (startsUnder(middle) ? high : low) = middle;
  }
  const rlim_t running = high - 1;
  rlimit limit{};
  getrlimit(RLIMIT_NPROC, &limit);
  limit.rlim_cur = extraThreads == 0 ? 0 : std::min(running + extraThreads, limit.rlim_max);
  if (setrlimit(RLIMIT_NPROC, &limit) != 0) return "setrlimit(RLIMIT_NPROC) failed";
  if (extraThreads == 0 && ThreadCanStart()) return "the thread limit is not in force";
  return {};
}

// Lifts the soft limit to the hard one.
inline void LiftThreadLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NPROC, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NPROC, &limit);
}

}  // namespace threadlimit
