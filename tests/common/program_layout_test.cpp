#include "platform/program_layout.h"

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/program_folder.h"

namespace {

using Path = std::string platform::ProgramLayout::*;

struct PlaceCase {
  Path path;
  const char* under;  // below the program folder
};

const std::vector<PlaceCase> kPlaces = {
    {&platform::ProgramLayout::shellIni, "/shell.ini"},
    {&platform::ProgramLayout::logs, "/logs"},
    {&platform::ProgramLayout::temp, "/temp"},
    {&platform::ProgramLayout::tempCache, "/temp/cache"},
    {&platform::ProgramLayout::packages, "/packages"},
    {&platform::ProgramLayout::data, "/data"},
    {&platform::ProgramLayout::plugins, "/plugins"},
    {&platform::ProgramLayout::upgrade, "/upgrade"},
    {&platform::ProgramLayout::webExtension, "/web-extension"},
};

TEST(ProgramLayoutTest, EveryPlaceLiesUnderTheFolder) {
  for (const char* folder : {"/opt/my app", "/"}) {
    const platform::ProgramLayout layout = platform::ProgramLayout::Of(folder);
    EXPECT_EQ(layout.folder, folder);
    const std::string base = std::string(folder) == "/" ? "" : folder;
    for (const PlaceCase& c : kPlaces) EXPECT_EQ(layout.*c.path, base + c.under) << folder;
  }
}

TEST(ProgramLayoutTest, DailyLogsAreNamedByStemAndDate) {
  const platform::ProgramLayout layout = platform::ProgramLayout::Of("/p");
  EXPECT_EQ(layout.DailyLog(platform::kShellLogStem, "2026-1-5"), "/p/logs/shell_2026-1-5.log");
  EXPECT_EQ(layout.DailyLog(platform::kEngineLogStem, "2026-12-31"), "/p/logs/cef_2026-12-31.log");
}

TEST(ProgramLayoutTest, LogDatesHaveNoLeadingZeros) {
  struct DateCase {
    int year, month, day;
    const char* text;
  };
  for (const DateCase& c : {DateCase{2026, 1, 5, "2026-1-5"}, DateCase{2026, 12, 31, "2026-12-31"},
                            DateCase{2030, 10, 1, "2030-10-1"}}) {
    std::tm date{};
    date.tm_year = c.year - 1900;
    date.tm_mon = c.month - 1;
    date.tm_mday = c.day;
    EXPECT_EQ(platform::LogDate(date), c.text);
  }
}

TEST(ProgramLayoutTest, TheRunningProgramsLayoutIsItsExecutablesFolder) {
  const std::optional<platform::ProgramLayout> layout = platform::FindProgramLayout();
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->folder, platform::ExecutableFolder().value());
}

}  // namespace
