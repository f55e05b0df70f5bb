#pragma once
// What the main program's end-to-end tests share: a display, a program folder with a start page
// that reports when it has loaded, and shell.ini written from the test's keys.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "harness.h"

namespace e2e {

class MainProgramTest : public testing::Test {
 protected:
  MainProgramTest() = default;
  explicit MainProgramTest(bool windowManager) : display_(windowManager) {}

  void SetUp() override { ASSERT_TRUE(display_.ok()) << "no Xvfb display"; }

  // shell.ini with the start page "page.html" of the program folder and these ShellConfig keys
  // (WindowMaximize "0" unless given).
  void WriteSettings(std::map<std::string, std::string> shellConfig,
                     const std::string& url = "\\page.html") {
    folder_.Write("page.html",
                  "<html><body><script>console.log('REPORT loaded')</script></body></html>");
    shellConfig.emplace("WindowMaximize", "0");
    folder_.WriteSettings({{"HomeUrl", {{"URL", url}}}, {"ShellConfig", shellConfig}});
  }

  // The visible main window ("SHELL") of that very program, waited for.
  std::optional<std::string> MainWindowOf(const Program& program) const {
    return program.WaitForMainWindow(display_);
  }

  // The window's _NET_WM_STATE and other root/window properties as xprop prints them.
  std::string Property(const std::string& window, const std::string& name) const {
    return display_.Run({"xprop", "-id", window, name}).output;
  }

  Display display_;
  ProgramFolder folder_;
};

}  // namespace e2e
