/*
 * Tests the shell log by running the probe as child processes and reading the daily file it writes
 * into the logs folder of the program folder. Every child runs from a second folder, elsewhere_,
 * so a debug.log written in the current folder is never confused with the program folder's file.
 * Lines splits the file, ExpectBanner checks the four-line start and end banners, and regexes
 * check the probe's own lines. The fixture installs the probe and creates logs/ before each test;
 * some tests remove it to see where the lines go then.
 */
#include "shell/shell_log.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/shell_utils.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/today.h"

namespace {

namespace fs = std::filesystem;

// Splits on '\n' with getline, so a final newline adds no empty last entry: "a\nb\n" gives two
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string BannerLine(int sourceLine, const std::string& text) {
  return ":INFO:shell.cpp(" + std::to_string(sourceLine) + ")] " + text;
}

// Checks the four banner lines starting at `at`; the prefix before the source is the time.
void ExpectBanner(const std::vector<std::string>& lines, size_t at, int firstSourceLine,
                  const std::string& title, pid_t pid) {
  // An ASSERT here returns only from this helper, so the calling test goes on and is marked
  // failed.
  ASSERT_GE(lines.size(), at + 4);
  const std::string rule(45, '=');
  const std::string expected[] = {
      BannerLine(firstSourceLine, rule), BannerLine(firstSourceLine + 1, title),
      BannerLine(firstSourceLine + 2,
                 "==========processID: " + std::to_string(pid) + "===================="),
      BannerLine(firstSourceLine + 3, rule)};
  // Matches "[MMDD/HHMMSS": 1 bracket + 4 digits + 1 slash + 6 digits = 12 characters, which is
  // why the split below is at 12.
  const std::regex stamp(R"(\[\d{4}/\d{6})");
  for (size_t i = 0; i < 4; ++i) {
    const std::string& line = lines[at + i];
    ASSERT_GT(line.size(), 12u);
    EXPECT_TRUE(std::regex_match(line.substr(0, 12), stamp)) << line;
    // The rest must match exactly, e.g. ":INFO:shell.cpp(272)] " followed by the 45-character rule
    // for the first line when firstSourceLine is 272.
    EXPECT_EQ(line.substr(12), expected[i]);
  }
}

// Banner titles, each padded with '=' to the 45 characters of the rule.
const char* kStarting = "==========shell.log starting=================";
const char* kEnding = "==========shell.log ending===================";

class ShellLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh probe in a fresh program folder, and logs/ exists unless the test
    // removes it.
    probe_ = InstallProgram(SHELL_PROBE, program_.path());
    fs::create_directory(program_ / "logs");
  }
  std::string TodaysLog() const { return "logs/shell_" + TodayAsLogDate() + ".log"; }
  TempFolder program_;
  TempFolder elsewhere_;
  std::string probe_;
};

TEST_F(ShellLogTest, ProcessWritesBannersAndLinesToTodaysFile) {
  // Arguments: two lines, each with no padding.
  Child child(probe_, {"log", "2", "0"}, elsewhere_.path());
  const pid_t pid = child.pid();
  ASSERT_EQ(child.Finish().waitStatus, 0);
  const std::string text = program_.Read(TodaysLog());
  const std::vector<std::string> lines = Lines(text);
  // 4 start banner lines + 2 probe lines + 4 end banner lines = 10.
  ASSERT_EQ(lines.size(), 10u) << text;
  ExpectBanner(lines, 0, 272, kStarting, pid);
  const std::regex line(R"(\[\d{4}/\d{6}:INFO:shell_probe\.cpp\(\d+\)\] 【probe】)" +
                        std::to_string(pid) + R"( [01] )");
  EXPECT_TRUE(std::regex_match(lines[4], line)) << lines[4];
  EXPECT_TRUE(std::regex_match(lines[5], line)) << lines[5];
  ExpectBanner(lines, 6, 279, kEnding, pid);
  // Lines end in '\n' alone.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // With logs/ present, nothing goes to the current folder.
  EXPECT_FALSE(fs::exists(elsewhere_ / "debug.log"));
}

TEST_F(ShellLogTest, SecondStartAppendsAndAnEarlyEndLeavesNoEndBanner) {
  // The first run writes 8 lines (two banners, no probe lines); the second appends its start
  // banner at 8 to 11 and one "started" line at 12, so there are 13 lines and no end banner.
  ASSERT_EQ(RunChild(probe_, {"log", "0", "0"}, elsewhere_.path()).waitStatus, 0);
  Child second(probe_, {"log-start"}, elsewhere_.path());
  const pid_t pid = second.pid();
  ASSERT_EQ(second.Finish().waitStatus, 0);
  const std::vector<std::string> lines = Lines(program_.Read(TodaysLog()));
  ASSERT_EQ(lines.size(), 13u);
  ExpectBanner(lines, 8, 272, kStarting, pid);
  EXPECT_NE(lines[12].find("】started"), std::string::npos);
}

