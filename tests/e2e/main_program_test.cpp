// The main program as a person meets it: its window, the close question, its exit codes.
#include <signal.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using e2e::Display;
using e2e::Program;
using e2e::ProgramFolder;

class MainProgramTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display_.ok()) << "no Xvfb display"; }

  void WriteSettings(std::map<std::string, std::string> shellConfig) {
    folder_.Write("page.html",
                  "<html><body><script>console.log('REPORT loaded')</script></body></html>");
    shellConfig.emplace("WindowMaximize", "0");
    folder_.WriteSettings({{"HomeUrl", {{"URL", "\\page.html"}}}, {"ShellConfig", shellConfig}});
  }

  Display display_;
  ProgramFolder folder_;
};

TEST_F(MainProgramTest, ShowsTheConfiguredWindowAndItsStartPage) {
  WriteSettings({{"AppTitle", "Orva Test"}, {"WindowWidth", "800"}, {"WindowHeight", "600"}});
  Program program(folder_, display_);
  const auto window = program.WaitForMainWindow(display_);
  ASSERT_TRUE(window);
  EXPECT_EQ(e2e::TitleOf(display_, *window), "Orva Test");
  EXPECT_TRUE(folder_.WaitForPageReport("REPORT "));
  const auto geometry = e2e::GeometryOf(display_, *window);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 800);
  EXPECT_EQ(geometry->height, 600);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 1);
  const std::string log = folder_.ProgramLog();
  EXPECT_NE(log.find("shell.cpp(273)] ==========shell.log starting"), std::string::npos);
  EXPECT_NE(log.find("shell.cpp(280)] ==========shell.log ending"), std::string::npos);
}

TEST_F(MainProgramTest, CloseQuestionKeepsTheWindowOnCancelAndEndsOnOk) {
  WriteSettings({});
  Program program(folder_, display_);
  const auto window = program.WaitForMainWindow(display_);
  ASSERT_TRUE(window);
  display_.PressKeys(*window, {"alt+F4"});
  auto question = display_.WaitForWindow({"--name", "^提示$"});
  ASSERT_TRUE(question);
  display_.PressKeys(*question, {"Escape"});
  ASSERT_TRUE(display_.WaitForNoWindow({"--name", "^提示$"}));
  EXPECT_TRUE(program.Running());

  display_.PressKeys(*window, {"alt+F4"});
  question = display_.WaitForWindow({"--name", "^提示$"});
  ASSERT_TRUE(question);
  display_.PressKeys(*question, {"Return"});
  EXPECT_EQ(program.Wait(), 1);
}

TEST_F(MainProgramTest, SubProcessArgumentEndsAfterStartUpWithoutWindow) {
  WriteSettings({});
  Program program(folder_, display_, {"--type=renderer"});
  EXPECT_EQ(program.Wait(), 1);
  const std::string log = folder_.ProgramLog();
  EXPECT_NE(log.find("【shell::main】processName: --type=renderer"), std::string::npos);
  EXPECT_NE(log.find("==========shell.log starting"), std::string::npos);
}

}  // namespace
