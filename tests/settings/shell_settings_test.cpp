/*
 * Checks ShellSettings, which reads shell.ini from the folder it is given. The kGetters table ties
 * each getter to its section, key and default, and the first two tests drive every getter through
 * that table. Other tests check the key table's layout, the rule that makes a URL starting with a
 * backslash into a path under the folder, value cutting, bad files and duplicates. The last three
 * run a probe program as a child process: a real program reads only the shell.ini beside its
 * executable, and only when it loads settings.
 */
#include "settings/shell_settings.h"

#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/program_folder.h"
#include "settings/package_key.h"
#include "settings/shell_settings_keys.h"
#include "support/child_process.h"
#include "support/deep_folder.h"
#include "support/temp_folder.h"

namespace {

using Getter = std::string (ShellSettings::*)() const;

// Pairs a pointer to a const getter with the section and key it must read and the value it must
// give when the key is absent.
struct GetterCase {
  Getter getter;
  const char* section;
  const char* key;
  const char* expectedDefault;
};

// Every getter with its place in the file and the default it must have.
const std::vector<GetterCase> kGetters = {
    {&ShellSettings::GetUrl, "HomeUrl", "URL", "about:blank"},
    {&ShellSettings::GetFullScreen, "ShellConfig", "FullScreen", "1"},
    {&ShellSettings::GetWindowMaximize, "ShellConfig", "WindowMaximize", "1"},
    {&ShellSettings::GetNoBorder, "ShellConfig", "NoBorder", "1"},
    {&ShellSettings::GetAppTitle, "ShellConfig", "AppTitle", "Marovane"},
    {&ShellSettings::GetWindowWidth, "ShellConfig", "WindowWidth", "1000"},
    {&ShellSettings::GetWindowHeight, "ShellConfig", "WindowHeight", "700"},
    {&ShellSettings::GetAutoUpgrade, "ShellConfig", "AutoUpgrade", "1"},
    {&ShellSettings::GetShowDevTools, "ShellConfig", "ShowDevTools", "1"},
    {&ShellSettings::GetMultiApp, "ShellConfig", "MultiApp", "1"},
    {&ShellSettings::GetCloseApp, "ShellConfig", "CloseApp", "0"},
    {&ShellSettings::GetLaunchMode, "ShellConfig", "LaunchMode", "0"},
    {&ShellSettings::GetMsgSize, "ShellConfig", "MsgSize", "8"},
    {&ShellSettings::GetClearTemp, "ShellConfig", "ClearTemp", "0"},
    {&ShellSettings::GetPersistSessionCookies, "ShellConfig", "PersistSessionCookies", "0"},
    {&ShellSettings::GetPrevPage, "ShellConfig", "PrevPage", "1"},
    {&ShellSettings::GetPackageKey, "ShellConfig", "PackageKey", ORV_PACKAGE_KEY},
};

// A fresh temp folder has no shell.ini, so every getter must fall back to its default.
TEST(ShellSettingsTest, WithoutAFileEveryGetterGivesItsDefault) {
  TempFolder folder;
  const ShellSettings settings(folder.path());
  for (const GetterCase& c : kGetters) {
    EXPECT_EQ((settings.*c.getter)(), c.expectedDefault) << c.key;
  }
}

// Writes one section per section name, holding each of its keys with "v_" plus the key as value,
// e.g. "MsgSize=v_MsgSize". A getter that reads another key's value then fails with a visible
// mismatch.
TEST(ShellSettingsTest, EveryGetterReadsItsOwnKey) {
  TempFolder folder;
  std::string ini;
  for (const char* section : {"HomeUrl", "ShellConfig"}) {
    ini += std::string("[") + section + "]\n";
    for (const GetterCase& c : kGetters) {
      if (std::string(c.section) == section) ini += std::string(c.key) + "=v_" + c.key + "\n";
    }
  }
  folder.Write("shell.ini", ini);
  const ShellSettings settings(folder.path());
  for (const GetterCase& c : kGetters) {
    EXPECT_EQ((settings.*c.getter)(), std::string("v_") + c.key) << c.key;
  }
}

// The table is indexed by ShellSettings' enum values, so the enum order and the table order must
// stay in step. The trailing space in "NoAudio_StopApp " is part of the stored key; the profile
// reader trims lookup names, so it still matches.
TEST(ShellSettingsTest, KeyTableHoldsTheFileLayout) {
  using settings::kSettingKeys;
  EXPECT_STREQ(kSettingKeys[ShellSettings::kUrlType].key, "UrlType");
  EXPECT_STREQ(kSettingKeys[ShellSettings::kNoAudioStopApp].key, "NoAudio_StopApp ");
  EXPECT_STREQ(kSettingKeys[ShellSettings::kNoAudioStopApp].section, "ShellConfig");
  EXPECT_STREQ(kSettingKeys[ShellSettings::kProName].section, "Agent");
  EXPECT_STREQ(kSettingKeys[ShellSettings::kAppSecret].section, "AppConfig");
  // Only the shape of the default app key and secret is checked: 4 characters, and 32 lowercase
  // hex digits.
  EXPECT_EQ(std::string(kSettingKeys[ShellSettings::kAppKey].defaultValue).size(), 4u);
  EXPECT_EQ(std::string(kSettingKeys[ShellSettings::kAppSecret].defaultValue)
                .find_first_not_of("0123456789abcdef"),
            std::string::npos);
  EXPECT_EQ(std::string(kSettingKeys[ShellSettings::kAppSecret].defaultValue).size(), 32u);
  EXPECT_STREQ(kSettingKeys[ShellSettings::kLogoTitle].defaultValue,
               kSettingKeys[ShellSettings::kAppTitle].defaultValue);
  EXPECT_STREQ(kSettingKeys[ShellSettings::kServerUrl].defaultValue,
               kSettingKeys[ShellSettings::kUploadUrl].defaultValue);
}

// When expectedAfterFolder is not empty, it is appended to the folder path to give the expected
// URL.
struct UrlCase {
  const char* name;
  const char* value;
  std::string expectedAfterFolder;  // "" when the value is kept as it is
};

class UrlRule : public ::testing::TestWithParam<UrlCase> {};

// Backslashes become slashes and the folder path is put in front, so "\packages\index.html" gives
// the folder path plus "/packages/index.html". Any other start, and the empty value, are kept as
// written.
TEST_P(UrlRule, OnlyABackslashStartIsMadeAbsolute) {
  TempFolder folder;
  folder.Write("shell.ini", std::string("[HomeUrl]\nURL=") + GetParam().value + "\n");
  const std::string url = ShellSettings(folder.path()).GetUrl();
  if (GetParam().expectedAfterFolder.empty()) {
    EXPECT_EQ(url, GetParam().value);
  } else {
    EXPECT_EQ(url, folder.path() + GetParam().expectedAfterFolder);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, UrlRule,
    ::testing::Values(UrlCase{"Backslashed", "\\packages\\index.html", "/packages/index.html"},
                      UrlCase{"BackslashAlone", "\\", "/"},
                      UrlCase{"Slashed", "/packages/index.html", ""},
                      UrlCase{"Scheme", "orva://app/index.html", ""}, UrlCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<UrlCase>& p) { return std::string(p.param.name); });

// Getters give the trimmed text, not a flag: an empty value stays empty, " 0 " becomes "0", and
// "yes" and "01" stay.
TEST(ShellSettingsTest, FlagsStayTheirText) {
  TempFolder folder;
  folder.Write("shell.ini",
               "[ShellConfig]\nFullScreen=\nWindowMaximize=yes\nNoBorder= 0 \nCloseApp=01\n");
  const ShellSettings settings(folder.path());
  EXPECT_EQ(settings.GetFullScreen(), "");
  EXPECT_EQ(settings.GetWindowMaximize(), "yes");
  EXPECT_EQ(settings.GetNoBorder(), "0");
  EXPECT_EQ(settings.GetCloseApp(), "01");
}

// 300 bytes of title come back as 259, the profile reader's cut.
TEST(ShellSettingsTest, LongValueIsCut) {
  TempFolder folder;
  folder.Write("shell.ini", "[ShellConfig]\nAppTitle=" + std::string(300, 't') + "\n");
  EXPECT_EQ(ShellSettings(folder.path()).GetAppTitle(), std::string(259, 't'));
}

// Three bad contents, all of which must give defaults: binary bytes, keys with no section header,
// and 2 << 20 = 2,097,152 bytes of '['.
TEST(ShellSettingsTest, BadFilesGiveDefaults) {
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i % 251);
  for (const std::string& content :
       {binary, std::string("MsgSize=3\nURL=x\n"), std::string(2 << 20, '[')}) {
    TempFolder folder;
    folder.Write("shell.ini", content);
    const ShellSettings settings(folder.path());
    EXPECT_EQ(settings.GetMsgSize(), "8");
    EXPECT_EQ(settings.GetUrl(), "about:blank");
  }
}

// [SHELLCONFIG] repeats [ShellConfig] ignoring case, so its ClearTemp=1 is never read and the
// default "0" stays. msgsize repeats MsgSize, so the first value 2 wins.
TEST(ShellSettingsTest, DuplicateKeysAndSectionsKeepTheFirst) {
  TempFolder folder;
  folder.Write("shell.ini",
               "[ShellConfig]\nMsgSize=2\nmsgsize=3\n[SHELLCONFIG]\nMsgSize=4\nClearTemp=1\n");
  const ShellSettings settings(folder.path());
  EXPECT_EQ(settings.GetMsgSize(), "2");
  EXPECT_EQ(settings.GetClearTemp(), "0");
}

// The probe runs with elsewhere as its working folder, which holds a shell.ini with MsgSize=5. The
// output must come from the copy beside the executable, with "\start.html" made absolute under the
// program folder.
TEST(ShellSettingsTest, ProgramReadsShellIniBesideItsExecutable) {
  TempFolder program;
  TempFolder elsewhere;
  const std::string probe = InstallProgram(SETTINGS_PROBE, program.path());
  program.Write("shell.ini", "[HomeUrl]\nURL=\\start.html\n[ShellConfig]\nMsgSize=2\n");
  elsewhere.Write("shell.ini", "[ShellConfig]\nMsgSize=5\n");
  const ChildResult run = RunChild(probe, {}, elsewhere.path());
  ASSERT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0);
  // sizeof of the key literal counts its terminating NUL, hence the - 1 to match the length the
  // probe prints.
  EXPECT_EQ(run.output, "URL=" + program.path() + "/start.html\nMsgSize=2\nShowDevTools=1\n" +
                            "PackageKey.length=" + std::to_string(sizeof ORV_PACKAGE_KEY - 1) +
                            "\n");
}

