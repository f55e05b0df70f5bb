#pragma once
// A program folder for the start probe: the probe, shell.ini, logs/, and on request the fake
// updater programs and the faulting plugin. Its path holds a blank and non-ASCII letters.
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "support/temp_folder.h"

class StartFolder {
 public:
  // `settings`: lines of the section [ShellConfig] of shell.ini.
  explicit StartFolder(const std::string& settings = "");

  const std::string& path() const { return folder_.path(); }
  std::string operator/(const std::string& name) const { return folder_ / name; }
  std::string probe() const { return folder_ / "Marovane"; }
  // Where the probe's crash dump goes.
  std::string dumpPath() const { return folder_ / "cache/Marovane/dumpfile.dmp"; }
  // The environment changes for the probe: its own cache folder, and no display unless one is
  // given (a display name, as DISPLAY holds it).
  std::vector<std::string> Environment(const std::string& display = "") const;

  // Installs the fake updater as upgrade/`name`, doing `mode` ("exit 2", "hang", ...).
  void InstallUpdater(const std::string& name, const std::string& mode = "exit 0") const;
  void InstallCrashPlugin() const;

  std::string Read(const std::string& name) const { return folder_.Read(name); }
  void Write(const std::string& name, const std::string& content) const {
    folder_.Write(name, content);
  }
  // Everything written to the program log so far (all daily files).
  std::string Log() const;
  // Non-empty lines of a text file of the folder, without their line ends.
  std::vector<std::string> Lines(const std::string& name) const;

 private:
  TempFolder folder_{"orv start 程序"};
};

// The process id in a fake updater's record of its run ("pid=N ..."), -1 when none.
int RecordedPid(const std::string& record);
// Waits until the process has gone from the process table (a started updater outlives the
// probe; later tests must not see it running).
void WaitUntilGone(int pid);

// Waits until no process named `name` runs on the machine (the program counts its updater
// machine-wide, so one left by another test run would change what a test sees); false when one
// still runs at the deadline.
bool WaitUntilNoProcessNamed(const std::string& name);

// Polls until `condition` holds, for up to a minute (generous: the machine may be loaded).
template <typename Condition>
bool Eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    struct timespec pause {
      0, 10 * 1000 * 1000
    };
    nanosleep(&pause, nullptr);
  }
  return condition();
}
