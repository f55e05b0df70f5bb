// The error dialog of a failed start, on a real display, answered with xdotool as a person would.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "launch_folder.h"

using launcher_test::LaunchFolder;
using launcher_test::LaunchOptions;
using launcher_test::LaunchResult;

extern char** environ;

namespace {

struct ToolResult {
  int exitCode = -1;
  std::string output;
};

ToolResult RunXdotool(const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>("xdotool")};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, "xdotool", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  ToolResult result;
  char buffer[256];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  if (error != 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The dialog's window, titled with the path of the program that failed; empty if none appears.
std::string WaitForWindowTitled(const std::string& title) {
  for (int attempt = 0; attempt < 300; ++attempt) {
    const ToolResult found = RunXdotool({"search", "--onlyvisible", "--name", title});
    if (found.exitCode == 0 && !found.output.empty()) {
      return found.output.substr(0, found.output.find('\n'));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// True while `pid` has not ended; an ended child is left to be waited for.
bool IsRunning(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// Presses Return on the dialog until the starter ends (another window may take the focus
// between the two steps, so it is tried again). The starter's exit code, or -1 when the dialog
// would not close.
int AnswerDialog(const std::string& window, pid_t starter) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    RunXdotool({"windowfocus", "--sync", window, "key", "--clearmodifiers", "Return"});
    for (int poll = 0; poll < 20 && IsRunning(starter); ++poll) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!IsRunning(starter)) return LaunchFolder::WaitForStarter(starter);
  }
  kill(starter, SIGKILL);
  LaunchFolder::WaitForStarter(starter);
  return -1;
}

TEST(StartFailureDialog, ShowsTheErrorUntilTheUserAnswers) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display != nullptr && display[0] != '\0') << "runs under Xvfb";
  LaunchFolder folder;
  LaunchOptions options;
  options.arguments = {"myapp://a"};
  options.display = display;
  // No session bus here: keep GTK from starting bus daemons of its own for this one dialog.
  options.environment = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "NO_AT_BRIDGE=1"};
  const pid_t starter = folder.Start(options);

  const std::string window = WaitForWindowTitled(folder.mainProgramPath());
  ASSERT_FALSE(window.empty()) << "no error dialog appeared";
  EXPECT_TRUE(IsRunning(starter)) << "the starter must wait for the answer";


  LaunchResult result;
  result.exitCode = AnswerDialog(window, starter);
  folder.ReadOutputs(result);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.errorOutput.rfind("starter: cannot start " + folder.mainProgramPath(), 0), 0u)
      << result.errorOutput;
  EXPECT_FALSE(result.record.has_value());
}

}  // namespace