// With the "unloaded" argument the probe prints only defaults, though a shell.ini sits in its
// folder and working folder.
TEST(ShellSettingsTest, AProcessThatLoadsNoSettingsReadsNoShellIni) {
  TempFolder program;
  const std::string probe = InstallProgram(SETTINGS_PROBE, program.path());
  program.Write("shell.ini", "[HomeUrl]\nURL=\\start.html\n[ShellConfig]\nMsgSize=2\n");
  const ChildResult run = RunChild(probe, {"unloaded"}, program.path());
  ASSERT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0);
  EXPECT_EQ(run.output, "URL=about:blank\nMsgSize=8\nShowDevTools=1\nPackageKey.length=" +
                            std::to_string(sizeof ORV_PACKAGE_KEY - 1) + "\n");
}

// The probe is installed through DeepFolder and run from elsewhere; both the URL and MsgSize from
// elsewhere's shell.ini must be ignored.
TEST(ShellSettingsTest, ProgramInAFolderItCannotNameReadsNoShellIni) {
  TempFolder program;
  DeepFolder deep(program.path());
  const std::string probe = deep.Install(SETTINGS_PROBE, "probe");
  TempFolder elsewhere;
  elsewhere.Write("shell.ini", "[HomeUrl]\nURL=\\start.html\n[ShellConfig]\nMsgSize=5\n");
  const ChildResult run = RunChild(probe, {}, elsewhere.path());
  ASSERT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0);
  EXPECT_EQ(run.output, "URL=about:blank\nMsgSize=8\nShowDevTools=1\nPackageKey.length=" +
                            std::to_string(sizeof ORV_PACKAGE_KEY - 1) + "\n");
}

}  // namespace
