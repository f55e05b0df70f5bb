// The upgrade check with real fake updater programs, in the cases that show no box.
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "start_folder.h"
#include "support/child_process.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Expected log lines, with the file and line prefix the shell writes. The ones without a line feed
// get an exit code and line feed appended, by CodeLine or by the case.
constexpr char kExitCodeLine[] =
    "INFO:shell_upgrade.cpp(138)] "
    "【shellupgrade::WinExecAndWait32_Process::GetExitCodeProcess】Exit code =";
constexpr char kStartFailedLine[] =
    "ERROR:shell_upgrade.cpp(153)] "
    "【shellupgrade::WinExecAndWait32_Process::CreateProcess】failed, Exit code =";
constexpr char kNoUpdateLine[] =
    "INFO:shell.cpp(333)] 【shell::upgrade】检测未发现有需要的更新！\n";
constexpr char kCheckFailedLine[] =
    "WARNING:shell.cpp(336)] 【shell::upgrade】获取最新版本信息失败，请检查网络连接和配置信息！\n";
constexpr char kUpdateLine[] =
    "INFO:shell.cpp(317)] 【shell::upgrade】检测发现有需要的更新，启动更新程序!\n";
constexpr char kClientStartLine[] =
    "INFO:shell.cpp(325)] 【shell::upgrade】启动Nubro.exe，返回码：";

// Runs the probe with upgrade plus any extra arguments and no display, closes its input and waits
// for it to end.
ChildResult RunUpgrade(const StartFolder& folder, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"upgrade"};
  args.insert(args.end(), extra.begin(), extra.end());
  Child child(folder.probe(), args, folder.path(), folder.Environment());
  return child.Finish();
}

// A probe ended by a signal gives -1, so a crash can never pass as exit code 0.
int ExitCode(const ChildResult& result) {
  return WIFEXITED(result.waitStatus) ? WEXITSTATUS(result.waitStatus) : -1;
}

struct CheckerCase {
  std::string name;
  std::string checker;  // mode of upgrade/Refitter; "missing" or "not-executable"
  std::string client;   // mode of upgrade/Nubro; "missing" or "not-executable"
  // Every one of these must appear somewhere in the log.
  std::vector<std::string> lines;
  std::string result;  // what shell::upgrade gave
  // When true, Nubro must be seen to have run. When false, its .ran file must be absent.
  bool clientRuns;
};

// Installs upgrade/name in the given mode. missing leaves no file. not-executable installs an exit
// 0 updater and then removes execute rights, so starting it fails; the cases expect code 13 for
// that and 2 for a missing file.
void Install(const StartFolder& folder, const std::string& name, const std::string& mode) {
  if (mode == "missing") return;
  folder.InstallUpdater(name, mode == "not-executable" ? "exit 0" : mode);
  if (mode == "not-executable")
    fs::permissions(folder / ("upgrade/" + name), fs::perms::owner_read | fs::perms::owner_write);
}

class CheckerAnswer : public ::testing::TestWithParam<CheckerCase> {};

TEST_P(CheckerAnswer, DecidesTheStart) {
  const CheckerCase& c = GetParam();
  StartFolder folder("AutoUpgrade=0\n");
  Install(folder, "Refitter", c.checker);
  Install(folder, "Nubro", c.client);
  // A Nubro left over from another run would change the result.
  ASSERT_TRUE(WaitUntilNoProcessNamed("Nubro")) << "an updater of another run is running";

  const ChildResult result = RunUpgrade(folder);
  EXPECT_EQ(ExitCode(result), 0);
  EXPECT_EQ(result.output, "upgrade " + c.result + "\n");
  const std::string log = folder.Log();
  for (const std::string& line : c.lines) EXPECT_THAT(log, HasSubstr(line));
  // Only exit N and crash modes give a checker that really starts and writes its .ran line.
  // missing and not-executable never start.
  if (c.checker.rfind("exit", 0) == 0 || c.checker == "crash") {
    // Started once, without arguments, in the shell's own current folder.
    EXPECT_EQ(folder.Lines("upgrade/Refitter.ran").size(), 1u);
    EXPECT_THAT(folder.Read("upgrade/Refitter.ran"),
                HasSubstr(" args=0 cwd=" + folder.path() + "\n"));
  }
  if (c.clientRuns) {
    EXPECT_TRUE(Eventually([&] { return fs::exists(folder / "upgrade/Nubro.ran"); }));
    EXPECT_THAT(folder.Read("upgrade/Nubro.ran"), HasSubstr(" args=0 cwd="));
    // Nubro outlives the probe, so the test waits for its recorded pid to end.
    WaitUntilGone(RecordedPid(folder.Read("upgrade/Nubro.ran")));
  } else {
    EXPECT_FALSE(fs::exists(folder / "upgrade/Nubro.ran"));
    // Under exit 2 the shell still tries to start a missing or not-executable Nubro, so only then
    // may a client-start line appear.
    const bool startTried = c.checker == "exit 2";
    if (!startTried) {
      EXPECT_THAT(log, Not(HasSubstr("(325)]")));
    }
  }
}

// For example, CodeLine("2") gives the exit-code prefix followed by 2 and a line feed.
std::string CodeLine(const std::string& code) { return kExitCodeLine + code + "\n"; }

