#include "platform/held_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/byte_lock.h"

namespace platform {
namespace {

bool IsPrivateFolder(const std::string& path) {
  struct stat info {};
  return !path.empty() && path[0] == '/' && lstat(path.c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

int OpenPrivateFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !IsPrivateToUser(fd)) {
    CloseKeepingErrno(fd);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

bool Removed(int fd) {
  struct stat info {};
  return fstat(fd, &info) != 0 || info.st_nlink == 0;
}

}  // namespace

// The home folder of the account, not of the environment: every process of the user finds the
// same folder whatever variables it was started with.
std::string AccountHome() {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/') {
    return {};
  }
  return found->pw_dir;
}

std::string PrivateRuntimeFolder(const std::string& ownName) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && IsPrivateFolder(runtime)) return runtime;
  const std::string home = AccountHome();
  if (home.empty()) return {};
  const std::string cache = home + "/.cache";
  mkdir(cache.c_str(), 0700);
  const std::string own = cache + "/" + ownName;
  mkdir(own.c_str(), 0700);
  return IsPrivateFolder(own) ? own : std::string();
}

std::unique_ptr<HeldFile> HeldFile::Attach(const std::string& path, off_t lockBase) {
  for (;;) {
    const int fd = OpenPrivateFile(path);
    if (fd < 0) return nullptr;
    if (!LockByte(fd, lockBase, F_WRLCK, true)) {
      CloseKeepingErrno(fd);
      return nullptr;
    }
    if (Removed(fd)) {  // the last holder left between our open and our lock
      close(fd);
      continue;
    }
    const bool alone = LockByte(fd, lockBase + 1, F_WRLCK, false);
    // Converting our own lock is atomic, and nobody else can lock while we hold the attach byte.
    if (!LockByte(fd, lockBase + 1, F_RDLCK, true)) {
      CloseKeepingErrno(fd);
      return nullptr;
    }
    return std::unique_ptr<HeldFile>(new HeldFile(fd, path, lockBase, alone));
  }
}

void HeldFile::EndAttach() { LockByte(fd_, lockBase_, F_UNLCK, false); }

HeldFile::~HeldFile() {
  if (LockByte(fd_, lockBase_, F_WRLCK, true) && LockByte(fd_, lockBase_ + 1, F_WRLCK, false)) {
    unlink(path_.c_str());
  }
  close(fd_);  // drops every lock
}

}  // namespace platform
