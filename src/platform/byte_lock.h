#pragma once
// Locks on single bytes of a file, for state shared between processes. They are
// open-file-description locks: owned by the descriptor (so two descriptors of one process
// exclude each other too) and dropped when it is closed or the process dies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

// Sets `type` (F_RDLCK, F_WRLCK or F_UNLCK) on byte `byte` of `fd`; waits for a conflicting lock
// to go when `wait`, else fails at once.
inline bool LockByte(int fd, off_t byte, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether the file is this user's and nobody else may read or write it.
// False with errno EPERM for an object somebody else may reach.
inline bool IsPrivateToUser(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  if (info.st_uid == geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return true;
  errno = EPERM;
  return false;
}

// Closes `fd` after a failure, keeping the failure's errno for the caller's message.
inline void CloseKeepingErrno(int fd) {
  const int error = errno;
  close(fd);
  errno = error;
}

}  // namespace platform
