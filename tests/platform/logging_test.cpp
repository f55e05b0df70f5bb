/*
 * Tests the logging library. LOG(severity) writes one record per line, in the form "[4 digits/6
 * digits:SEVERITY:file(line)] text", to the first path given to Initialize, or to the second when
 * the first cannot be opened. SetUp initializes, and TearDown closes with CloseLogFile. Tests that
 * change the minimum with SetMinSeverity set it back to LOG_INFO before ending. A closed file is
 * opened again by the next record. Control characters inside a value are escaped, so each record
 * stays on one line.
 */
#include "platform/logging.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/temp_folder.h"

namespace {

// Reads the whole file as binary, so escaped bytes and line endings reach the checks unchanged.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::logging::Initialize({dir_ + "/shell.log", dir_ + "/debug.log"});
  }
  void TearDown() override { platform::logging::CloseLogFile(); }

  TempFolder folder_{"orv_log"};
  // Members start in declaration order, so folder_ exists before dir_ copies its path.
  const std::string dir_ = folder_.path();
};

TEST_F(LoggingTest, LineFormat) {
  // UTF-8 text and a u16string both come out as UTF-8, and regex_match requires the whole file to
  // be this one line.
  LOG(WARNING) << "【Test】" << 42 << ' ' << std::u16string(u"宽");
  const std::string text = ReadAll(dir_ + "/shell.log");
  const std::regex line(R"(\[\d{4}/\d{6}:WARNING:logging_test\.cpp\(\d+\)\] 【Test】42 宽\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(LoggingTest, SeveritiesBelowTheMinimumBuildNothing) {
  platform::logging::SetMinSeverity(platform::logging::LOG_ERROR);
  int built = 0;
  // The lambda counts how often it is evaluated. Only the ERROR line evaluates it, so built is 1,
  // and the INFO stream expression never ran.
  auto piece = [&built] { return ++built; };
  LOG(INFO) << piece();
  LOG(ERROR) << piece();
  platform::logging::SetMinSeverity(platform::logging::LOG_INFO);
  EXPECT_EQ(built, 1);
  EXPECT_EQ(ReadAll(dir_ + "/shell.log").find(":INFO:"), std::string::npos);
}

TEST_F(LoggingTest, TraceLinesOnlyWhenTheMinimumIsTrace) {
  LOG(TRACE) << "hidden";
  platform::logging::SetMinSeverity(platform::logging::LOG_TRACE);
  LOG(TRACE) << "shown";
  platform::logging::SetMinSeverity(platform::logging::LOG_INFO);
  const std::string text = ReadAll(dir_ + "/shell.log");
  EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
  const std::regex line(R"(\[\d{4}/\d{6}:TRACE:logging_test\.cpp\(\d+\)\] shown\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(LoggingTest, KeepsErrno) {
  // With the file open, and with every open failing (which sets errno on the way).
  for (const std::string& folder : {dir_, dir_ + "/missing"}) {
    // The second folder does not exist, so the write takes the failing-open path and errno must
    // still come back unchanged.
    platform::logging::Initialize({folder + "/shell.log", folder + "/debug.log"});
    errno = EACCES;
    LOG(ERROR) << "failure";
    EXPECT_EQ(errno, EACCES) << folder;
  }
}

TEST_F(LoggingTest, FallsBackWhenTheFolderIsMissing) {
  // The first path's folder is missing, so the record goes to the second path, and CurrentLogFile
  // names it.
  platform::logging::Initialize({dir_ + "/missing/shell.log", dir_ + "/debug.log"});
  LOG(INFO) << "to the fallback";
  EXPECT_EQ(platform::logging::CurrentLogFile(), dir_ + "/debug.log");
  EXPECT_NE(ReadAll(dir_ + "/debug.log").find("to the fallback"), std::string::npos);
}

TEST_F(LoggingTest, ReopensAfterClose) {
  LOG(INFO) << "one";
  // After CloseLogFile CurrentLogFile is empty, yet the next LOG opens the same file again and
  // appends, so both lines are there.
  platform::logging::CloseLogFile();
  EXPECT_EQ(platform::logging::CurrentLogFile(), "");
  LOG(INFO) << "two";
  const std::string text = ReadAll(dir_ + "/shell.log");
  EXPECT_NE(text.find("one"), std::string::npos);
  EXPECT_NE(text.find("two"), std::string::npos);
}

TEST_F(LoggingTest, FatalWritesItsLineAndEndsWithATrap) {
  // The death test runs in a child. The line is written before the trap, so the parent still finds
  // it in the file.
  EXPECT_EXIT({ LOG(FATAL) << "the end"; }, ::testing::KilledBySignal(SIGTRAP), "");
  EXPECT_NE(ReadAll(dir_ + "/shell.log").find(":FATAL:logging_test.cpp"), std::string::npos);
}

// A logged value, however it was made, stays inside its own record.
TEST_F(LoggingTest, ControlCharactersInAValueAreEscaped) {
  struct Case {
    std::string value;
    const char* written;
  };
  const Case cases[] = {
      {"a\n[1217/000000:FATAL:forged.cpp(1)] b", "a\\n[1217/000000:FATAL:forged.cpp(1)] b"},
      {"cr\rlf\r\n", "cr\\rlf\\r\\n"},
      {"tab\tesc\x1b del\x7f", "tab\\tesc\\x1b del\\x7f"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"宽 \\n stays", "宽 \\n stays"},
  };
  for (const Case& c : cases) {
    platform::logging::Initialize({dir_ + "/shell.log", dir_ + "/debug.log"});
    // Removing and then closing the file makes the next LOG start a fresh one holding only this
    // record. The u16string's newline must be escaped too.
    std::remove((dir_ + "/shell.log").c_str());
    platform::logging::CloseLogFile();
    LOG(INFO) << "key \"" << c.value << "\" " << std::u16string(u"v\nw");
    const std::string text = ReadAll(dir_ + "/shell.log");
    const std::string record = std::string("] key \"") + c.written + "\" v\\nw\n";
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    ASSERT_GE(text.size(), record.size()) << text;
    EXPECT_EQ(text.substr(text.size() - record.size()), record);
  }
}

}  // namespace
