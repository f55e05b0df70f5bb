#pragma once
// A folder nested so deep inside another that its path is longer than PATH_MAX: the system
// cannot name it, so a program started from it cannot learn its own folder. Programs are
// copied in and started through /proc/self/fd/N of an open descriptor. Removed with what it
// holds when the object goes (before the outer folder, which the standard removal cannot
// reach through).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

class DeepFolder {
 public:
  explicit DeepFolder(const std::string& outer) {
    int fd = open(outer.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t length = outer.size(); fd >= 0 && length <= PATH_MAX; length += kStep.size() + 1) {
      levels_.push_back(fd);
      if (mkdirat(fd, kStep.c_str(), 0755) != 0) throw std::runtime_error("mkdirat failed");
      fd = openat(fd, kStep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) throw std::runtime_error("cannot open a level of the deep folder");
    levels_.push_back(fd);
  }
  ~DeepFolder() {
    for (int fd : programs_) close(fd);
    RemoveFiles(levels_.back());
    for (size_t i = levels_.size() - 1; i > 0; --i) {
      close(levels_[i]);
      unlinkat(levels_[i - 1], kStep.c_str(), AT_REMOVEDIR);
    }
    close(levels_.front());
  }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;

  // Copies the executable `program` in as `name` and gives a path that starts the copy.
  std::string Install(const std::string& program, const std::string& name) {
    const int in = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    const int out =
        openat(levels_.back(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    char buffer[65536];
    ssize_t n = 0;
    while (in >= 0 && out >= 0 && (n = read(in, buffer, sizeof buffer)) > 0) {
      if (write(out, buffer, static_cast<size_t>(n)) != n) n = -1;
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (in < 0 || out < 0 || n < 0) throw std::runtime_error("cannot copy " + program);
    // Opened for reading only: a descriptor open for writing would make the start fail.
    const int fd = openat(levels_.back(), name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open the copy of " + program);
    programs_.push_back(fd);
    return "/proc/self/fd/" + std::to_string(fd);
  }

 private:
  static void RemoveFiles(int folderFd) {
    DIR* dir = fdopendir(dup(folderFd));
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names.emplace_back(entry->d_name);
      }
    }
    closedir(dir);
    for (const std::string& name : names) unlinkat(folderFd, name.c_str(), 0);
  }

  inline static const std::string kStep = std::string(200, 'd');
  std::vector<int> levels_;    // descriptors from the outer folder down to the deepest
  std::vector<int> programs_;  // the installed copies, kept open for starting them
};
