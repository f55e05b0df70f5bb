/*
 * Checks how ProfileFile turns profile text into values. A table of lookups runs through Parse and
 * GetString with "DEF" as the default, and each row pins one parsing rule: names ignore case,
 * blanks are trimmed, one pair of quotes is removed, values are cut at 259 bytes, and the first
 * key or section wins. The remaining tests cover the cut on defaults, binary noise, and Load on
 * real files, where a file that is missing, too big, not regular or unreadable acts like an empty
 * profile.
 */
#include "settings/profile_reader.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "support/ordinary_user.h"
#include "support/temp_folder.h"

namespace {

using settings::ProfileFile;

// One table row. The instantiation's name generator turns name into the test's name, so it must be
// unique and a valid test identifier.
struct LookupCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  std::string expected;
};

class ProfileLookup : public ::testing::TestWithParam<LookupCase> {};

// Every row passes the same default "DEF", so a row expecting "DEF" means the lookup found
// nothing.
TEST_P(ProfileLookup, GivesTheValueOrTheDefault) {
  const LookupCase& c = GetParam();
  EXPECT_EQ(ProfileFile::Parse(c.text).GetString(c.section, c.key, "DEF"), c.expected);
}

// 300 bytes is past the 259-byte cut, so values and defaults built from it show the truncation.
const std::string k300(300, 'x');

INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileLookup,
    ::testing::Values(
        LookupCase{"Plain", "[A]\nk=v\n", "A", "k", "v"},
        LookupCase{"NamesIgnoreCase", "[sHeLl]\nMsgSIZE=4\n", "Shell", "msgsize", "4"},
        LookupCase{"MissingKey", "[A]\nk=v\n", "A", "other", "DEF"},
        LookupCase{"MissingSection", "[A]\nk=v\n", "B", "k", "DEF"},
        LookupCase{"PresentEmptyIsEmpty", "[A]\nk=\n", "A", "k", ""},
        LookupCase{"BlanksOnlyIsEmpty", "[A]\nk=   \t\n", "A", "k", ""},
        LookupCase{"BlanksAroundEverything", "  [ A ]  \n  k  =  v w  \n", "A", "k", "v w"},
        LookupCase{"LookupNamesAreTrimmed", "[A]\nNoAudio_StopApp=0\n", "A", "NoAudio_StopApp ",
                   "0"},
        LookupCase{"DoubleQuotes", "[A]\nk=\"  v  \"\n", "A", "k", "  v  "},
        LookupCase{"SingleQuotes", "[A]\nk='v'\n", "A", "k", "v"},
        LookupCase{"OnlyOnePairOfQuotes", "[A]\nk=\"\"v\"\"\n", "A", "k", "\"v\""},
        LookupCase{"UnmatchedQuotesStay", "[A]\nk=\"v'\n", "A", "k", "\"v'"},
        LookupCase{"LoneQuoteStays", "[A]\nk=\"\n", "A", "k", "\""},
        LookupCase{"CutTo259Bytes", "[A]\nk=" + k300 + "\n", "A", "k", std::string(259, 'x')},
        LookupCase{"EndsAtNul", std::string("[A]\nk=ab\0cd\n", 12), "A", "k", "ab"},
        LookupCase{"EqualsInValue", "[A]\nk=a=b\n", "A", "k", "a=b"},
        LookupCase{"FirstKeyWins", "[A]\nk=1\nK=2\n", "A", "k", "1"},
        LookupCase{"FirstSectionOnly", "[A]\nx=1\n[a]\nk=2\n", "A", "k", "DEF"},
        LookupCase{"CommentLines", "[A]\n;k=1\nk=2\n", "A", "k", "2"},
        LookupCase{"NoSections", "k=v\n", "", "k", "DEF"},
        LookupCase{"LineWithoutEquals", "[A]\nk\n", "A", "k", "DEF"},
        LookupCase{"UnclosedSectionIgnored", "[A]\n[B\nk=v\n", "A", "k", "v"},
        LookupCase{"CrLfAndByteOrderMark", "\xEF\xBB\xBF[A]\r\nk=v\r\n", "A", "k", "v"},
        LookupCase{"NoFinalLineFeed", "[A]\nk=v", "A", "k", "v"},
        LookupCase{"EmptyText", "", "A", "k", "DEF"}),
    [](const ::testing::TestParamInfo<LookupCase>& p) { return std::string(p.param.name); });

// An empty ProfileFile still cuts the caller's default, so 300 'x' comes back as 259.
TEST(ProfileFileTest, DefaultIsCutLikeAValue) {
  EXPECT_EQ(ProfileFile().GetString("A", "k", k300), std::string(259, 'x'));
}

TEST(ProfileFileTest, BinaryTextGivesDefaultsAndNoCrash) {
  std::string noise;
  // 7919 is odd and so shares no factor with 256, which means every 256 consecutive bytes hold
  // each byte value once, over 70000 bytes.
  for (int i = 0; i < 70000; ++i) noise += static_cast<char>((i * 7919 + 13) % 256);
  const ProfileFile profile = ProfileFile::Parse(noise);
  EXPECT_EQ(profile.GetString("ShellConfig", "MsgSize", "8"), "8");
}

TEST(ProfileFileTest, LoadsARegularFile) {
  TempFolder folder;
  folder.Write("a.ini", "[S]\nk=v\n");
  EXPECT_EQ(ProfileFile::Load(folder / "a.ini").GetString("S", "k", "d"), "v");
}

TEST(ProfileFileTest, UnusableFilesGiveDefaults) {
  TempFolder folder;
  const std::string line = "[S]\nk=v\n";
  // The file is the 8-byte line plus kMaxFileBytes bytes, 8 over the limit, so Load must refuse it
  // even though the line is at its start.
  folder.Write("huge.ini", line + std::string(ProfileFile::kMaxFileBytes, ';'));
  ASSERT_EQ(mkdir((folder / "dir.ini").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((folder / "fifo.ini").c_str(), 0600), 0);
  folder.Write("locked.ini", line);
  // Mode 0 may not stop a privileged test process, so locked.ini is read from an ordinary user
  // below.
  chmod((folder / "locked.ini").c_str(), 0);
  for (const char* name : {"missing.ini", "huge.ini", "dir.ini", "fifo.ini"}) {
    EXPECT_EQ(ProfileFile::Load(folder / name).GetString("S", "k", "d"), "d") << name;
  }
  const std::string locked = folder / "locked.ini";
  // RunAsOrdinaryUser gives back this lambda's result, so 1 means the default came back.
  const auto readsDefault = [&] {
    return ProfileFile::Load(locked).GetString("S", "k", "d") == "d" ? 1 : 0;
  };
  EXPECT_EQ(RunAsOrdinaryUser(folder.path(), readsDefault), 1);
}

TEST(ProfileFileTest, FileAtTheSizeLimitIsRead) {
  TempFolder folder;
  const std::string line = "[S]\nk=v\n";
  // 8 bytes of line plus kMaxFileBytes - 8 semicolons make the file exactly kMaxFileBytes long,
  // the largest size still read.
  folder.Write("big.ini", line + std::string(ProfileFile::kMaxFileBytes - line.size(), ';'));
  EXPECT_EQ(ProfileFile::Load(folder / "big.ini").GetString("S", "k", "d"), "v");
}

}  // namespace
