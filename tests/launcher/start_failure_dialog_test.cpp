// The error dialog of a failed start, on a real display (a private Xvfb of the test's own),
// answered with xdotool as a person would.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "launch_folder.h"
#include "support/child_state.h"

using launcher_test::LaunchFolder;
using launcher_test::LaunchOptions;
using launcher_test::LaunchResult;

namespace {

using namespace std::chrono_literals;

// The dialog's window, titled with the path of the program that failed; empty if none appears.
std::string WaitForWindowTitled(const e2e::Display& display, const std::string& title) {
  return display.WaitForWindow({"--name", title}).value_or(std::string());
}

// Presses Return on the dialog until the starter ends (another window may take the focus
// between the two steps, so it is tried again). The starter's exit code, or -1 when the dialog
// would not close.
int AnswerDialog(const e2e::Display& display, const std::string& window, pid_t starter) {
  while (e2e::TimeLeft() > 0ms) {
    display.Xdotool({"windowfocus", "--sync", window, "key", "--clearmodifiers", "Return"});
    if (e2e::Eventually([&] { return !IsRunning(starter); },
                        std::min<std::chrono::milliseconds>(5s, e2e::TimeLeft()))) {
      return LaunchFolder::WaitForStarter(starter);
    }
  }
  kill(starter, SIGKILL);
  LaunchFolder::WaitForStarter(starter);
  return -1;
}

TEST(StartFailureDialog, ShowsTheErrorUntilTheUserAnswers) {
  const e2e::Display display(false);
  ASSERT_TRUE(display.ok()) << "no Xvfb display could be started";
  LaunchFolder folder;
  LaunchOptions options;
  options.arguments = {"myapp://a"};
  options.display = display.name();
  // No session bus here: keep GTK from starting bus daemons of its own for this one dialog.
  options.environment = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "NO_AT_BRIDGE=1"};
  const pid_t starter = folder.Start(options);

  const std::string window = WaitForWindowTitled(display, folder.mainProgramPath());
  if (window.empty()) {
    kill(starter, SIGKILL);
    LaunchFolder::WaitForStarter(starter);
  }
  ASSERT_FALSE(window.empty()) << "no error dialog appeared";
  EXPECT_TRUE(IsRunning(starter)) << "the starter must wait for the answer";

  LaunchResult result;
  result.exitCode = AnswerDialog(display, window, starter);
  folder.ReadOutputs(result);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.errorOutput.rfind("starter: cannot start " + folder.mainProgramPath(), 0), 0u)
      << result.errorOutput;
  EXPECT_FALSE(result.record.has_value());
}

}  // namespace
