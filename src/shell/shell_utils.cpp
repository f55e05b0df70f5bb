#include "shell/shell_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/common_function.h"
#include "common/program_layout.h"
#include "platform/process_table.h"
#include "shell/log_position.h"

ShellUtils* ShellUtils::GetInstance() {
  static ShellUtils* instance = new ShellUtils;  // never destroyed
  return instance;
}

bool ShellUtils::ExistProcess() {
  const std::optional<bool> runs = shell::ProcessRuns(shell::kUpdaterProcessName);
  if (!runs) std::printf("【ShellUtils::ExistProcess】CreateToolhelp32Snapshot调用失败！ \n");
  return runs.value_or(false);
}

std::string ShellUtils::GetDateString() { return common::TodayLogDate(); }

int ShellUtils::IsDirectory(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return 0;
  closedir(dir);
  return 1;
}

int ShellUtils::GetParentProcessId(int processHandle) {
  const int parent = processHandle >= 0 ? platform::ParentProcessId(processHandle) : -1;
  if (processHandle >= 0) close(processHandle);
  return parent;
}

std::u16string ShellUtils::GetProcessImagePath(int processId) {
  return commonFunction::StrToWstr(platform::ProcessExecutablePath(processId));
}

namespace shell {
namespace {

constexpr const char* kLogSource = "shell_utils.cpp";

void LogRemovalFailure(const std::string& path) {
  LOG_AT_POSITION(kLogSource, 399, ERROR) << "【shell::DeleteDirectory】异常，目录：" << path;
}

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void RemoveEntry(int parentFd, const char* name, const std::string& path);

// Removes every entry of the open folder `folderFd` (whose path is `path`); closes it.
void RemoveEntries(int folderFd, const std::string& path) {
  DIR* dir = fdopendir(folderFd);
  if (dir == nullptr) {
    close(folderFd);
    return;
  }
  // Names first: removing entries while reading the folder may skip some.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  for (const std::string& name : names) RemoveEntry(dirfd(dir), name.c_str(), path + "/" + name);
  closedir(dir);
}

// A folder that can be listed is emptied and removed; anything else (a file, a link) is
// unlinked. O_NOFOLLOW: a link is never entered, only unlinked.
void RemoveEntry(int parentFd, const char* name, const std::string& path) {
  const int folderFd = openat(parentFd, name, kOpenFolder);
  if (folderFd < 0) {
    unlinkat(parentFd, name, 0);
    return;
  }
  RemoveEntries(folderFd, path);
  if (unlinkat(parentFd, name, AT_REMOVEDIR) != 0) LogRemovalFailure(path);
}

}  // namespace

int DeleteDirectory(const std::string& path) {
  // "link/" would name the link's target: without the trailing '/' it names the link itself.
  const size_t end = path.find_last_not_of('/');
  const std::string target = end == std::string::npos ? path : path.substr(0, end + 1);
  struct stat info {};
  const bool isLink = lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
  if (isLink) {
    // Removed as a folder link is, never as a file: a link to anything but a folder stays.
    const bool toFolder = stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (toFolder && unlink(target.c_str()) == 0) return 1;
  } else {
    const int folderFd = open(target.c_str(), kOpenFolder);
    if (folderFd >= 0) RemoveEntries(folderFd, target);
    if (rmdir(target.c_str()) == 0) return 1;
  }
  LogRemovalFailure(path);
  return 0;
}

std::optional<bool> ProcessRuns(const std::string& name) {
  std::vector<std::string> names;
  if (!platform::ListProcessNames(names)) return std::nullopt;
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace shell
