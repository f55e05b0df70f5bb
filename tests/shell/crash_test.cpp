// Crash handling in real processes that fault: the record line, the ERROR log line, the dump,
// and the end by the same signal. Without a display: the browser process's box cannot appear
// (the box itself is tested under Xvfb in crash_box_test).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "start_folder.h"
#include "support/child_process.h"
#include "support/ordinary_user.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The pid is taken before Finish, while the child is known.
struct CrashRun {
  pid_t pid = -1;
  ChildResult result;
};

// Runs the probe in `mode` from the current folder `workFolder` and lets it crash.
CrashRun RunCrash(const StartFolder& folder, const std::vector<std::string>& args,
                  const std::string& workFolder) {
  Child child(folder.probe(), args, workFolder, folder.Environment());
  CrashRun run;
  run.pid = child.pid();
  // EXPECT rather than ASSERT, so Finish still runs and reaps the child when "ready" is missing.
  EXPECT_EQ(child.ReadLine(), "ready");
  run.result = child.Finish();
  return run;
}

// A normal exit gives 0, which never equals an expected signal.
int EndSignal(const ChildResult& result) {
  return WIFSIGNALED(result.waitStatus) ? WTERMSIG(result.waitStatus) : 0;
}

// "2026-1-5 9:3:7|dump|<last error>|<pid>|<name>"; gives the last error, -1 when it does not match.
long RecordedError(const std::string& line, pid_t pid, const std::string& name) {
  // regex_match needs the whole line to match. Month, day and time fields have no leading zero,
  // and group 1 captures the last error. With an empty name the line must end with '|'. For
  // example, "2026-1-5 9:3:7|dump|0|1234|--type=renderer" gives 0 for pid 1234.
  const std::regex form(R"(\d{4}-[1-9]\d?-[1-9]\d? \d{1,2}:\d{1,2}:\d{1,2}\|dump\|(\d+)\|)" +
                        std::to_string(pid) + "\\|" + name);
  std::smatch match;
  if (!std::regex_match(line, match, form)) return -1;
  return std::stol(match[1]);
}

// The source position and message wording are fixed here, so a change to the crash logger's text
// or line must be mirrored.
std::string ErrorLine(pid_t pid, const std::string& name, long lastError) {
  return ":ERROR:dumpfile.cpp(133)] 【dumpfile::RecordDumpLog】进程崩溃，" + name +
         "|进程ID:" + std::to_string(pid) + ", 异常码：" + std::to_string(lastError) + "\n";
}

struct CrashCase {
  std::string mode;
  int signal;
};

class CrashInSubProcess : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashInSubProcess, RecordsLogsDumpsAndEndsWithTheSignal) {
  StartFolder folder;
  folder.InstallCrashPlugin();
  fs::create_directories(folder / "work");
  // Running from work shows where the record goes.
  const CrashRun run = RunCrash(folder, {GetParam().mode, "--type=gpu-process"}, folder / "work");

  EXPECT_EQ(EndSignal(run.result), GetParam().signal);
  // The record goes to the current folder, not the program folder, and ends with CR LF.
  EXPECT_FALSE(fs::exists(folder / "dumplog"));
  const std::string records = folder.Read("work/dumplog");
  ASSERT_EQ(folder.Lines("work/dumplog").size(), 1u) << records;
  // The last two bytes of the record file must be CR LF.
  EXPECT_EQ(records.substr(records.size() - 2), "\r\n");
  const long lastError =
      RecordedError(folder.Lines("work/dumplog")[0], run.pid, "--type=gpu-process");
  ASSERT_GE(lastError, 0) << records;
  EXPECT_THAT(folder.Log(), HasSubstr(ErrorLine(run.pid, "--type=gpu-process", lastError)));