// Only exit 2 leads to a client start and result 1. Exit 3, exit 255 (what an exit code of -1
// leaves in the eight-bit status) and a crash, expected as 128 plus SIGSEGV, give the check-failed
// line. A checker that cannot be started gives the no-update line. A client that fails to start
// leaves result 0. The lambda names each case.
INSTANTIATE_TEST_SUITE_P(
    Codes, CheckerAnswer,
    ::testing::Values(
        CheckerCase{"NoUpdate", "exit 0", "exit 0", {CodeLine("0"), kNoUpdateLine}, "0", false},
        CheckerCase{"Required",
                    "exit 2",
                    "exit 0",
                    {CodeLine("2"), kUpdateLine, std::string(kClientStartLine) + "33\n"},
                    "1",
                    true},
        CheckerCase{"Unknown", "exit 3", "exit 0", {CodeLine("3"), kCheckFailedLine}, "0", false},
        CheckerCase{
            "MinusOne", "exit 255", "exit 0", {CodeLine("255"), kCheckFailedLine}, "0", false},
        CheckerCase{"CheckerCrashes",
                    "crash",
                    "exit 0",
                    {CodeLine(std::to_string(128 + SIGSEGV)), kCheckFailedLine},
                    "0",
                    false},
        CheckerCase{"CheckerMissing",
                    "missing",
                    "exit 0",
                    {std::string(kStartFailedLine) + "2\n", kNoUpdateLine},
                    "0",
                    false},
        CheckerCase{"CheckerNotExecutable",
                    "not-executable",
                    "exit 0",
                    {std::string(kStartFailedLine) + "13\n", kNoUpdateLine},
                    "0",
                    false},
        CheckerCase{"ClientMissing",
                    "exit 2",
                    "missing",
                    {kUpdateLine, std::string(kClientStartLine) + "2\n"},
                    "0",
                    false},
        CheckerCase{"ClientNotExecutable",
                    "exit 2",
                    "not-executable",
                    {kUpdateLine, std::string(kClientStartLine) + "13\n"},
                    "0",
                    false}),
    [](const ::testing::TestParamInfo<CheckerCase>& param) { return param.param.name; });

// Settings text for the folder, plus extra probe arguments, under which the check must do nothing
// at all.
struct SkipCase {
  std::string name;
  std::string settings;
  std::vector<std::string> args;
};

class UpgradeSkipped : public ::testing::TestWithParam<SkipCase> {};

// Neither updater may run, and no log line may mention upgrade or the process-start helper.
TEST_P(UpgradeSkipped, RunsNothingAndWritesNoLine) {
  StartFolder folder(GetParam().settings);
  folder.InstallUpdater("Refitter", "exit 2");
  folder.InstallUpdater("Nubro");
  EXPECT_EQ(RunUpgrade(folder, GetParam().args).output, "upgrade 0\n");
  EXPECT_FALSE(fs::exists(folder / "upgrade/Refitter.ran"));
  EXPECT_THAT(folder.Log(), Not(HasSubstr("upgrade")));
  EXPECT_THAT(folder.Log(), Not(HasSubstr("WinExecAndWait32")));
}

// Only exactly AutoUpgrade=0 enables the check. An absent key, 1, 00 and an empty value all skip
// it. So does a --type=renderer argument, even with 0.
INSTANTIATE_TEST_SUITE_P(
    Settings, UpgradeSkipped,
    ::testing::Values(SkipCase{"Default", "", {}}, SkipCase{"One", "AutoUpgrade=1\n", {}},
                      SkipCase{"LeadingZero", "AutoUpgrade=00\n", {}},
                      SkipCase{"Empty", "AutoUpgrade=\n", {}},
                      SkipCase{"SubProcess", "AutoUpgrade=0\n", {"--type=renderer"}}),
    [](const ::testing::TestParamInfo<SkipCase>& param) { return param.param.name; });

// A second probe held in hold mode counts as another process of the program, so the check is
// skipped before the checker would run.
TEST(Upgrade, NotWhileAnotherProcessOfTheProgramRuns) {
  StartFolder folder("AutoUpgrade=0\n");
  folder.InstallUpdater("Refitter", "exit 2");
  Child other(folder.probe(), {"hold"}, folder.path());
  ASSERT_EQ(other.ReadLine(), "ready");
  EXPECT_EQ(RunUpgrade(folder).output, "upgrade 0\n");
  EXPECT_FALSE(fs::exists(folder / "upgrade/Refitter.ran"));
}

TEST(Upgrade, AHangingCheckerIsWaitedForAndNamedInTheLog) {
  StartFolder folder("AutoUpgrade=0\n");
  folder.InstallUpdater("Refitter", "hang");
  Child probe(folder.probe(), {"upgrade"}, folder.path(), folder.Environment());
  // Builds a pattern for the waiting line of this folder's checker. regex_replace puts a backslash
  // before every special character of the path, so a dot in it matches only a dot. The single
  // group captures the pid.
  const std::regex waiting("【shellupgrade::WinExecAndWait32_Process】waiting for " +
                           std::regex_replace(folder / "upgrade/Refitter",
                                              std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                           R"( \(process (\d+)\) to end)");
  std::smatch match;
  std::string log;
  // Polls the log until the line appears. log is kept outside the lambda because match's
  // sub-matches point into it.
  ASSERT_TRUE(Eventually([&] {
    log = folder.Log();
    return std::regex_search(log, match, waiting);
  }));
  const pid_t checker = std::stoi(match[1]);
  // Still waiting; the user (or a task manager) ends the checker.
  EXPECT_EQ(waitpid(probe.pid(), nullptr, WNOHANG), 0);
  ASSERT_EQ(kill(checker, SIGKILL), 0);
  const ChildResult result = probe.Finish();
  EXPECT_EQ(result.output, "upgrade 0\n");
  // The killed checker's code is expected as 128 plus SIGKILL and treated as a failed check.
  EXPECT_THAT(folder.Log(), HasSubstr(CodeLine(std::to_string(128 + SIGKILL))));
  EXPECT_THAT(folder.Log(), HasSubstr(kCheckFailedLine));
}

}  // namespace