TEST_F(ShellLogTest, WithoutTheLogsFolderLinesGoToDebugLogInTheCurrentFolder) {
  fs::remove(program_ / "logs");
  Child child(probe_, {"log", "1", "0"}, elsewhere_.path());
  const pid_t pid = child.pid();
  ASSERT_EQ(child.Finish().waitStatus, 0);
  const std::vector<std::string> lines = Lines(elsewhere_.Read("debug.log"));
  // 4 + 1 + 4 = 9 lines, all in debug.log of the folder the child ran from.
  ASSERT_EQ(lines.size(), 9u);
  ExpectBanner(lines, 0, 272, kStarting, pid);
  EXPECT_FALSE(fs::exists(program_ / "logs"));  // never created
}

// A program folder without "logs" says so once on stderr, and only then.
TEST_F(ShellLogTest, AMissingLogsFolderIsSaidOnStderr) {
  // "2>&1" points stderr at the captured pipe before "1>/dev/null" drops stdout, so the output
  // holds stderr alone.
  const std::string command = probe_ + " log 1 0 2>&1 1>/dev/null";
  const std::string with = RunChild("/bin/sh", {"-c", command}, elsewhere_.path()).output;
  EXPECT_EQ(with.find("logs"), std::string::npos) << with;
  fs::remove_all(program_ / "logs");
  const std::string without = RunChild("/bin/sh", {"-c", command}, elsewhere_.path()).output;
  const std::string said = "Marovane: there is no folder " + (program_ / "logs") + ",";
  ASSERT_NE(without.find(said), std::string::npos) << without;
  // A second find, starting just past the first hit, must fail: the notice appears exactly once.
  EXPECT_EQ(without.find(said, without.find(said) + 1), std::string::npos) << without;
  EXPECT_FALSE(fs::exists(program_ / "logs"));
}

TEST_F(ShellLogTest, LinesOfConcurrentProcessesStayWholeAndInOrder) {
  constexpr int kLines = 1500;
  constexpr int kPadding = 6000;  // longer than a pipe buffer, so no write is small
  // Both children start before either is waited for, so they write to the same daily file at the
  // same time.
  Child first(probe_, {"log", std::to_string(kLines), std::to_string(kPadding)}, elsewhere_.path());
  Child second(probe_, {"log", std::to_string(kLines), std::to_string(kPadding)},
               elsewhere_.path());
  const pid_t pids[] = {first.pid(), second.pid()};
  ASSERT_EQ(first.Finish().waitStatus, 0);
  ASSERT_EQ(second.Finish().waitStatus, 0);

  // "[MMDD/HHMMSS:INFO:shell_probe.cpp(N)] 【probe】PID SEQ xxx...": the head by pattern, the
  // long tail by hand (std::regex recurses per character).
  const std::regex head(R"(\[\d{4}/\d{6}:INFO:shell_probe\.cpp\(\d+\)\] 【probe】)");
  // The next sequence number expected from each pid; a pid not listed fails the count check below.
  std::map<long, int> next = {{pids[0], 0}, {pids[1], 0}};
  std::map<long, int> banners;
  for (const std::string& text : Lines(program_.Read(TodaysLog()))) {
    // "】" is 3 bytes in UTF-8, so start takes the head up to and including it; without one, start
    // is empty and cannot match.
    const size_t mark = text.find("】");
    std::smatch m;
    const std::string start = text.substr(0, mark == std::string::npos ? 0 : mark + 3);
    if (std::regex_match(start, m, head)) {
      long pid = 0;
      int seq = 0;
      int used = 0;
      // %n is not counted in sscanf's return value, so 2 means pid and seq were read; used covers
      // "PID SEQ " with its trailing blank.
      ASSERT_EQ(std::sscanf(text.c_str() + start.size(), "%ld %d %n", &pid, &seq, &used), 2);
      ASSERT_EQ(next.count(pid), 1u) << text.substr(0, 80);
      EXPECT_EQ(seq, next[pid]++);
      // The tail must be exactly 6000 'x': a line cut or mixed with the other process's line fails
      // here.
      EXPECT_EQ(text.substr(start.size() + static_cast<size_t>(used)), std::string(kPadding, 'x'));
    } else {
      ASSERT_NE(text.find(":INFO:shell.cpp("), std::string::npos) << text.substr(0, 80);
      const size_t at = text.find("processID: ");
      // "processID: " is 11 characters; stol reads the digits and stops at the '=' after them.
      if (at != std::string::npos) ++banners[std::stol(text.substr(at + 11))];
    }
  }
  for (const pid_t pid : pids) {
    EXPECT_EQ(next[pid], kLines);
    EXPECT_EQ(banners[pid], 2);  // start and end banner
  }
}

}  // namespace
