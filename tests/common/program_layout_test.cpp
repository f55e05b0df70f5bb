/*
 * Checks where ProgramLayout::Of puts each place inside a program folder, how a daily log path is
 * formed from a stem and a date text, and how that date text is written. It also checks that
 * FindProgramLayout resolves to the running test executable's folder. A table of pointers to the
 * string members lets one loop compare every place against its expected suffix.
 */
#include "common/program_layout.h"

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/program_folder.h"

namespace {

using Path = std::string common::ProgramLayout::*;

// Pairs a pointer to one string member of ProgramLayout with the suffix it should have. This lets
// kPlaces drive a single loop over all the places.
struct PlaceCase {
  Path path;
  const char* under;  // below the program folder
};

const std::vector<PlaceCase> kPlaces = {
    {&common::ProgramLayout::shellIni, "/shell.ini"},
    {&common::ProgramLayout::logs, "/logs"},
    {&common::ProgramLayout::temp, "/temp"},
    {&common::ProgramLayout::tempCache, "/temp/cache"},
    {&common::ProgramLayout::packages, "/packages"},
    {&common::ProgramLayout::data, "/data"},
    {&common::ProgramLayout::plugins, "/plugins"},
    {&common::ProgramLayout::upgrade, "/upgrade"},
    {&common::ProgramLayout::webExtension, "/web-extension"},
};

TEST(ProgramLayoutTest, EveryPlaceLiesUnderTheFolder) {
  for (const char* folder : {"/opt/my app", "/"}) {
    const common::ProgramLayout layout = common::ProgramLayout::Of(folder);
    EXPECT_EQ(layout.folder, folder);
    // For the root folder the places are expected as "/logs" and not "//logs", so the base is
    // emptied. For "/opt/my app" the space is kept: "/opt/my app/logs".
    const std::string base = std::string(folder) == "/" ? "" : folder;
    for (const PlaceCase& c : kPlaces) EXPECT_EQ(layout.*c.path, base + c.under) << folder;
  }
}

TEST(ProgramLayoutTest, DailyLogsAreNamedByStemAndDate) {
  const common::ProgramLayout layout = common::ProgramLayout::Of("/p");
  EXPECT_EQ(layout.DailyLog(common::kShellLogStem, "2026-1-5"), "/p/logs/shell_2026-1-5.log");
  EXPECT_EQ(layout.DailyLog(common::kEngineLogStem, "2026-12-31"), "/p/logs/cef_2026-12-31.log");
}

TEST(ProgramLayoutTest, LogDatesHaveNoLeadingZeros) {
  struct DateCase {
    int year, month, day;
    const char* text;
  };
  for (const DateCase& c :
       {DateCase{2026, 1, 5, "2026-1-5"}, DateCase{2026, 12, 31, "2026-12-31"},
        DateCase{2030, 10, 1, "2030-10-1"}, DateCase{1999, 10, 1, "1999-10-1"}}) {
    std::tm date{};
    // std::tm counts years from 1900 and months from zero, so 2026-1-5 is stored as 126, 0, 5.
    // LogDate must turn these back into unpadded numbers.
    date.tm_year = c.year - 1900;
    date.tm_mon = c.month - 1;
    date.tm_mday = c.day;
    EXPECT_EQ(common::LogDate(date), c.text);
  }
}

TEST(ProgramLayoutTest, TheRunningProgramsLayoutIsItsExecutablesFolder) {
  const std::optional<common::ProgramLayout> layout = common::FindProgramLayout();
  // ASSERT stops the test before the empty optional is dereferenced.
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->folder, platform::ExecutableFolder().value());
}

}  // namespace
