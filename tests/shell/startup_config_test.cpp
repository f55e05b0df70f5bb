/*
 * Tests the startup config: AppSwitchesObject turns "--shell-app-" arguments into a JSON object,
 * MergeConfig merges objects, and ShareConfig stores the first process's text in a shared block
 * for later processes to merge over. SharedConfigTest runs ShareConfig inside one process with a
 * block file in a private temporary folder, while the process tests run the probe from one program
 * folder so its own share name is used. The last tests cover nesting limits, an unknown program
 * folder and separate program folders.
 */
#include "shell/startup_config.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "log_capture.h"
#include "support/child_process.h"
#include "support/deep_folder.h"
#include "support/temp_folder.h"

namespace {

using nlohmann::json;

// name becomes the test name through the lambda at the end of the instantiation.
struct SwitchCase {
  const char* name;
  std::vector<std::u16string> args;
  std::string expected;
};

class AppSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(AppSwitches, MakeTheObject) {
  // The second argument is the ShowDevTools text, always present unless an argument sets it.
  EXPECT_EQ(common::WriteConfigText(shell::AppSwitchesObject(GetParam().args, "1")),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppSwitches,
    ::testing::Values(
        SwitchCase{"None", {u"/opt/app/Marovane", u"--other=1"}, R"({"ShowDevTools":"1"})"},
        SwitchCase{
            "KeyAndValue", {u"--shell-app-user=alice"}, R"({"ShowDevTools":"1","user":"alice"})"},
        SwitchCase{"RestAfterSecondEqualsDropped",
                   {u"--shell-app-k=v=more=x"},
                   R"({"ShowDevTools":"1","k":"v"})"},
        SwitchCase{"BlanksTrimmed",
                   {u"--shell-app- k \t= v w \u3000"},
                   R"({"ShowDevTools":"1","k":"v w"})"},
        SwitchCase{"DotMakesNestedObject",
                   {u"--shell-app-theme.color=red"},
                   R"({"ShowDevTools":"1","theme":{"color":"red"}})"},
        SwitchCase{"LaterWins",
                   {u"--shell-app-k=1", u"--shell-app-k=2"},
                   R"({"ShowDevTools":"1","k":"2"})"},
        SwitchCase{
            "PrefixInsideAnArgument", {u"x--shell-app-k=v"}, R"({"ShowDevTools":"1","k":"v"})"},
        SwitchCase{"ProgramPathCounts", {u"/a/--shell-app-k=v"}, R"({"ShowDevTools":"1","k":"v"})"},
        SwitchCase{
            "OverridesShowDevTools", {u"--shell-app-ShowDevTools=0"}, R"({"ShowDevTools":"0"})"},
        SwitchCase{"WithoutEqualsNothing",
                   {u"--shell-app-flag", u"--shell-app-"},
                   R"({"ShowDevTools":"1"})"},
        SwitchCase{"EmptyKey", {u"--shell-app-=v"}, R"({"":"v","ShowDevTools":"1"})"},
        SwitchCase{"EmptyValue", {u"--shell-app-k="}, R"({"ShowDevTools":"1","k":""})"},
        SwitchCase{"ObjectReplacesString",
                   {u"--shell-app-a=1", u"--shell-app-a.b=2"},
                   R"({"ShowDevTools":"1","a":{"b":"2"}})"},
        SwitchCase{"StringReplacesObject",
                   {u"--shell-app-a.b=2", u"--shell-app-a=1"},
                   R"({"ShowDevTools":"1","a":"1"})"},
        SwitchCase{"OddDots",
                   {u"--shell-app-a..b=1", u"--shell-app-.=2", u"--shell-app-c.=3"},
                   R"({"":{"":"2"},"ShowDevTools":"1","a":{"":{"b":"1"}},"c":{"":"3"}})"},
        SwitchCase{"LessThanEscaped",
                   {u"--shell-app-<k>=<script>\"\\"},
                   R"({"\u003Ck>":"\u003Cscript>\"\\","ShowDevTools":"1"})"},
        SwitchCase{"NonAscii", {u"--shell-app-名=值"}, "{\"ShowDevTools\":\"1\",\"名\":\"值\"}"},
        SwitchCase{"KeysInByteOrder",
                   {u"--shell-app-b=1", u"--shell-app-B=2", u"--shell-app-a=3"},
                   R"({"B":"2","ShowDevTools":"1","a":"3","b":"1"})"}),
    [](const ::testing::TestParamInfo<SwitchCase>& p) { return std::string(p.param.name); });

TEST(StartupConfigTest, ShowDevToolsTextIsTaken) {
  EXPECT_EQ(common::WriteConfigText(shell::AppSwitchesObject({}, "0")), R"({"ShowDevTools":"0"})");
  // An empty text is kept as an empty string.
  EXPECT_EQ(common::WriteConfigText(shell::AppSwitchesObject({}, "")), R"({"ShowDevTools":""})");
}

TEST(StartupConfigTest, MergeKeepsNestedMembersAndLetsTheOtherSideWin) {
  json into = json::parse(R"({"a":{"x":"1","y":"2"},"b":"s","c":{"z":"3"},"n":[1]})");
  const json over = json::parse(R"({"a":{"y":"9"},"b":{"q":"4"},"c":"t","d":"5"})");
  // Objects merge member by member; where either side is not an object, the other side's value
  // replaces it: a.y becomes 9, b and c swap kinds, and n, absent from over, stays.
  common::MergeConfig(into, over);
  EXPECT_EQ(common::WriteConfigText(into),
            R"({"a":{"x":"1","y":"9"},"b":{"q":"4"},"c":"t","d":"5","n":[1]})");
}

// A block file of this test alone, in a private folder removed afterwards.
class SharedConfigTest : public ::testing::Test {
 protected:
  // The block file lives in runtime_, so each test starts with no block.
  SharedConfigTest() : name_(runtime_ / "config") {}

