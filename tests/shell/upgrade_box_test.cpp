// The boxes of the upgrade check on a real display (a private Xvfb of each test's own), answered
// with xdotool.
#include <sys/wait.h>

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
using ::testing::Not;

namespace {

// Window caption that WaitForBox searches for on the test's display.
constexpr char kCaption[] = "提示";

// Runs the probe with the prompts argument and no display, and returns what it printed. prompts 1
// or prompts 0 tells the tests whether the question still counts as open.
std::string OpenPrompts(const StartFolder& folder) {
  Child child(folder.probe(), {"prompts"}, folder.path(), folder.Environment());
  return child.Finish().output;
}

class UpgradeQuestion : public ::testing::Test {
 protected:
  // The test stops early without Xvfb, or when a Nubro from another run still runs: a running
  // Nubro makes the check end the request, as UpgradeClientRunning shows.
  void SetUp() override {
    ASSERT_TRUE(display_.ok()) << "no Xvfb display could be started";
    folder_.InstallUpdater("Refitter", "exit 1");
    folder_.InstallUpdater("Nubro");
    ASSERT_TRUE(WaitUntilNoProcessNamed("Nubro")) << "an updater of another run is running";
  }
  // Each test gets a display of its own, and its name reaches the probe through Environment.
  const e2e::Display display_{false};
  // AutoUpgrade=0 is the only value under which the check runs, as the UpgradeSkipped cases show.
  StartFolder folder_{"AutoUpgrade=0\n"};
};

TEST_F(UpgradeQuestion, OkStartsTheClientAndEndsTheProgram) {
  Child probe(folder_.probe(), {"upgrade"}, folder_.path(), folder_.Environment(display_.name()));
  // WaitForBox looks for a window with the caption that belongs to the probe's pid. An empty
  // result means none appeared in time.
  const std::string box = box_driver::WaitForBox(display_, kCaption, probe.pid(), false);
  ASSERT_FALSE(box.empty()) << "no question appeared";
  // While the question is open every other start of the program ends at once.
  EXPECT_EQ(OpenPrompts(folder_), "prompts 1\n");

  // Return takes the default answer. Answer must see the predicate hold, here meaning the probe
  // has exited.
  ASSERT_TRUE(box_driver::Answer(display_, box, "Return", [&] { return !IsRunning(probe.pid()); }));
  const ChildResult result = probe.Finish();
  EXPECT_EQ(result.output, "upgrade 1\n");
  // The probe itself exits 0 and prints 1, the value shell::upgrade gave once the client was
  // started.
  EXPECT_EQ(WEXITSTATUS(result.waitStatus), 0);
  EXPECT_EQ(OpenPrompts(folder_), "prompts 0\n");
  EXPECT_TRUE(Eventually([&] { return fs::exists(folder_ / "upgrade/Nubro.ran"); }));
  // Nubro runs on after the probe has exited. Waiting for the pid recorded in its .ran file keeps
  // it from outliving the test and failing the next test's WaitUntilNoProcessNamed.
  WaitUntilGone(RecordedPid(folder_.Read("upgrade/Nubro.ran")));
  EXPECT_THAT(
      folder_.Log(),
      HasSubstr("INFO:shell.cpp(317)] 【shell::upgrade】检测发现有需要的更新，启动更新程序!\n"));
  EXPECT_THAT(folder_.Log(),
              HasSubstr("INFO:shell.cpp(325)] 【shell::upgrade】启动Nubro.exe，返回码：33\n"));
}

TEST_F(UpgradeQuestion, CancelGoesOnWithoutAnotherLine) {
  Child probe(folder_.probe(), {"upgrade"}, folder_.path(), folder_.Environment(display_.name()));
  const std::string box = box_driver::WaitForBox(display_, kCaption, probe.pid(), false);
  ASSERT_FALSE(box.empty()) << "no question appeared";
  // The log is taken before answering, so the test can show that Cancel adds nothing to it.
  const std::string before = folder_.Log();

  // Escape dismisses the question as a cancel.
  ASSERT_TRUE(box_driver::Answer(display_, box, "Escape", [&] { return !IsRunning(probe.pid()); }));
  EXPECT_EQ(probe.Finish().output, "upgrade 0\n");
  EXPECT_EQ(folder_.Log(), before);
  EXPECT_FALSE(fs::exists(folder_ / "upgrade/Nubro.ran"));
  EXPECT_EQ(OpenPrompts(folder_), "prompts 0\n");
}

TEST(UpgradeClientRunning, TellsTheUserAndGoesOn) {
  const e2e::Display display(false);
  ASSERT_TRUE(display.ok()) << "no Xvfb display could be started";
  StartFolder folder("AutoUpgrade=0\n");
  folder.InstallUpdater("Refitter", "exit 2");
  folder.InstallUpdater("Nubro", "hold");
  // Nubro is started directly in hold mode and must print ready, so it is already running when the
  // probe checks.
  Child client(folder / "upgrade/Nubro", {}, folder.path());
  ASSERT_EQ(client.ReadLine(), "ready");

  Child probe(folder.probe(), {"upgrade"}, folder.path(), folder.Environment(display.name()));
  const std::string box = box_driver::WaitForBox(display, kCaption, probe.pid(), false);
  ASSERT_FALSE(box.empty()) << "no box appeared";
  ASSERT_TRUE(box_driver::Answer(display, box, "Return", [&] { return !IsRunning(probe.pid()); }));
  EXPECT_EQ(probe.Finish().output, "upgrade 0\n");
  EXPECT_THAT(folder.Log(), HasSubstr("INFO:shell.cpp(321)] "
                                      "【shell::"
                                      "upgrade】存在正在运行的Nubro程序，结束本次更新请求，请现有的"
                                      "更新任务完成后再进行更新！\n"));
  // No client-start line appears, because the running Nubro ended the request before any start was
  // tried.
  EXPECT_THAT(folder.Log(), Not(HasSubstr("(325)]")));
  EXPECT_EQ(folder.Lines("upgrade/Nubro.ran").size(), 1u);  // only the one that was running
}

}  // namespace
