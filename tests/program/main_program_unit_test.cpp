// The main program's rules that need no window: the centring arithmetic, the window sides read
// from shell.ini, the launch-mode names, the process name and ComSpec, and how page requests
// reach the plugin core (the volume request served at once, its answer going nowhere).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/orv_core_api.h"
#include "platform/program_folder.h"
#include "program/main_window.h"
#include "program/shell.h"
#include "program/window_placement.h"
#include "shell/command_line.h"
#include "shell/shell_utils.h"

namespace {

// Rectangles are {left, top, right, bottom}: the shifted case below takes its width as 1920 - 100
// = 1820 and its height as 1080 - 30 = 1050.
constexpr shell::ScreenRect kScreen{0, 0, 1920, 1080};

TEST(CenterPositionTest, CentresOnTheWorkAreaAndPullsBackPastTheScreensEdge) {
  const shell::ScreenRect workArea{0, 0, 1920, 1040};
  // A 1000x700 window on a 1920x1040 work area: x = (1920 - 1000) / 2 = 460 and y = (1040 - 700) /
  // 2 = 170.
  const shell::ScreenPoint normal = shell::CenterPosition(workArea, 1000, 700, kScreen);
  EXPECT_EQ(normal.x, 460);
  EXPECT_EQ(normal.y, 170);
  // Centred, the 3000-wide window would start at -540; the expected -1080 puts its right edge on
  // the screen's right edge at 1920 instead.
  const shell::ScreenPoint wide = shell::CenterPosition(workArea, 3000, 700, kScreen);
  EXPECT_EQ(wide.x, 1920 - 3000);
  EXPECT_EQ(wide.y, 170);
  // Odd leftovers drop their fraction; a work area that does not start at 0 shifts the window.
  const shell::ScreenPoint shifted =
      shell::CenterPosition({100, 30, 1920, 1080}, 1001, 701, kScreen);
  EXPECT_EQ(shifted.x, 100 + (1820 - 1001) / 2);
  EXPECT_EQ(shifted.y, 30 + (1050 - 701) / 2);
}

// The primary monitor right of another one (1280x1024+1280+0), or left of and above the origin.
struct MonitorCase {
  shell::ScreenRect screen;
  shell::ScreenRect work;
  int w, h;
  shell::ScreenPoint expected;
};

class CenterOnMonitorTest : public testing::TestWithParam<MonitorCase> {};

TEST_P(CenterOnMonitorTest, StaysOnThatMonitor) {
  const MonitorCase& c = GetParam();
  const shell::ScreenPoint at = shell::CenterPosition(c.work, c.w, c.h, c.screen);
  EXPECT_EQ(at.x, c.expected.x);
  EXPECT_EQ(at.y, c.expected.y);
}

// Third case: the centred x of 1280 + (1280 - 1500) / 2 = 1170 overhangs 2560, so it is pulled
// back to 2560 - 1500 = 1060. Last case: the centred y is -1080 + (1040 - 1200) / 2 = -1160, and
// it is pulled back to 0 - 1200, the screen's bottom rather than the work area's -40.
INSTANTIATE_TEST_SUITE_P(
    Monitors, CenterOnMonitorTest,
    testing::Values(
        MonitorCase{{1280, 0, 2560, 1024}, {1280, 0, 2560, 1024}, 1000, 700, {1420, 162}},
        MonitorCase{{1280, 0, 2560, 1024}, {1280, 24, 2560, 1024}, 1000, 700, {1420, 174}},
        MonitorCase{{1280, 0, 2560, 1024}, {1280, 0, 2560, 1024}, 1500, 700, {1060, 162}},
        MonitorCase{{-1920, -1080, 0, 0}, {-1920, -1080, 0, -40}, 1000, 700, {-1460, -910}},
        MonitorCase{{-1920, -1080, 0, 0}, {-1920, -1080, 0, -40}, 800, 1200, {-1360, -1200}}));

struct SideCase {
  const char* text;
  int side;
};

class WindowSideTest : public testing::TestWithParam<SideCase> {};

TEST_P(WindowSideTest, EveryTextGivesASideTheWindowCanHave) {
  EXPECT_EQ(shell::WindowSide(GetParam().text, 1000), GetParam().side) << GetParam().text;
}

// Leading blanks and a plus sign are skipped and trailing text is ignored. Values under 300 become
// 300, and values past the maximum, however long, become kMaximumWindowSize. Text with no leading
// number gives the fallback 1000 passed in.
INSTANTIATE_TEST_SUITE_P(
    Texts, WindowSideTest,
    testing::Values(SideCase{"800", 800}, SideCase{" +640", 640}, SideCase{"800px", 800},
                    SideCase{"300", 300}, SideCase{"299", 300}, SideCase{"0", 300},
                    SideCase{"-5", 300}, SideCase{"-99999999999", 300},
                    SideCase{"16385", shell::kMaximumWindowSize},
                    SideCase{"99999999999999999999", shell::kMaximumWindowSize}, SideCase{"", 1000},
                    SideCase{"wide", 1000}, SideCase{"-", 1000}, SideCase{"px800", 1000}));

// Only the last path component counts, compared without case and as a whole name: nautilus-helper
// does not match, and a trailing slash leaves an empty last component.
TEST(LaunchModeTest, DesktopLaunchersAreKnownByTheirFileNameInAnyCase) {
  EXPECT_TRUE(shell::IsDesktopLauncher("/usr/bin/nautilus"));
  EXPECT_TRUE(shell::IsDesktopLauncher("/usr/bin/NAUTILUS"));
  EXPECT_TRUE(shell::IsDesktopLauncher("gnome-shell"));
  EXPECT_FALSE(shell::IsDesktopLauncher("/usr/bin/nautilus-helper"));
  EXPECT_FALSE(shell::IsDesktopLauncher("/opt/app/starter"));
  EXPECT_FALSE(shell::IsDesktopLauncher("/usr/bin/nautilus/"));
  EXPECT_FALSE(shell::IsDesktopLauncher(""));
}

TEST(ProcessNameTest, SubProcessKeepsComSpecAndTheMainProgramSetsIt) {
  // Cleared first so the sub-process case can show that GetProcessName leaves ComSpec unset.
  unsetenv("ComSpec");
  // '--type=' is found inside 'x--type=gpu', and that first match wins over the later
  // '--type=renderer'; the returned name starts at '--type='.
  shell::g_argv = {u"/x/Marovane", u"a", u"x--type=gpu", u"--type=renderer"};
  EXPECT_EQ(shell::GetProcessName(common::FindProgramLayout()), u"--type=gpu");
  EXPECT_EQ(std::getenv("ComSpec"), nullptr);

  shell::g_argv = {u"/x/Marovane", u"--typo=renderer"};
  EXPECT_EQ(shell::GetProcessName(common::FindProgramLayout()), u"");
  const std::optional<std::string> folder = platform::ExecutableFolder();
  ASSERT_TRUE(folder);
  ASSERT_NE(std::getenv("ComSpec"), nullptr);
  EXPECT_EQ(std::string(std::getenv("ComSpec")), *folder + "/dummy_cmd");
  // Emptied so the arguments set here reach no later test.
  shell::g_argv.clear();
}

// Answers that reach the shell's side of the core.
std::mutex g_lock;
std::vector<std::string> g_answered;

// Installed as g_coreResponseCallback: keeps only each answer's uid, under g_lock, which Answered
// also takes.
void Record(const char* uid, const char16_t*) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_answered.emplace_back(uid);
}

