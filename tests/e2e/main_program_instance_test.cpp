// The process rules of the main program: one instance (a second start brings the first to the
// front), several when allowed, no stale block after a killed instance, the launch-mode rule,
// ComSpec, and a command line that stays data.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "main_program_fixture.h"

namespace {

using e2e::Eventually;
using e2e::MainProgramTest;
using e2e::Program;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which the
// callers treat like a process that has already gone.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Processes whose parent is `pid` (WebKit's helper processes of the program).
std::vector<int> ChildrenOf(int pid) {
  // Walks /proc and keeps every numeric entry whose stat names `pid` as parent; if /proc cannot be
  // opened the loop never runs and the list is empty.
  std::vector<int> children;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    // Non-numeric entries such as "self" give 0 from atoi and are skipped.
    const int child = std::atoi(entry->d_name);
    if (child <= 0) continue;
    const std::string stat = ReadFile("/proc/" + std::to_string(child) + "/stat");
    // The command name in parentheses may itself hold spaces or ')', so the fields are read after
    // the last ')': " %*c %d" skips the state letter and reads the parent pid.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int parent = -1;
    if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1 && parent == pid) {
      children.push_back(child);
    }
  }
  if (proc) closedir(proc);
  return children;
}

// Splits on NUL bytes without an empty item for a trailing NUL: "a\0b\0" gives {"a", "b"}, "a\0b"
// also gives {"a", "b"}, "a\0\0b" gives {"a", "", "b"}, and empty text gives no items.
std::vector<std::string> NulSeparated(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\0', start);
    items.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return items;
}

// Counts occurrences, overlapping ones included since the search restarts one past each hit; with
// "\n" it counts the lines xdotool prints, one per window found.
int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST_F(MainProgramTest, SecondStartRestoresAndRaisesTheFirstAndEndsWithOne) {
  WriteSettings({});
  Program first(folder_, display_);
  const auto window = MainWindowOf(first);
  ASSERT_TRUE(window);
  display_.Xdotool({"windowminimize", "--sync", *window});
  // Waits until the first program's SHELL window is no longer found, so finding it again below
  // shows the second start brought it back.
  ASSERT_TRUE(display_.WaitForNoWindow({"--pid", std::to_string(first.pid()), "--class", "SHELL"}));

  Program second(folder_, display_);
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_TRUE(MainWindowOf(first));
  EXPECT_TRUE(Eventually([&] {
    return display_.Xdotool({"getactivewindow"}).output.find(*window) != std::string::npos;
  }));
  EXPECT_TRUE(first.Running());
  // Exactly one SHELL window in the whole display, so the second start never opened its own.
  EXPECT_EQ(Count(display_.Xdotool({"search", "--class", "^SHELL$"}).output, "\n"), 1);
}

// A user with no home folder (nobody's is /nonexistent) and no XDG_RUNTIME_DIR still gets one
// instance: the counters and the socket go to a folder of that user alone under /tmp.
TEST_F(MainProgramTest, AUserWithoutHomeOrRuntimeFolderStillGetsOneInstance) {
  // Changing owners and switching to uid 65534 with setpriv both need root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start the program as nobody";
  constexpr uid_t kNobody = 65534;
  WriteSettings({});
  // lchown changes links themselves instead of their targets; the iterator leaves out the top
  // folder, which is changed on the next step.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
    ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }
  ASSERT_EQ(chown(folder_.path().c_str(), kNobody, kNobody), 0);
  // Command prefix given to Program: drops XDG_RUNTIME_DIR, points HOME at a missing folder, then
  // runs as uid and gid 65534 with no extra groups; "--" ends setpriv's options.
  const std::vector<std::string> asNobody{"env",
                                          "-u",
                                          "XDG_RUNTIME_DIR",
                                          "HOME=/nonexistent",
                                          "setpriv",
                                          "--reuid=65534",
                                          "--regid=65534",
                                          "--clear-groups",
                                          "--"};

  Program first(folder_, display_, {}, "Marovane", {}, asNobody);
  const auto window = MainWindowOf(first);
  ASSERT_TRUE(window) << folder_.ProgramLog();
  Program second(folder_, display_, {}, "Marovane", {}, asNobody);
  EXPECT_EQ(second.Wait(), 1) << folder_.ProgramLog();
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(Count(display_.Xdotool({"search", "--class", "^SHELL$"}).output, "\n"), 1);

  struct stat info {};
  // lstat, so a symbolic link at this path fails the directory check; the folder must belong to
  // nobody with mode 0700 and nothing else.
  ASSERT_EQ(lstat("/tmp/Marovane-runtime-65534", &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(folder_.ProgramLog().find("no runtime folder private to the user"), std::string::npos);
}

TEST_F(MainProgramTest, InstanceKilledWithSigkillDoesNotBlockTheNextStart) {
  WriteSettings({});
  {
    // The inner block ends this Program before the next start; SIGKILL gives the instance no
    // chance to clean up what marks it as running.
    Program killed(folder_, display_);
    ASSERT_TRUE(MainWindowOf(killed));
    killed.Signal(SIGKILL);
    ASSERT_EQ(killed.Wait(), 128 + SIGKILL);
  }
  Program next(folder_, display_);
  EXPECT_TRUE(MainWindowOf(next));
  next.Signal(SIGTERM);
  EXPECT_EQ(next.Wait(), 1);
}

TEST_F(MainProgramTest, MultiAppZeroLetsASecondInstanceStartFully) {
  WriteSettings({{"MultiApp", "0"}});
  Program first(folder_, display_);
  ASSERT_TRUE(MainWindowOf(first));
  Program second(folder_, display_);
  EXPECT_TRUE(MainWindowOf(second));
  EXPECT_TRUE(first.Running());
  second.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(), 1);
  // The first still owns what brings it to the front.
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 1);
}

