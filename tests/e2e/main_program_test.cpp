// The main program as a person meets it: its window, the close question, its exit codes.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "main_program_fixture.h"
#include "support/child_process.h"

#include <filesystem>

namespace {

using e2e::MainProgramTest;
using e2e::Program;

TEST_F(MainProgramTest, ShowsTheConfiguredWindowAndItsStartPage) {
  WriteSettings({{"AppTitle", "Orva Test"}, {"WindowWidth", "800"}, {"WindowHeight", "600"}});
  Program program(folder_, display_);
  const auto window = MainWindowOf(program);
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
  const auto window = MainWindowOf(program);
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

// SIGTERM while the update question (a box without an owner, before the main window) is open:
// the program ends there as it does after its window, and freed memory is poisoned meanwhile.
TEST_F(MainProgramTest, SigtermWhileTheUpdateQuestionIsOpenEndsAsUsual) {
  WriteSettings({{"AutoUpgrade", "0"}});
  folder_.Write("upgrade/Refitter", "#!/bin/sh\nexit 1\n");  // an update is offered
  std::filesystem::permissions(folder_.File("upgrade/Refitter"), std::filesystem::perms::owner_all);
  setenv("G_SLICE", "always-malloc", 1);
  setenv("MALLOC_PERTURB_", "85", 1);
  Program program(folder_, display_);
  unsetenv("G_SLICE");
  unsetenv("MALLOC_PERTURB_");
  ASSERT_TRUE(display_.WaitForWindow({"--name", "^提示$"}));
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 1);
  const std::string log = folder_.ProgramLog();
  EXPECT_NE(log.find("==========shell.log ending"), std::string::npos) << log;
  EXPECT_EQ(log.find("assertion '"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(folder_.File("dumplog")));
}

TEST_F(MainProgramTest, SubProcessArgumentEndsAfterStartUpWithoutWindow) {
  WriteSettings({});
  Program program(folder_, display_, {"--type=renderer"});
  EXPECT_EQ(program.Wait(), 1);
  const std::string log = folder_.ProgramLog();
  EXPECT_NE(log.find("【shell::main】processName: --type=renderer"), std::string::npos);
  EXPECT_NE(log.find("==========shell.log starting"), std::string::npos);
}

// No display set, or one nobody answers: the program says so at once and ends with 0.
TEST_F(MainProgramTest, StartingWithoutADisplaySaysSo) {
  WriteSettings({});
  struct Case {
    const char* display;
    const char* shown;
  } cases[] = {{"DISPLAY", "(DISPLAY unset)"}, {"DISPLAY=:4711", "\":4711\""}};
  for (const Case& c : cases) {
    Child program("/bin/sh", {"-c", "exec \"$0\" 2>&1", folder_.File("Marovane")}, folder_.path(),
                  {c.display, "WAYLAND_DISPLAY", "GDK_BACKEND=x11"});
    const ChildResult result = program.Finish();
    ASSERT_TRUE(WIFEXITED(result.waitStatus)) << c.display;
    EXPECT_EQ(WEXITSTATUS(result.waitStatus), 0) << c.display;
    EXPECT_EQ(result.output, std::string("Marovane: cannot open the display ") + c.shown +
                                 "; no window can be shown.\n")
        << c.display;
    const std::string log = folder_.ProgramLog();
    const size_t at = log.find(std::string("cannot open the display ") + c.shown);
    ASSERT_NE(at, std::string::npos) << c.display << log;
    const size_t lineStart = log.rfind('\n', at);
    EXPECT_NE(log.substr(lineStart + 1, at - lineStart).find(":ERROR:"), std::string::npos)
        << c.display;
  }
}

}  // namespace

namespace {

// Plugin threads push answers for the page at full speed while the window closes: every moment
// of the shut-down sees answers arriving from other threads, and the program still ends cleanly.
TEST_F(MainProgramTest, AnswersPushedWhileTheWindowClosesEndCleanly) {
  WriteSettings({});
  std::filesystem::copy_file(SHUTDOWN_PROBE, folder_.File("shutdown_probe"));
  for (int round = 0; round < 3; ++round) {
    Program probe(folder_, display_, {}, "shutdown_probe");
    EXPECT_EQ(probe.Wait(), 1) << "round " << round;
  }
  const std::string log = folder_.ProgramLog();
  size_t endings = 0;
  for (size_t at = log.find("shell.log ending"); at != std::string::npos;
       at = log.find("shell.log ending", at + 1)) {
    ++endings;
  }
  EXPECT_EQ(endings, 3u);
}

}  // namespace
