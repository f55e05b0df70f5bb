// The error dialog of a failed start, on a real display, answered with xdotool as a person would.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "launch_folder.h"
#include "support/child_state.h"
#include "support/x_tool.h"

using launcher_test::LaunchFolder;
using launcher_test::LaunchOptions;
using launcher_test::LaunchResult;

namespace {

// The dialog's window, titled with the path of the program that failed; empty if none appears.
std::string WaitForWindowTitled(const std::string& title) {
  for (int attempt = 0; attempt < 300; ++attempt) {
    const x_tool::ToolResult found = x_tool::Xdotool({"search", "--onlyvisible", "--name", title});
    if (found.exitCode == 0 && !found.output.empty()) {
      return found.output.substr(0, found.output.find('\n'));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// Presses Return on the dialog until the starter ends (another window may take the focus
// between the two steps, so it is tried again). The starter's exit code, or -1 when the dialog
// would not close.
int AnswerDialog(const std::string& window, pid_t starter) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    x_tool::Xdotool({"windowfocus", "--sync", window, "key", "--clearmodifiers", "Return"});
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
