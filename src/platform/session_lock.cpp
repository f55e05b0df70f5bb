/*
 * SessionRuntimeFolder picks where lock files live, and Open creates one there and wraps its
 * descriptor. Acquire and TryAcquire take the recursive mutex first and the flock only on the
 * outermost entry, counted in depth_. Release undoes this in reverse order, so nested calls on one
 * thread take the file lock once. Each Release must pair with a successful Acquire or TryAcquire
 * on the same thread.
 */
#include "platform/session_lock.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

bool IsFolder(const char* path) {
  struct stat info {};
  return path != nullptr && path[0] == '/' && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int LockFile(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

std::string SessionRuntimeFolder() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (IsFolder(runtime)) return runtime;
  const char* cache = g_get_user_cache_dir();
  if (cache == nullptr || g_mkdir_with_parents(cache, 0700) != 0) return {};
  return cache;
}

std::unique_ptr<SessionLock> SessionLock::Open(const std::string& name) {
  const std::string folder = SessionRuntimeFolder();
  if (folder.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  const std::string path = folder + "/" + name;
  // O_NOFOLLOW makes open fail when the name is a symbolic link, rather than locking whatever file
  // it points to.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  return std::unique_ptr<SessionLock>(new SessionLock(fd));
}

SessionLock::~SessionLock() { close(fd_); }

void SessionLock::Acquire() {
  threads_.lock();
  // Should flock fail for a reason other than a signal, the threads of this process are still
  // kept apart; nothing better can be done about other processes.
  if (depth_++ == 0) LockFile(fd_, LOCK_EX);
}

bool SessionLock::TryAcquire() {
  if (!threads_.try_lock()) return false;
  if (depth_ == 0 && LockFile(fd_, LOCK_EX | LOCK_NB) != 0) {
    threads_.unlock();
    return false;
  }
  ++depth_;
  return true;
}

void SessionLock::Release() {
  if (--depth_ == 0) LockFile(fd_, LOCK_UN);
  threads_.unlock();
}

}  // namespace platform
