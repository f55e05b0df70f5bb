/*
 * Reads process facts straight from /proc. ListProcessNames walks the numeric entries of /proc and
 * reads each one's comm file. OpenProcessHandle opens a process's /proc folder as a descriptor,
 * and ParentProcessId reads that folder's stat file through it. ProcessExecutablePath reads the
 * exe link. ReadProcFile is the shared reader, using openat so a file is read from within a folder
 * already opened; nothing is kept between calls.
 */
#include "platform/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform {
namespace {

// Reads a small /proc file below the folder `dirFd`; empty on failure.
std::string ReadProcFile(int dirFd, const char* name) {
  const int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A read cut short by a signal is retried; any other error or end of file ends the loop,
    // keeping what was read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// Only non-empty, all-digit names are process folders; entries such as "self" are skipped.
bool IsPidName(const char* name) {
  if (*name == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

}  // namespace

bool ListProcessNames(std::vector<std::string>& names) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  while (const dirent* entry = readdir(proc)) {
    if (!IsPidName(entry->d_name)) continue;
    const int dirFd = openat(dirfd(proc), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) continue;  // ended meanwhile
    std::string comm = ReadProcFile(dirFd, "comm");
    close(dirFd);
    // comm ends in a newline, which is stripped. An empty read (a process that ended between open
    // and read) adds no name.
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (!comm.empty()) names.push_back(comm);
  }
  closedir(proc);
  return true;
}

int OpenProcessHandle(int pid) {
  if (pid <= 0) return -1;
  const std::string path = "/proc/" + std::to_string(pid);
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int ParentProcessId(int handle) {
  // "pid (comm) state ppid ...": comm may hold blanks and ')', so go from the last ')'.
  const std::string stat = ReadProcFile(handle, "stat");
  const size_t close = stat.rfind(')');
  // The fields must start inside the text: for "1 (a) S 0", close is 4 and the fields start at
  // index 8, at "0".
  if (close == std::string::npos || close + 4 >= stat.size()) return -1;
  const char* fields = stat.c_str() + close + 4;  // past ") S "
  char* end = nullptr;
  errno = 0;
  const long ppid = std::strtol(fields, &end, 10);
  if (end == fields || errno != 0 || ppid < 0 || ppid > INT_MAX) return -1;
  return static_cast<int>(ppid);
}

std::string ProcessExecutablePath(int pid) {
  if (pid <= 0) return std::string();
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buffer[PATH_MAX];
  // readlink writes no terminating NUL, so n sets the length; a failure (-1) gives an empty path.
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace platform
