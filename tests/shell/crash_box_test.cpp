// The crash box of the browser process on a real display (a private Xvfb of each test's own),
// answered with xdotool: shown by a helper the crashed process starts, waited for, and only then
// the dump.
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "box_driver.h"
#include "start_folder.h"
#include "support/child_process.h"
#include "support/child_state.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

constexpr char kCaption[] = "故障提示";

struct BoxCase {
  std::string mode;
  int signal;
};

class CrashBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(CrashBox, IsShownAndWaitedForBeforeTheDump) {
  const e2e::Display display(false);
  ASSERT_TRUE(display.ok()) << "no Xvfb display could be started";
  StartFolder folder;
  Child probe(folder.probe(), {GetParam().mode}, folder.path(), folder.Environment(display.name()));
  ASSERT_EQ(probe.ReadLine(), "ready");
  probe.CloseInput();

  const std::string box = box_driver::WaitForBox(display, kCaption, probe.pid(), true);
  ASSERT_FALSE(box.empty()) << "no crash box appeared";
  // The record and the log line come first; the dump waits for the answer.
  EXPECT_EQ(folder.Lines("dumplog").size(), 1u);
  EXPECT_THAT(folder.Log(), HasSubstr("|进程ID:" + std::to_string(probe.pid()) + ", 异常码："));
  EXPECT_FALSE(fs::exists(folder.dumpPath()));
  EXPECT_TRUE(IsRunning(probe.pid()));

  ASSERT_TRUE(box_driver::Answer(display, box, "Return", [&] { return !IsRunning(probe.pid()); }));
  const ChildResult result = probe.Finish();
  ASSERT_TRUE(WIFSIGNALED(result.waitStatus));
  EXPECT_EQ(WTERMSIG(result.waitStatus), GetParam().signal);
  EXPECT_THAT(folder.Read("cache/Marovane/dumpfile.dmp"), HasSubstr("end of dump\n"));
}

INSTANTIATE_TEST_SUITE_P(Faults, CrashBox,
                         ::testing::Values(BoxCase{"segv", SIGSEGV}, BoxCase{"fatal", SIGTRAP}));

TEST(CrashBox, AFaultOffTheMainThreadEndsTheProgramThroughTheCrashRoad) {
  const e2e::Display display(false);
  ASSERT_TRUE(display.ok()) << "no Xvfb display could be started";
  StartFolder folder;
  Child probe(folder.probe(), {"thread-segv"}, folder.path(), folder.Environment(display.name()));
  ASSERT_EQ(probe.ReadLine(), "ready");
  const std::string box = box_driver::WaitForBox(display, kCaption, probe.pid(), true);
  ASSERT_FALSE(box.empty()) << "no crash box appeared";
  probe.CloseInput();  // the main thread would end the program now

  ASSERT_TRUE(box_driver::Answer(display, box, "Return", [&] { return !IsRunning(probe.pid()); }));
  const ChildResult result = probe.Finish();
  ASSERT_TRUE(WIFSIGNALED(result.waitStatus)) << "ended by its main thread";
  EXPECT_EQ(WTERMSIG(result.waitStatus), SIGSEGV);
  EXPECT_THAT(folder.Read("cache/Marovane/dumpfile.dmp"), HasSubstr("end of dump\n"));
}

TEST(CrashBox, SubProcessesShowNone) {
  const e2e::Display display(false);
  ASSERT_TRUE(display.ok()) << "no Xvfb display could be started";
  StartFolder folder;
  Child probe(folder.probe(), {"segv", "--type=renderer"}, folder.path(),
              folder.Environment(display.name()));
  ASSERT_EQ(probe.ReadLine(), "ready");
  const ChildResult result = probe.Finish();  // would hang on a box nobody answers
  EXPECT_TRUE(WIFSIGNALED(result.waitStatus));
  EXPECT_THAT(folder.Read("cache/Marovane/dumpfile.dmp"), HasSubstr("end of dump\n"));
}

}  // namespace
