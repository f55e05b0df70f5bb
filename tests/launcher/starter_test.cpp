// The real starter, copied into a temporary folder beside a fixture main program that records
// its folder and arguments.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launch_folder.h"
#include "support/deep_folder.h"

using namespace std::string_literals;
using launcher_test::LaunchFolder;
using launcher_test::LaunchOptions;
using launcher_test::LaunchResult;
using Arguments = std::vector<std::string>;

namespace {

// One run's starter arguments (after argv[0]) and the exact argument list the fixture main program
// must record for it.
struct ArgumentCase {
  Arguments starterArguments;
  Arguments expected;
};

// gtest builds a new fixture for each test, so each test gets its own LaunchFolder, and SetUp puts
// the recording fixture in place before any run.
class StarterTest : public testing::Test {
 protected:
  void SetUp() override { folder_.InstallMainProgram(); }

  // Runs the starter with each case's arguments and compares what the main program received.
  void ExpectArguments(const std::vector<ArgumentCase>& cases, const std::string& locale) {
    // Each case is a separate Run. The trace shows only the first argument ("(none)" for an empty
    // list), since the cases show that only the first one yields items.
    for (const ArgumentCase& c : cases) {
      LaunchOptions options;
      options.arguments = c.starterArguments;
      options.locale = locale;
      const std::string shown = c.starterArguments.empty() ? "(none)" : c.starterArguments[0];
      SCOPED_TRACE("argument: " + shown + ", locale " + locale);
      const LaunchResult result = folder_.Run(options);
      ExpectStarted(result);
      // An ASSERT inside ExpectStarted only returns from that helper and the loop goes on, so this
      // check keeps a missing record from being dereferenced.
      if (result.record) {
        EXPECT_EQ(result.record->arguments, c.expected);
      }
    }
  }

  // A successful start exits 0 with no error output, leaves a main program that was reaped with
  // exit 0, and that program recorded the program folder and its full path, whatever path or
  // folder the starter was called from.
  void ExpectStarted(const LaunchResult& result) const {
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errorOutput, "");
    EXPECT_TRUE(result.mainProgramRan);
    EXPECT_EQ(result.mainProgramExitCode, 0);
    ASSERT_TRUE(result.record.has_value());
    EXPECT_EQ(result.record->folder, folder_.path());
    EXPECT_EQ(result.record->program, folder_.mainProgramPath());
  }

  // A reported failure still exits 0. rfind at position 0 is a prefix test, so the output must
  // begin with the "cannot start <path>: " line, and nothing may have run or been recorded.
  void ExpectReportedFailure(const LaunchResult& result) const {
    EXPECT_EQ(result.exitCode, 0);
    const std::string line = "starter: cannot start " + folder_.mainProgramPath() + ": ";
    EXPECT_EQ(result.errorOutput.rfind(line, 0), 0u) << result.errorOutput;
    EXPECT_FALSE(result.mainProgramRan);
    EXPECT_FALSE(result.record.has_value());
  }

  LaunchFolder folder_;
};

// Started from a folder whose path the system cannot give, the starter must not fall back to a
// main program of the same name in the caller's current folder.
TEST_F(StarterTest, UnknownOwnFolderStartsNothing) {
  // The starter is called through a copy placed under `deep`, which is what leaves it unable to
  // resolve its own folder.
  DeepFolder deep(folder_.outside());
  LaunchOptions options;
  options.startPath = deep.Install(folder_.path() + "/starter", "starter");
  options.arguments = {"myapp://--shell-app-user=demo/"};
  // Any lookup against the current folder would find the fixture Marovane here, so a record
  // appearing would show a wrong fallback.
  options.workingFolder = folder_.path();  // holds a main program the starter must not take
  const LaunchResult result = folder_.Run(options);
  EXPECT_EQ(result.exitCode, 0);
  // Its last line (a sanitizer runtime may add a note of its own before it).
  const std::string line =
      "starter: cannot find the folder it was started from (/proc/self/exe is unreadable or its "
      "path too long); nothing was started\n";
  // Only the tail is compared, because other text may come first. The size check keeps substr from
  // throwing out_of_range when the output is shorter than the line.
  ASSERT_GE(result.errorOutput.size(), line.size()) << result.errorOutput;
  EXPECT_EQ(result.errorOutput.substr(result.errorOutput.size() - line.size()), line);
  EXPECT_FALSE(result.mainProgramRan);
  EXPECT_FALSE(result.record.has_value());
}

