#include "platform/held_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/byte_lock.h"

namespace platform {
namespace {

// Empty when `path` is a folder of this user that nobody else may enter; else why not.
std::string WhyNotPrivate(const std::string& path) {
  struct stat info {};
  if (path.empty() || path[0] != '/') return "not an absolute path";
  if (lstat(path.c_str(), &info) != 0) {
    const int error = errno;
    return std::strerror(error);
  }
  if (!S_ISDIR(info.st_mode)) return "not a folder";
  if (info.st_uid != geteuid()) return "owned by another user";
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) return "open to other users";
  return {};
}

// Makes `folder` 0700 unless it exists, then checks it: a folder somebody else made first, or
// one others may enter, is refused.
std::string MakePrivateFolder(const std::string& folder, std::string& why) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    why += folder + ": " + std::strerror(error) + "; ";
    return {};
  }
  const std::string refused = WhyNotPrivate(folder);
  if (refused.empty()) return folder;
  why += folder + ": " + refused + "; ";
  return {};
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

std::string PrivateRuntimeFolder(const std::string& ownName, std::string* whyNone) {
  std::string why;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') {
    const std::string refused = WhyNotPrivate(runtime);
    if (refused.empty()) return runtime;
    why += std::string("XDG_RUNTIME_DIR ") + runtime + ": " + refused + "; ";
  } else {
    why += "XDG_RUNTIME_DIR is not set; ";
  }
  const std::string home = AccountHome();
  if (home.empty()) {
    why += "the account has no home folder; ";
  } else {
    const std::string cache = home + "/.cache";
    mkdir(cache.c_str(), 0700);
    std::string own = MakePrivateFolder(cache + "/" + ownName, why);
    if (!own.empty()) return own;
  }
  // A fixed place, not $TMPDIR: every process of the user must find the same folder. Anybody
  // may create it first in /tmp, so what is found there is checked as strictly as made.
  std::string own = MakePrivateFolder("/tmp/" + ownName + "-" + std::to_string(geteuid()), why);
  if (!own.empty()) return own;
  if (whyNone != nullptr) *whyNone = why.substr(0, why.size() - 2);
  return {};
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
