// The temp cleanup at start, in real processes of a program folder.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "start_folder.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Nested files plus two links out of temp, a folder link at temp/cache/outside and a file link at
// temp/link.txt, both into outside, whose keep.txt must survive any cleanup.
void FillTemp(const StartFolder& folder, const TempFolder& outside) {
  fs::create_directories(folder / "temp/cache/deep");
  folder.Write("temp/a.txt", "a");
  folder.Write("temp/cache/deep/b.txt", "b");
  outside.Write("keep.txt", "keep");
  fs::create_directory_symlink(outside.path(), folder / "temp/cache/outside");
  fs::create_symlink(outside / "keep.txt", folder / "temp/link.txt");
}

// Every case expects "cleared\n", so whether temp went is judged from the folder, not from this
// output.
std::string RunClearTemp(const StartFolder& folder) {
  return RunChild(folder.probe(), {"clear-temp"}, folder.path()).output;
}

TEST(ClearTemp, RemovesTheWholeFolderButNothingALinkPointsTo) {
  StartFolder folder("ClearTemp=1\n");
  TempFolder outside;
  FillTemp(folder, outside);
  EXPECT_EQ(RunClearTemp(folder), "cleared\n");
  // symlink_status also counts a leftover link, even a dangling one, as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "temp")));
  EXPECT_EQ(outside.Read("keep.txt"), "keep");
  EXPECT_THAT(folder.Log(), Not(HasSubstr("DeleteDirectory")));
}

TEST(ClearTemp, ATempThatIsALinkIsRemovedWithoutFollowingIt) {
  StartFolder folder("ClearTemp=1\n");
  TempFolder outside;
  outside.Write("keep.txt", "keep");
  fs::create_directory_symlink(outside.path(), folder / "temp");
  EXPECT_EQ(RunClearTemp(folder), "cleared\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "temp")));
  EXPECT_EQ(outside.Read("keep.txt"), "keep");
}

TEST(ClearTemp, NoTempFolderIsNoFailure) {
  StartFolder folder("ClearTemp=1\n");
  EXPECT_EQ(RunClearTemp(folder), "cleared\n");
  EXPECT_THAT(folder.Log(), Not(HasSubstr("ERROR")));
}

// While a "hold" process of the same folder is ready, the clear-temp run still prints "cleared\n"
// but temp stays whole.
TEST(ClearTemp, LeftAloneWhileAnotherProcessOfTheProgramRuns) {
  StartFolder folder("ClearTemp=1\n");
  TempFolder outside;
  FillTemp(folder, outside);
  Child other(folder.probe(), {"hold"}, folder.path());
  ASSERT_EQ(other.ReadLine(), "ready");
  EXPECT_EQ(RunClearTemp(folder), "cleared\n");
  EXPECT_EQ(folder.Read("temp/cache/deep/b.txt"), "b");
}

class ClearTempSetting : public ::testing::TestWithParam<std::string> {};

// Absent, "0", "01", empty or "yes" all leave temp/a.txt in place; only a value of exactly "1"
// enables the cleanup.
TEST_P(ClearTempSetting, OnlyExactlyOneSwitchesItOn) {
  StartFolder folder(GetParam());
  TempFolder outside;
  FillTemp(folder, outside);
  EXPECT_EQ(RunClearTemp(folder), "cleared\n");
  EXPECT_EQ(folder.Read("temp/a.txt"), "a");
}

INSTANTIATE_TEST_SUITE_P(Values, ClearTempSetting,
                         ::testing::Values("", "ClearTemp=0\n", "ClearTemp=01\n", "ClearTemp=\n",
                                           "ClearTemp=yes\n"));

}  // namespace
