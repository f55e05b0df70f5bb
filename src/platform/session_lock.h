#pragma once
// A named lock shared by every process of the user's login session: an flock on a lock file of
// that name in the session's runtime folder, plus an in-process recursive mutex, because flock
// does not keep apart two threads of one process that share the descriptor. Recursive per
// thread. The kernel drops an flock when its process dies, so a lock left by a crashed holder is
// simply taken by the next one. Thread-safe.
#include <memory>
#include <mutex>
#include <string>

namespace platform {

// $XDG_RUNTIME_DIR when it names a folder, else a per-user folder (the user's cache folder),
// created if missing. Empty when neither can be had.
std::string SessionRuntimeFolder();

class SessionLock {
 public:
  // Opens (creating it if needed) the lock file `name` in SessionRuntimeFolder(). Null when
  // that fails, with errno saying why.
  static std::unique_ptr<SessionLock> Open(const std::string& name);
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  // Waits without a time limit.
  void Acquire();
  // Takes the lock only if no other thread or process holds it.
  bool TryAcquire();
  void Release();

 private:
  explicit SessionLock(int fd) : fd_(fd) {}
  int fd_;
  std::recursive_mutex threads_;
  int depth_ = 0;  // guarded by threads_
};

}  // namespace platform
