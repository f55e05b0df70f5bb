#pragma once
// The shell's small operating-system services. Stateless: the one instance only gives them a
// common home. Every operation may be called from any thread.
#include <optional>
#include <string>

class ShellUtils {
 public:
  // The process's instance, made on the first call and never destroyed.
  static ShellUtils* GetInstance();

  // Whether a process of the updater (named exactly kUpdaterProcessName) runs.
  bool ExistProcess();
  // Today's local date as "year-month-day" without leading zeros: "2026-1-5".
  std::string GetDateString();
  // 1 when `path` is a folder that can be listed, else 0.
  int IsDirectory(const std::string& path);
  // Parent process id of the process behind `processHandle` (platform::OpenProcessHandle),
  // -1 on failure. Closes the handle in every case.
  int GetParentProcessId(int processHandle);
  // Path of the process's executable, empty when none is available.
  std::u16string GetProcessImagePath(int processId);

 private:
  ShellUtils() = default;
};

namespace shell {

// The updater's process name (the name /proc shows for it).
inline constexpr char kUpdaterProcessName[] = "Nubro";

// Removes the folder `path` with everything in it, depth first: 1 when it is gone, else 0 with
// an ERROR line for it. A symbolic link met on the way (or given as `path`) is removed itself
// and never followed, so nothing outside the folder is touched. A file that cannot be removed
// keeps its folder, and every folder above it, in place.
int DeleteDirectory(const std::string& path);

// Whether a process whose name (as /proc shows it) is exactly `name` runs; nothing when the
// processes cannot be listed.
std::optional<bool> ProcessRuns(const std::string& name);

}  // namespace shell
