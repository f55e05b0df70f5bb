#pragma once
// A temporary program folder with a copy of the real starter in it, and runs of that starter.
// The test process becomes a child subreaper, so the main program the starter leaves behind
// becomes this process's child and can be waited for. Not thread-safe.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace launcher_test {

struct LaunchOptions {
  std::vector<std::string> arguments;  // after argv[0]
  std::string locale = "C.UTF-8";
  std::string display;                   // DISPLAY for the starter; empty: no display at all
  std::string startPath;                 // how the starter is called; empty: its copy's full path
  std::string workingFolder;             // the starter's own; empty: the outside folder
  int input = -1;                        // standard input; -1: /dev/null
  bool holdMainProgram = false;          // the fixture stays until its input closes
  std::vector<std::string> environment;  // further "NAME=value" entries, replacing inherited ones
};

// What the fixture main program wrote about itself.
struct MainProgramRecord {
  std::string folder;
  std::string program;                 // its argv[0]
  std::vector<std::string> arguments;  // after argv[0]
};

struct LaunchResult {
  int exitCode = -1;  // -1 when the starter did not end by exit()
  std::string errorOutput;
  bool mainProgramRan = false;  // a process was left behind and has been reaped
  int mainProgramExitCode = -1;
  std::optional<MainProgramRecord> record;
};

class LaunchFolder {
 public:
  LaunchFolder();
  LaunchFolder(const LaunchFolder&) = delete;
  LaunchFolder& operator=(const LaunchFolder&) = delete;

  // The program folder (symbolic links resolved) and a second folder for records and output.
  const std::string& path() const { return path_; }
  const std::string& outside() const { return outside_; }
  std::string mainProgramPath() const { return path_ + "/Marovane"; }

  // Puts the recording fixture in place as the main program.
  void InstallMainProgram() const;
  // Puts a file of our own under the main program's name.
  void WriteMainProgram(const std::string& content, unsigned mode) const;
  void RemoveMainProgram() const;
  // Sorted names in `folder`.
  static std::vector<std::string> Entries(const std::string& folder);

  pid_t Start(const LaunchOptions& options) const;
  // Exit code of the starter once it has ended.
  static int WaitForStarter(pid_t starter);
  // Waits for the main program the starter left behind, then reads the outputs.
  void Collect(LaunchResult& result) const;
  // The starter's error output and the main program's record, if any.
  void ReadOutputs(LaunchResult& result) const;
  LaunchResult Run(const LaunchOptions& options) const;

 private:
  std::vector<std::string> Environment(const LaunchOptions& options) const;
  std::string recordPath() const { return outside_ + "/record"; }
  std::string errorPath() const { return outside_ + "/stderr"; }

  TempFolder program_;
  TempFolder outsideFolder_;
  std::string path_;
  std::string outside_;
};

}  // namespace launcher_test