  const std::string dump = folder.Read("cache/Marovane/dumpfile.dmp");
  EXPECT_THAT(dump, HasSubstr("signal: " + std::to_string(GetParam().signal) + " ("));
  EXPECT_THAT(dump, HasSubstr("process: " + std::to_string(run.pid) + "\n"));
  EXPECT_THAT(dump, HasSubstr("process name: --type=gpu-process\n"));
  EXPECT_THAT(dump, HasSubstr("\nbacktrace:\n"));
  EXPECT_THAT(dump, HasSubstr("[stack]"));  // the memory map
  EXPECT_THAT(dump, ::testing::EndsWith("end of dump\n"));
  // The dump must be mode 0600 exactly, owner read and write only.
  EXPECT_EQ(fs::status(folder.dumpPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The signal each probe mode must end with: "fatal" ends by SIGTRAP, "abort" by SIGABRT, and the
// rest by SIGSEGV. The same number must appear in the dump's "signal:" line.
INSTANTIATE_TEST_SUITE_P(
    Faults, CrashInSubProcess,
    ::testing::Values(CrashCase{"segv", SIGSEGV}, CrashCase{"abort", SIGABRT},
                      CrashCase{"fatal", SIGTRAP}, CrashCase{"overflow", SIGSEGV},
                      CrashCase{"threads", SIGSEGV}, CrashCase{"plugin", SIGSEGV},
                      CrashCase{"plugin-takeover", SIGSEGV}, CrashCase{"replace", SIGSEGV}));

// Run as the browser process, which has no --type. The output shows the plugin found no earlier
// handler and its own never ran, yet the dump names crashy.pln and one record is written.
TEST(CrashHandling, APluginCannotTakeTheFaultsOver) {
  StartFolder folder;
  folder.InstallCrashPlugin();
  const CrashRun run = RunCrash(folder, {"plugin-takeover"}, folder.path());
  EXPECT_EQ(EndSignal(run.result), SIGSEGV);
  EXPECT_THAT(run.result.output, HasSubstr("previous handler: none"));
  EXPECT_THAT(run.result.output, Not(HasSubstr("foreign handler ran")));
  EXPECT_THAT(folder.Read("cache/Marovane/dumpfile.dmp"), HasSubstr("/crashy.pln"));
  EXPECT_EQ(folder.Lines("dumplog").size(), 1u);
}

// The program's own sigaction call reports no previous handler, and the crash is still recorded
// once.
TEST(CrashHandling, TheProgramItselfCannotReplaceTheHandlers) {
  StartFolder folder;
  const CrashRun run = RunCrash(folder, {"replace"}, folder.path());
  EXPECT_EQ(EndSignal(run.result), SIGSEGV);
  EXPECT_THAT(run.result.output, HasSubstr("sigaction 0 previous none"));
  EXPECT_EQ(folder.Lines("dumplog").size(), 1u);
}

// The browser process has no --type argument, so its record's name field is empty and the line
// ends in '|'.
TEST(CrashHandling, BrowserProcessRecordHasAnEmptyName) {
  StartFolder folder;
  const CrashRun run = RunCrash(folder, {"segv"}, folder.path());
  EXPECT_EQ(EndSignal(run.result), SIGSEGV);
  ASSERT_EQ(folder.Lines("dumplog").size(), 1u);
  const std::string record = folder.Lines("dumplog")[0];
  EXPECT_EQ(record.back(), '|');
  const long lastError = RecordedError(record, run.pid, "");
  EXPECT_GE(lastError, 0) << record;
  EXPECT_THAT(folder.Log(), HasSubstr(ErrorLine(run.pid, "", lastError)));
  EXPECT_THAT(folder.Read("cache/Marovane/dumpfile.dmp"), HasSubstr("end of dump\n"));
}

// The record is written but no dump, and the process still ends by SIGSEGV.
TEST(CrashHandling, AFaultInsideTheHandlerEndsTheProcessAtOnce) {
  StartFolder folder;
  // The probe aborts with a damaged environment, which the handler reads to start the box.
  const CrashRun run = RunCrash(folder, {"handler-fault"}, folder.path());
  EXPECT_EQ(EndSignal(run.result), SIGSEGV);
  EXPECT_EQ(folder.Lines("dumplog").size(), 1u);
  EXPECT_FALSE(fs::exists(folder.dumpPath()));
}

// A directory at dumplog makes the record file unwritable, yet the log line and the dump must
// still appear.
TEST(CrashHandling, AnUnwritableRecordFileStillLeavesTheLogLineAndTheDump) {
  StartFolder folder;
  fs::create_directories(folder / "dumplog");  // a folder where the record file would be
  const CrashRun run = RunCrash(folder, {"segv", "--type=gpu-process"}, folder.path());
  EXPECT_EQ(EndSignal(run.result), SIGSEGV);
  EXPECT_THAT(folder.Log(), HasSubstr("|进程ID:" + std::to_string(run.pid) + ", 异常码："));
  EXPECT_THAT(folder.Read("cache/Marovane/dumpfile.dmp"), HasSubstr("end of dump\n"));
}

// Another user plants the record file in a shared current folder: a FIFO nobody reads would
// hold the crashing process for ever, a link would make it write where the link points.
struct PlantedRecord {
  std::string name;
  bool fifo;
};

class PlantedRecordFile : public ::testing::TestWithParam<PlantedRecord> {};

TEST_P(PlantedRecordFile, IsLeftAloneAndTheCrashRoadGoesOn) {
  StartFolder folder;
  // The exec bits let the ordinary user pass through the program folder to reach shared.
  fs::permissions(folder.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  folder.Write("elsewhere", "untouched\n");
  // elsewhere is made writable by everybody, so a followed link could change it; its text staying
  // "untouched" shows it was not followed.
  fs::permissions(folder / "elsewhere", fs::perms::all);
  const std::string shared = folder / "shared";
  fs::create_directories(shared);
  const std::string planted = shared + "/dumplog";
  const bool fifo = GetParam().fifo;
  const std::string target = folder / "elsewhere";
  // The planting must succeed: 0 is the result of mkfifo or symlink.
  ASSERT_EQ(RunAsOrdinaryUser(shared,
                              [&] {
                                return fifo ? mkfifo(planted.c_str(), 0666)
                                            : symlink(target.c_str(), planted.c_str());
                              }),
            0);

  // The crash runs with shared as its current folder, where the record file would go. Finishing at
  // all shows a planted FIFO did not hold the process.
  const CrashRun run = RunCrash(folder, {"segv", "--type=gpu-process"}, shared);
  EXPECT_EQ(EndSignal(run.result), SIGSEGV);
  EXPECT_EQ(folder.Read("elsewhere"), "untouched\n");
  EXPECT_THAT(folder.Log(), HasSubstr("|进程ID:" + std::to_string(run.pid) + ", 异常码："));
  EXPECT_THAT(folder.Read("cache/Marovane/dumpfile.dmp"), HasSubstr("end of dump\n"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedRecordFile,
                         ::testing::Values(PlantedRecord{"fifo", true},
                                           PlantedRecord{"link", false}),
                         [](const ::testing::TestParamInfo<PlantedRecord>& kind) {
                           return kind.param.name;
                         });

TEST(CrashHandling, TwoProcessesFaultingAtOnceEachLeaveAWholeRecord) {
  StartFolder folder;
  // Both are ready before either input is closed, so the two faults come close together.
  Child first(folder.probe(), {"segv", "--type=renderer"}, folder.path(), folder.Environment());
  Child second(folder.probe(), {"abort", "--type=gpu-process"}, folder.path(),
               folder.Environment());
  ASSERT_EQ(first.ReadLine(), "ready");
  ASSERT_EQ(second.ReadLine(), "ready");
  const pid_t firstPid = first.pid();
  const pid_t secondPid = second.pid();
  first.CloseInput();
  second.CloseInput();
  EXPECT_EQ(EndSignal(first.Finish()), SIGSEGV);
  EXPECT_EQ(EndSignal(second.Finish()), SIGABRT);

  const std::vector<std::string> records = folder.Lines("dumplog");
  ASSERT_EQ(records.size(), 2u) << folder.Read("dumplog");
  // Counts matches of every record against both processes; each record is checked against the
  // first and the second.
  int matched = 0;
  for (const std::string& record : records) {
    if (RecordedError(record, firstPid, "--type=renderer") >= 0) ++matched;
    if (RecordedError(record, secondPid, "--type=gpu-process") >= 0) ++matched;
  }
  EXPECT_EQ(matched, 2);
  // One whole dump, of one of them.
  const std::string dump = folder.Read("cache/Marovane/dumpfile.dmp");
  // "crash dump\n" at offset 0 and nowhere after means one dump header, not two interleaved.
  EXPECT_EQ(dump.find("crash dump\n"), 0u);
  EXPECT_EQ(dump.find("crash dump\n", 1), std::string::npos);
  EXPECT_THAT(dump, ::testing::EndsWith("end of dump\n"));
}

TEST(CrashHandling, ADumpBeingWrittenByAnotherProcessIsLeftWhole) {
  StartFolder folder;
  fs::create_directories(folder / "cache/Marovane");
  folder.Write("cache/Marovane/dumpfile.dmp", "another process's dump\n");
  // An exclusive flock on the existing dump stands for another process writing it. O_CLOEXEC keeps
  // this descriptor out of the spawned probe. The crash must still write its record but leave the
  // dump unchanged.
  const int held = open(folder.dumpPath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const CrashRun run = RunCrash(folder, {"segv", "--type=renderer"}, folder.path());
  close(held);
  EXPECT_EQ(EndSignal(run.result), SIGSEGV);
  EXPECT_EQ(folder.Lines("dumplog").size(), 1u);
  EXPECT_EQ(folder.Read("cache/Marovane/dumpfile.dmp"), "another process's dump\n");
}

// The web process: the engine's own fault handler (installed before or after ours) keeps the
// faults it takes on purpose; the others are recorded as the renderer's.
class WebProcessCrash : public ::testing::TestWithParam<std::string> {};

// No --type is passed, yet the record, log line and dump must name the process --type=renderer.
// "repaired" in the output shows the engine handler handled its own fault first.
TEST_P(WebProcessCrash, EngineKeepsItsFaultsOthersAreRecorded) {
  StartFolder folder;
  const CrashRun run = RunCrash(folder, {GetParam()}, folder.path());
  EXPECT_THAT(run.result.output, HasSubstr("repaired\n"));
  EXPECT_EQ(EndSignal(run.result), SIGSEGV);
  ASSERT_EQ(folder.Lines("dumplog").size(), 1u);
  const long lastError = RecordedError(folder.Lines("dumplog")[0], run.pid, "--type=renderer");
  EXPECT_GE(lastError, 0);
  EXPECT_THAT(folder.Log(), HasSubstr(ErrorLine(run.pid, "--type=renderer", lastError)));
  EXPECT_THAT(folder.Read("cache/Marovane/dumpfile.dmp"),
              HasSubstr("process name: --type=renderer\n"));
}

INSTANTIATE_TEST_SUITE_P(EngineHandlerOrder, WebProcessCrash,
                         ::testing::Values("web-before", "web-after"));

}  // namespace