// Eight starts at once; once at least seven have ended, each ended one must have returned 1 and
// one must still run with the only SHELL window.
TEST_F(MainProgramTest, StartsAtTheSameMomentGiveExactlyOneInstance) {
  WriteSettings({});
  constexpr int kStarts = 8;
  std::vector<std::unique_ptr<Program>> starts;
  for (int i = 0; i < kStarts; ++i) starts.push_back(std::make_unique<Program>(folder_, display_));
  const auto ended = [&] {
    int count = 0;
    for (auto& start : starts) count += start->Running() ? 0 : 1;
    return count;
  };
  EXPECT_TRUE(Eventually([&] { return ended() >= kStarts - 1; }));
  int refused = 0;
  Program* running = nullptr;
  for (auto& start : starts) {
    if (start->Running()) {
      running = start.get();
    } else if (start->Wait() == 1) {
      ++refused;
    }
  }
  EXPECT_EQ(refused, kStarts - 1);
  ASSERT_NE(running, nullptr);
  EXPECT_TRUE(MainWindowOf(*running));
  EXPECT_EQ(Count(display_.Xdotool({"search", "--class", "^SHELL$"}).output, "\n"), 1);
}

// With MultiApp "0" a second start runs fully with its own window and page, and its
// single-instance probe must leave the minimized first window hidden.
TEST_F(MainProgramTest, MultiAppZeroSecondStartOnlyAsksWhetherOneRuns) {
  WriteSettings({{"MultiApp", "0"}});
  Program first(folder_, display_);
  const auto window = MainWindowOf(first);
  ASSERT_TRUE(window);
  display_.Xdotool({"windowminimize", "--sync", *window});
  const std::vector<std::string> firstVisible = {"--pid", std::to_string(first.pid()), "--class",
                                                 "SHELL"};
  ASSERT_TRUE(display_.WaitForNoWindow(firstVisible));
  Program second(folder_, display_);
  ASSERT_TRUE(MainWindowOf(second));
  ASSERT_TRUE(folder_.WaitForPageReport("REPORT "));
  second.Signal(SIGTERM);
  EXPECT_EQ(second.Wait(), 1);
  // A zero timeout checks once, at once, after the second run has ended.
  EXPECT_FALSE(display_.WaitForWindow(firstVisible, std::chrono::milliseconds(0)))
      << "the probe restored the first window";
}

// The time of the user's action that made the second start, from its startup notification id.
TEST_F(MainProgramTest, SecondStartRaisesTheFirstWithItsActivationTime) {
  WriteSettings({});
  Program first(folder_, display_);
  const auto window = MainWindowOf(first);
  ASSERT_TRUE(window);
  // Set only while the second Program is constructed, so no later start sees the id; the
  // "_TIME4242" ending carries the time 4242 expected in the first window's _NET_WM_USER_TIME.
  setenv("DESKTOP_STARTUP_ID", "test-launcher-1_TIME4242", 1);
  Program second(folder_, display_);
  unsetenv("DESKTOP_STARTUP_ID");
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_TRUE(Eventually([&] {
    return Property(*window, "_NET_WM_USER_TIME").find("= 4242") != std::string::npos;
  })) << Property(*window, "_NET_WM_USER_TIME");
}