bool Answered(const std::string& uid) {
  std::lock_guard<std::mutex> guard(g_lock);
  for (const std::string& seen : g_answered) {
    if (seen == uid) return true;
  }
  return false;
}

// Polls every 5 ms for at most 30 s; false means the uid never came.
bool WaitForAnswer(const std::string& uid) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Answered(uid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Reads the volume at once through OrvCoreSendRequest with the getplayvol action; length is read
// as a count of char16_t units in buffer.
std::u16string Volume() {
  std::vector<char16_t> buffer(kSendRequestBufferChars);
  char* bytes = reinterpret_cast<char*>(buffer.data());
  int length = 0;
  OrvCoreSendRequest(u"", &bytes, "probe", "waveform", "getplayvol", &length);
  return std::u16string(buffer.data(), static_cast<size_t>(length));
}

// The core starts once per process, as in the program.
class OnNotifyTest : public testing::Test {
 protected:
  // Runs once for the suite, and the callback is set before any test posts, so every answer is
  // recorded.
  static void SetUpTestSuite() {
    OrvCoreInitialize(common::FindProgramLayout());
    g_coreResponseCallback = &Record;
  }
};

TEST_F(OnNotifyTest, VolumeRequestIsServedBeforeItReturnsAndItsAnswerGoesNowhere) {
  shell::OnNotify("vol-1", "waveform", "setplayvol", u"37");
  EXPECT_EQ(Volume(), u"37");
  // A later request's answer arrives; the volume request's never does.
  shell::OnNotify("after-1", "waveform", "getplayvol", u"");
  // Waiting for the later answer gives any answer to vol-1 time to arrive before its absence is
  // checked.
  ASSERT_TRUE(WaitForAnswer("after-1"));
  EXPECT_FALSE(Answered("vol-1"));
}

// A plugin name in another case, a longer action, or an action in another case is not the volume
// request: each goes through the queue and gets an answer.
TEST_F(OnNotifyTest, NearlyTheVolumeRequestTakesTheQueueAndIsAnswered) {
  const std::vector<std::pair<const char*, const char*>> requests = {
      {"Waveform", "setplayvol"}, {"waveform", "setplayvolume"}, {"waveform", "SetPlayVol"}};
  int n = 0;
  for (const auto& [plugin, action] : requests) {
    const std::string uid = "near-" + std::to_string(++n);
    shell::OnNotify(uid.c_str(), plugin, action, u"5");
    EXPECT_TRUE(WaitForAnswer(uid)) << plugin << "/" << action;
  }
}

}  // namespace
