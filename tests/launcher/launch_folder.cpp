/*
 * Runs the starter from a temporary program folder and gathers what it and the main program it
 * starts leave behind. The folder is prepared first: the starter is copied in, and the main
 * program is installed, written or removed. Run then spawns the starter with a built environment
 * and waits for it. Because this process is a subreaper, it then reaps the main program and reads
 * the error file and the record file. The record's path reaches the children through
 * ORV_LAUNCH_RECORD.
 */
#include "launch_folder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace fs = std::filesystem;

namespace launcher_test {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each name is matched together with its "=", so "LANG=" does not match "LANGUAGE=". An entry is
// dropped when Environment sets that variable itself or when the caller's extras name it.
bool IsReplacedVariable(const std::string& entry, const std::vector<std::string>& extra) {
  static const char* const kNames[] = {
      "DISPLAY=", "WAYLAND_DISPLAY=", "LC_ALL=", "LANG=", "ORV_LAUNCH_RECORD=", "ORV_LAUNCH_HOLD="};
  const auto replaces = [&](const std::string& name) { return entry.rfind(name, 0) == 0; };
  return std::any_of(std::begin(kNames), std::end(kNames), replaces) ||
         std::any_of(extra.begin(), extra.end(), [&](const std::string& added) {
           return replaces(added.substr(0, added.find('=') + 1));
         });
}

// Every field must end with a NUL, and there must be at least two. For example, "a\0b\0c\0" gives
// a, b and {c}, while "a\0b\0c" gives nullopt because start (4) is not the size (5).
std::optional<MainProgramRecord> ParseRecord(const std::string& bytes) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t nul = bytes.find('\0'); nul != std::string::npos; nul = bytes.find('\0', start)) {
    fields.push_back(bytes.substr(start, nul - start));
    start = nul + 1;
  }
  if (fields.size() < 2 || start != bytes.size()) return std::nullopt;
  return MainProgramRecord{fields[0], fields[1], {fields.begin() + 2, fields.end()}};
}

}  // namespace

LaunchFolder::LaunchFolder()
    : program_("starter-folder"),
      outsideFolder_("starter-outside"),
      path_(program_.path()),
      outside_(outsideFolder_.path()) {
  fs::copy_file(STARTER_PROGRAM, path_ + "/starter");
}

// Clears the target first because copy_file with default options fails when the file already
// exists.
void LaunchFolder::InstallMainProgram() const {
  RemoveMainProgram();
  fs::copy_file(MAIN_PROGRAM_FIXTURE, mainProgramPath());
}

void LaunchFolder::WriteMainProgram(const std::string& content, unsigned mode) const {
  RemoveMainProgram();
  std::ofstream(mainProgramPath(), std::ios::binary) << content;
  // The mode bits are used as they are, so 0755 gives an executable main program and 0644 does
  // not.
  fs::permissions(mainProgramPath(), static_cast<fs::perms>(mode));
}

void LaunchFolder::RemoveMainProgram() const {
  std::error_code ignored;
  // The error code keeps a missing program from throwing, and remove_all also clears a directory
  // left in its place.
  fs::remove_all(mainProgramPath(), ignored);
}

std::vector<std::string> LaunchFolder::Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorting keeps comparisons independent of the order the directory lists its entries.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> LaunchFolder::Environment(const LaunchOptions& options) const {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!IsReplacedVariable(*entry, options.environment)) environment.emplace_back(*entry);
  }
  // The caller's extras follow the inherited entries, and the variables set here come last.
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  environment.push_back("LC_ALL=" + options.locale);
  environment.push_back("ORV_LAUNCH_RECORD=" + recordPath());
  if (!options.display.empty()) environment.push_back("DISPLAY=" + options.display);
  if (options.holdMainProgram) environment.push_back("ORV_LAUNCH_HOLD=1");
  return environment;
}

pid_t LaunchFolder::Start(const LaunchOptions& options) const {
  // The main program outlives the starter; as a subreaper this process inherits it.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throw std::runtime_error("no subreaper");
  std::error_code ignored;
  // Clears an old record so that ReadOutputs sees only one written during this run.
  fs::remove(recordPath(), ignored);

  const std::string program = options.startPath.empty() ? path_ + "/starter" : options.startPath;
  std::vector<std::string> environment = Environment(options);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : options.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // envp points into `environment`, which must stay alive until posix_spawn returns.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.input, STDIN_FILENO);
  } else {
    // Standard input comes from the caller's descriptor or from /dev/null, so the starter never
    // reads the test's input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // Standard error goes to a file that is truncated each run and read back by ReadOutputs.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath().c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The starter runs outside its own folder unless the caller names a working folder.
  const std::string folder = options.workingFolder.empty() ? outside_ : options.workingFolder;
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start the starter");
  return pid;
}

// Retries when interrupted, and gives -1 on other errors or when the starter ended by a signal.
int LaunchFolder::WaitForStarter(pid_t starter) {
  int status = 0;
  while (waitpid(starter, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void LaunchFolder::Collect(LaunchResult& result) const {
  int status = 0;
  pid_t reaped;
  // waitpid(-1) takes whichever child ends next; the main program is reaped here because this
  // process is its subreaper. With no child left, ECHILD makes mainProgramRan false, and a signal
  // death leaves the exit code unset.
  while ((reaped = waitpid(-1, &status, 0)) < 0 && errno == EINTR) {
  }
  result.mainProgramRan = reaped > 0;
  if (reaped > 0 && WIFEXITED(status)) result.mainProgramExitCode = WEXITSTATUS(status);
  ReadOutputs(result);
}

void LaunchFolder::ReadOutputs(LaunchResult& result) const {
  result.errorOutput = ReadFile(errorPath());
  // A missing record file leaves result.record at its default.
  if (fs::exists(recordPath())) result.record = ParseRecord(ReadFile(recordPath()));
}

LaunchResult LaunchFolder::Run(const LaunchOptions& options) const {
  LaunchResult result;
  // The starter is reaped before Collect, so its waitpid(-1) does not return the starter.
  result.exitCode = WaitForStarter(Start(options));
  Collect(result);
  return result;
}

}  // namespace launcher_test