  static json Own(const std::string& user) {
    return json{{"ShowDevTools", "1"}, {"user", user}, {"theme", {{"color", user}}}};
  }
  TempFolder runtime_;
  std::string name_;
};

TEST_F(SharedConfigTest, FirstStoresLaterMergeOverTheStoredObject) {
  shell::SharedConfig first = shell::ShareConfig(name_, Own("alice"));
  // first() is true for the process that created the block, which then holds first's text.
  ASSERT_TRUE(first.block && first.block->first());
  EXPECT_EQ(first.text, R"({"ShowDevTools":"1","theme":{"color":"alice"},"user":"alice"})");
  EXPECT_STREQ(first.block->data(), first.text.c_str());

  const json own = json{{"user", "bob"}, {"theme", {{"size", "big"}}}};
  shell::SharedConfig second = shell::ShareConfig(name_, own);
  ASSERT_TRUE(second.block && !second.block->first());
  // The stored object is the base: alice's color stays, bob adds size and replaces user.
  EXPECT_EQ(second.text,
            R"({"ShowDevTools":"1","theme":{"color":"alice","size":"big"},"user":"bob"})");
  EXPECT_STREQ(first.block->data(), first.text.c_str());  // never written back
}

TEST_F(SharedConfigTest, BlockIsNewOnceNobodyHoldsIt) {
  // The temporary SharedConfig is destroyed at once, which releases the block.
  shell::ShareConfig(name_, Own("alice"));  // block released at once
  shell::SharedConfig next = shell::ShareConfig(name_, Own("bob"));
  ASSERT_TRUE(next.block);
  EXPECT_TRUE(next.block->first());
  EXPECT_EQ(next.text, R"({"ShowDevTools":"1","theme":{"color":"bob"},"user":"bob"})");
}

TEST_F(SharedConfigTest, StoredTextThatIsNoObjectLeavesTheOwnObject) {
  // The last entry fills the whole block with '{' and leaves no terminating zero.
  const std::string corrupt[] = {"",
                                 R"({"user":"al)",
                                 "[1,2]",
                                 "\"text\"",
                                 "42",
                                 "\xff\xfe{}",
                                 std::string(shell::kShareMemorySize, '{')};
  shell::SharedConfig first = shell::ShareConfig(name_, Own("alice"));
  ASSERT_TRUE(first.block);
  for (const std::string& text : corrupt) {
    // Clears the block first, so a shorter text is followed by zeros.
    std::memset(first.block->data(), 0, first.block->size());
    std::memcpy(first.block->data(), text.data(), std::min(text.size(), first.block->size()));
    // For each of these, the second process gets only its own object.
    EXPECT_EQ(shell::ShareConfig(name_, Own("bob")).text,
              R"({"ShowDevTools":"1","theme":{"color":"bob"},"user":"bob"})")
        << text.substr(0, 20);
  }
}