// One launch case: the LaunchMode value, the name the parent process runs under, and whether the
// start is refused.
struct LaunchCase {
  std::string launchMode;
  std::string parentName;
  bool refused;
};

class LaunchModeTest : public MainProgramTest, public testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchModeTest, StartFromADesktopLauncherIsRefusedOnlyWhenLaunchModeIsOne) {
  const LaunchCase& c = GetParam();
  WriteSettings({{"LaunchMode", c.launchMode}});
  // A copy of the helper binary under `parentName` starts the program, so the program's parent
  // carries that name.
  std::filesystem::copy_file(SPAWN_PARENT, folder_.File(c.parentName));
  Program parent(folder_, display_, {folder_.File("Marovane")}, c.parentName);
  if (c.refused) {
    EXPECT_EQ(parent.Wait(), 1);
    EXPECT_EQ(display_.Xdotool({"search", "--class", "^SHELL$"}).output, "");
    // A refused start ends before the log's ending line is written.
    EXPECT_EQ(folder_.ProgramLog().find("==========shell.log ending"), std::string::npos);
  } else {
    EXPECT_TRUE(display_.WaitForWindow({"--class", "^SHELL$"}));
  }
}

// Only the exact value "1" refuses, and both spellings of nautilus and gnome-shell are refused;
// "01" and "0" let a desktop launcher start it, and other parents are never refused.
INSTANTIATE_TEST_SUITE_P(
    Parents, LaunchModeTest,
    testing::Values(LaunchCase{"1", "nautilus", true}, LaunchCase{"1", "Nautilus", true},
                    LaunchCase{"1", "gnome-shell", true}, LaunchCase{"1", "my-launcher", false},
                    LaunchCase{"01", "nautilus", false}, LaunchCase{"0", "nautilus", false}));

TEST_F(MainProgramTest, ProcessesTheProgramStartsInheritComSpec) {
  WriteSettings({});
  Program program(folder_, display_);
  ASSERT_TRUE(MainWindowOf(program));
  ASSERT_TRUE(folder_.WaitForPageReport("REPORT "));
  // Each helper of the program should carry ComSpec naming dummy_cmd in the program folder,
  // although no such file exists there.
  const std::string expected = "ComSpec=" + folder_.File("dummy_cmd");
  bool found = false;
  for (int child : ChildrenOf(program.pid())) {
    for (const std::string& entry :
         NulSeparated(ReadFile("/proc/" + std::to_string(child) + "/environ"))) {
      if (entry == expected) found = true;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(std::filesystem::exists(folder_.File("dummy_cmd")));
}

TEST_F(MainProgramTest, CommandLineItemsNeverReachGtkOptionParsing) {
  WriteSettings({{"AppTitle", "Plain data"}});
  const std::string module = folder_.File("marker-module.so");
  std::filesystem::copy_file(GTK_MODULE_MARKER, module);
  // One URL argument whose text looks like GTK options; the started program must receive it as
  // three separate items yet neither load the module nor use the other display.
  Program starter(folder_, display_, {"orva://--gtk-module=" + module + ",--display=:4711,--sync/"},
                  "starter");
  EXPECT_EQ(starter.Wait(), 0);
  const auto window = display_.WaitForWindow({"--class", "^SHELL$"});
  ASSERT_TRUE(window);
  EXPECT_EQ(e2e::TitleOf(display_, *window), "Plain data");
  // getwindowpid prints the pid with a newline, where atoi stops.
  const std::string pid = display_.Xdotool({"getwindowpid", *window}).output;
  const std::vector<std::string> arguments =
      NulSeparated(ReadFile("/proc/" + std::to_string(std::atoi(pid.c_str())) + "/cmdline"));
  EXPECT_EQ(arguments, (std::vector<std::string>{folder_.File("Marovane"), "--gtk-module=" + module,
                                                 "--display=:4711", "--sync"}));
  // The marker module writes this file when loaded; its absence shows GTK never parsed the items.
  EXPECT_FALSE(std::filesystem::exists(module + ".loaded"));
  kill(std::atoi(pid.c_str()), SIGTERM);
  EXPECT_TRUE(display_.WaitForNoWindow({"--class", "^SHELL$"}));
}

}  // namespace