TEST_F(StarterTest, PassesTheItemsOfTheFirstArgument) {
  ExpectArguments(
      {
          {{"myapp://--shell-app-user=demo,--shell-app-mode=exam/"},
           {"--shell-app-user=demo", "--shell-app-mode=exam"}},
          {{"myapp://a,,b"}, {"a", "b"}},
          {{"myapp://,a,"}, {"a"}},
          {{"myapp://a,b//"}, {"a", "b/"}},
          {{"myapp://b://c"}, {"b://c"}},
          {{"myapp://x%20y"}, {"x%20y"}},
          {{"myapp://a"}, {"a"}},
          {{"myapp://a,b", "further", "myapp://c"}, {"a", "b"}},
      },
      "C.UTF-8");
}

// Blanks and tabs split items as commas do, so "  a\tb ,, c  d/" gives four arguments, and text of
// only blanks and commas gives none.
TEST_F(StarterTest, BlanksInsideItemsSeparateArguments) {
  ExpectArguments(
      {
          {{"myapp://a b,c"}, {"a", "b", "c"}},
          {{"myapp://  a\tb ,, c  d/"}, {"a", "b", "c", "d"}},
          {{"myapp:// , \t,"}, {}},
      },
      "C.UTF-8");
}

// Each case starts the main program with no arguments: no argument at all, an empty item list with
// or without a slash, or a first argument lacking "://" such as "myapp:/a,b".
TEST_F(StarterTest, WithoutItemsStartsTheMainProgramWithoutArguments) {
  ExpectArguments(
      {
          {{}, {}},
          {{"myapp://,"}, {}},
          {{"myapp://"}, {}},
          {{"myapp:///"}, {}},
          {{"myapp://,/"}, {}},
          // Not URL-style: no "://" at all.
          {{""}, {}},
          {{"a"}, {}},
          {{"ab"}, {}},
          {{"--shell-app-user=demo"}, {}},
          {{"myapp:/a,b"}, {}},
      },
      "C.UTF-8");
}

// Quotes, substitutions, redirections and wildcards arrive as literal text and are split only at
// commas and blanks, so "a;touch pwned" becomes two arguments; newline and carriage return stay
// inside their item.
TEST_F(StarterTest, ShellCharactersReachTheMainProgramAsPlainText) {
  ExpectArguments(
      {
          {{R"(myapp://"quoted",'single',$HOME,${HOME},`id`,$(id),a;id,a|id,a&&id,)"
            R"(>out,<in,*,~,\x\,%PATH%)"},
           {R"("quoted")", "'single'", "$HOME", "${HOME}", "`id`", "$(id)", "a;id", "a|id", "a&&id",
            ">out", "<in", "*", "~", R"(\x\)", "%PATH%"}},
          {{"myapp://a;touch pwned,$(touch${IFS}pwned),`touch pwned`"},
           {"a;touch", "pwned", "$(touch${IFS}pwned)", "`touch", "pwned`"}},
          {{"myapp://line1\nline2,cr\rend,\"a b\""}, {"line1\nline2", "cr\rend", "\"a", "b\""}},
      },
      "C.UTF-8");
  // The folder listings show that no argument created a file: only the fixture and the starter
  // copy on one side, only the record and the error output on the other.
  EXPECT_EQ(LaunchFolder::Entries(folder_.path()), (Arguments{"Marovane", "starter"}));
  EXPECT_EQ(LaunchFolder::Entries(folder_.outside()), (Arguments{"record", "stderr"}));
}

// Under each locale, text already in that locale's encoding comes through byte for byte, UTF-8
// under C.UTF-8 and GBK bytes under zh_CN.GBK.
TEST_F(StarterTest, TextInTheLocaleEncodingPassesUnchanged) {
  ExpectArguments({{{"myapp://你好,😀,é/"}, {"你好", "😀", "é"}}}, "C.UTF-8");
  ExpectArguments({{{"myapp://\xC4\xE3\xBA\xC3,b"}, {"\xC4\xE3\xBA\xC3", "b"}}}, "zh_CN.GBK");
}