TEST_F(SharedConfigTest, TextTooLongForTheBlockIsNotStored) {
  const json big = json{{"ShowDevTools", "1"}, {"k", std::string(shell::kShareMemorySize, 'v')}};
  shell::SharedConfig first = shell::ShareConfig(name_, big);
  ASSERT_TRUE(first.block && first.block->first());
  EXPECT_EQ(first.text, common::WriteConfigText(big));
  // The first byte stays zero, so the next process finds nothing and keeps its own object.
  EXPECT_EQ(first.block->data()[0], '\0');
  EXPECT_EQ(shell::ShareConfig(name_, Own("bob")).text,
            R"({"ShowDevTools":"1","theme":{"color":"bob"},"user":"bob"})");
}

TEST_F(SharedConfigTest, BlockOpenToOthersIsRefused) {
  const int fd = open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // A block file that others may read or write is refused, though the caller still gets its own
  // object as text.
  fchmod(fd, 0666);
  close(fd);
  shell::SharedConfig config = shell::ShareConfig(name_, Own("bob"));
  EXPECT_FALSE(config.block);
  EXPECT_EQ(config.text, R"({"ShowDevTools":"1","theme":{"color":"bob"},"user":"bob"})");
}

TEST_F(SharedConfigTest, BlockThatCannotBeAttachedIsLoggedWithTheReason) {
  const int fd = open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  fchmod(fd, 0666);
  close(fd);
  LogCapture log;
  EXPECT_FALSE(shell::ShareConfig(name_, Own("bob")).block);
  EXPECT_NE(log.Text().find("ERROR:startup_config.cpp"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find(name_ + " cannot be attached; the startup config is not shared: " +
                            std::strerror(EPERM)),
            std::string::npos)
      << log.Text();
}

TEST(ShareMemoryNameTest, PerUserAndProgramFolder) {
  const std::string a = shell::ShareMemoryName("/opt/a");
  // The name starts with "/Shell_Share_Memory-", the effective user id and '-', so users never
  // share a block.
  EXPECT_EQ(a.rfind("/Shell_Share_Memory-" + std::to_string(geteuid()) + "-", 0), 0u);
  EXPECT_EQ(a, shell::ShareMemoryName("/opt/a"));
  EXPECT_NE(a, shell::ShareMemoryName("/opt/b"));
  // No second '/', so the name is a single component as shm_open requires.
  EXPECT_EQ(a.find('/', 1), std::string::npos);
}

// Real processes of one program folder: the fixture stands in for the program.
class StartupConfigProcessTest : public ::testing::Test {
 protected:
  StartupConfigProcessTest() : probe_(InstallProgram(SHELL_PROBE, program_.path())) {}
  // Every run must exit 0; returns what the probe printed.
  std::string Run(const std::vector<std::string>& args) {
    const ChildResult result = RunChild(probe_, args, program_.path());
    EXPECT_EQ(result.waitStatus, 0);
    return result.output;
  }
  TempFolder program_;
  std::string probe_;
};

TEST_F(StartupConfigProcessTest, LaterProcessesSeeTheFirstOnesObjectWhileItRuns) {
  program_.Write("shell.ini", "[ShellConfig]\nShowDevTools=0\n");
  Child first(probe_, {"config-hold", "--shell-app-user=alice", "--shell-app-theme.color=red"},
              program_.path());
  // shell.ini sets ShowDevTools to 0, and the first process stores its object with that.
  EXPECT_EQ(first.ReadLine(), R"({"ShowDevTools":"0","theme":{"color":"red"},"user":"alice"})");
  EXPECT_EQ(Run({"config", "--shell-app-user=bob"}),
            "{\"ShowDevTools\":\"0\",\"theme\":{\"color\":\"red\"},\"user\":\"bob\"}\n");
  // With no switches of its own, the process prints the stored object unchanged.
  EXPECT_EQ(Run({"config", "--type=renderer"}),
            "{\"ShowDevTools\":\"0\",\"theme\":{\"color\":\"red\"},\"user\":\"alice\"}\n");
  EXPECT_EQ(first.Finish().waitStatus, 0);
  EXPECT_EQ(Run({"config"}), "{\"ShowDevTools\":\"0\"}\n");  // gone with its last process
}

TEST_F(StartupConfigProcessTest, ACrashedFirstProcessLeavesNothingBehind) {
  const ChildResult crashed =
      RunChild(probe_, {"config-crash", "--shell-app-user=alice"}, program_.path());
  ASSERT_TRUE(WIFSIGNALED(crashed.waitStatus));
  // The crashed process printed its object before dying by a signal.
  EXPECT_EQ(crashed.output, "{\"ShowDevTools\":\"1\",\"user\":\"alice\"}\n");
  // alice is absent: the block of the crashed process was not kept.
  EXPECT_EQ(Run({"config", "--shell-app-x=1"}), "{\"ShowDevTools\":\"1\",\"x\":\"1\"}\n");
  // ... and the new first process is shared from again.
  Child first(probe_, {"config-hold", "--shell-app-user=carol"}, program_.path());
  EXPECT_EQ(first.ReadLine(), R"({"ShowDevTools":"1","user":"carol"})");
  EXPECT_EQ(Run({"config"}), "{\"ShowDevTools\":\"1\",\"user\":\"carol\"}\n");
}

TEST_F(StartupConfigProcessTest, AKeyNestedTooDeeplyIsRefusedAndTheRestKept) {
  std::filesystem::create_directory(program_ / "logs");
  std::string deepKey;
  // 65000 nesting levels, an argument of about 130000 characters.
  for (int i = 0; i < 65000; ++i) deepKey += "a.";
  const std::string deep = "--shell-app-" + deepKey + "b=v";
  std::string deepest;  // the most dots a key may hold
  // kMaxKeyNesting dots are allowed; "f.g" after them is one level too many.
  for (int i = 0; i < shell::kMaxKeyNesting; ++i) deepest += "d.";
  const std::string output =
      Run({"config", "--shell-app-user=alice", deep, "--shell-app-" + deepest + "e=w",
           "--shell-app-" + deepest + "f.g=refused"});
  json expected = json{{"ShowDevTools", "1"}, {"user", "alice"}};
  json* node = &expected;
  for (int i = 0; i < shell::kMaxKeyNesting; ++i) node = &(*node)["d"];
  (*node)["e"] = "w";
  EXPECT_EQ(output, common::WriteConfigText(expected) + "\n");

  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(program_ / "logs")) {
    log += program_.Read("logs/" + entry.path().filename().string());
  }
  EXPECT_NE(log.find(":WARNING:startup_config.cpp("), std::string::npos) << log;
  EXPECT_NE(log.find("refused: --shell-app-a.a.a.a."), std::string::npos) << log;
  EXPECT_NE(log.find("refused: --shell-app-d.d.d."), std::string::npos) << log;
  // Under 4096 bytes though the deep argument alone is far longer.
  EXPECT_LT(log.size(), 4096u);  // the argument is named by its start only
}

// Run from a folder whose path the system cannot give: nothing of the current folder is taken
// in its place, and the log says why.
TEST(StartupConfigUnknownFolderTest, NothingBesideTheCurrentFolderIsUsed) {
  TempFolder program;
  DeepFolder deep(program.path());
  const std::string probe = deep.Install(SHELL_PROBE, "probe");
  TempFolder elsewhere;
  elsewhere.Write("shell.ini", "[ShellConfig]\nShowDevTools=0\n");
  std::filesystem::create_directory(elsewhere / "logs");
  // elsewhere's shell.ini sets ShowDevTools to 0, yet the output keeps 1, so that file is not
  // read.
  Child first(probe, {"config-hold", "--shell-app-user=alice"}, elsewhere.path());
  EXPECT_EQ(first.ReadLine(), R"({"ShowDevTools":"1","user":"alice"})");
  const ChildResult second = RunChild(probe, {"config", "--shell-app-x=1"}, elsewhere.path());
  EXPECT_EQ(second.output, "{\"ShowDevTools\":\"1\",\"x\":\"1\"}\n");  // nothing shared
  EXPECT_EQ(first.Finish().waitStatus, 0);
  // Nothing is written to elsewhere's logs; the lines go to its debug.log.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere / "logs"));
  const std::string log = elsewhere.Read("debug.log");
  EXPECT_NE(log.find(":ERROR:shell_log.cpp("), std::string::npos) << log;
  EXPECT_NE(log.find("the program folder is unknown"), std::string::npos) << log;
  EXPECT_NE(log.find(":ERROR:startup_config.cpp("), std::string::npos) << log;
}

TEST_F(StartupConfigProcessTest, ProgramsInOtherFoldersDoNotShare) {
  TempFolder otherProgram;
  const std::string otherProbe = InstallProgram(SHELL_PROBE, otherProgram.path());
  Child first(probe_, {"config-hold", "--shell-app-user=alice"}, program_.path());
  EXPECT_EQ(first.ReadLine(), R"({"ShowDevTools":"1","user":"alice"})");
  // Another folder yields another share name, so this probe sees only its own object.
  const ChildResult other = RunChild(otherProbe, {"config"}, otherProgram.path());
  EXPECT_EQ(other.output, "{\"ShowDevTools\":\"1\"}\n");
}

}  // namespace