TEST_F(StarterTest, InvalidBytesBecomeReplacementCharacters) {
  // Undecodable bytes become U+FFFD, written back in the locale's encoding ('?' where it has none).
  ExpectArguments({{{"myapp://ok,\xFF\xFE,a\xC3"}, {"ok", "\uFFFD\uFFFD", "a\uFFFD"}}}, "C.UTF-8");
  // Under GBK, each undecodable lone byte comes back as a single '?'.
  ExpectArguments({{{"myapp://ok,\xFF,\xC4"}, {"ok", "?", "?"}}}, "zh_CN.GBK");
}

// One item of 120000 bytes and 20000 short items ("0," through "19999,"; the last comma leaves an
// empty item, which is dropped) check that neither length nor count is cut.
TEST_F(StarterTest, VeryLongTextsPassWhole) {
  const std::string longItem(120000, 'x');
  Arguments manyItems;
  std::string argument = "myapp://";
  for (int i = 0; i < 20000; ++i) {
    manyItems.push_back(std::to_string(i));
    argument += manyItems.back() + ",";
  }
  ExpectArguments({{{"myapp://" + longItem + "/"}, {longItem}}, {{argument}, manyItems}},
                  "C.UTF-8");
}

// Called through a symbolic link outside the program folder, with "/" as its working folder, the
// starter must still run the main program in the link target's folder.
TEST_F(StarterTest, RunsTheMainProgramInItsOwnFolderWhereverItIsCalledFrom) {
  const std::string link = folder_.outside() + "/starter-link";
  std::filesystem::create_symlink(folder_.path() + "/starter", link);
  LaunchOptions options;
  options.arguments = {"myapp://a"};
  options.startPath = link;
  options.workingFolder = "/";
  const LaunchResult result = folder_.Run(options);
  ExpectStarted(result);
  EXPECT_EQ(result.record->arguments, Arguments{"a"});
}

TEST_F(StarterTest, EndsWhileTheMainProgramStillRuns) {
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);  // only the read end may reach the main program
  LaunchOptions options;
  options.arguments = {"myapp://a"};
  options.input = input[0];
  options.holdMainProgram = true;
  const pid_t starter = folder_.Start(options);
  // After this close the main program holds the only read end, and the test's open write end keeps
  // the held main program waiting.
  close(input[0]);
  const int exitCode = LaunchFolder::WaitForStarter(starter);

  // The main program waits for its input to close, so it is still running now.
  int status = 0;
  // With WNOHANG, waitpid returns 0 when a child exists but none has ended. The main program was
  // left as this process's child, so 0 means it is still running.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), 0);
  // Closing the write end gives the main program end of input, so it ends and Collect can reap it.
  close(input[1]);
  LaunchResult result;
  result.exitCode = exitCode;
  folder_.Collect(result);
  ExpectStarted(result);
}

// Each case leaves a main program that cannot start. Because no "pwned" file appears, the file's
// text was never run.
TEST_F(StarterTest, ReportsAMainProgramThatCannotStartAndStillEndsWithZero) {
  struct Case {
    const char* name;
    std::string content;  // empty: no file at all
    unsigned mode;
  };
  const std::vector<Case> cases = {
      {"missing", "", 0},
      {"not executable", "#!/bin/sh\ntouch pwned\n", 0644},
      // Without "#!" only a shell would run it; the starter never hands anything to a shell.
      {"no interpreter line", "touch pwned\n", 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content.empty()) {
      folder_.RemoveMainProgram();
    } else {
      folder_.WriteMainProgram(c.content, c.mode);
    }
    LaunchOptions options;
    options.arguments = {"myapp://a"};
    ExpectReportedFailure(folder_.Run(options));
    EXPECT_FALSE(std::filesystem::exists(folder_.path() + "/pwned"));
  }
}

// With the main program removed and DISPLAY set to an unreachable display, the failure must still
// appear as the same error line with exit code 0.
TEST_F(StarterTest, UnreachableDisplayLeavesOnlyTheErrorLine) {
  folder_.RemoveMainProgram();
  LaunchOptions options;
  options.display = ":9876";
  ExpectReportedFailure(folder_.Run(options));
}

}  // namespace
