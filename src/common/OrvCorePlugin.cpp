#include "common/OrvCorePlugin.h"

#include <ctime>
#include <optional>

#include "common/common_function.h"
#include "common/program_layout.h"
#include "platform/logging.h"

namespace {

// Tools that read the shared daily file find the plugin banner at this position.
constexpr const char* kBannerSource = "OrvCorePlugin.h";

}  // namespace

std::string PlnFormatDate(int year, int month, int day) {
  std::tm date{};
  date.tm_year = year - 1900;
  date.tm_mon = month - 1;
  date.tm_mday = day;
  return common::LogDate(date);
}

std::u16string PlnGetDateString() { return commonFunction::StrToWstr(common::TodayLogDate()); }

void PlnInitLogging(std::u16string /*logFile*/) {
  // Always the host's daily file, whatever name the caller had in mind. A plugin has no way to
  // be handed the host's layout, so it works out the same one from the host's executable.
  const std::optional<common::ProgramLayout> layout = common::FindProgramLayout();
  platform::logging::Settings settings;
  // Without the folder only the fallback file is left.
  if (layout) settings.file = layout->DailyLog(common::kShellLogStem, common::TodayLogDate());
  platform::logging::Initialize(settings);
  platform::logging::SetMinSeverity(platform::logging::LOG_INFO);
  LOG_AT_POSITION(kBannerSource, 137, INFO) << "=============================================";
  LOG_AT_POSITION(kBannerSource, 138, INFO) << "========OrvCorePlugin.log starting===========";
  LOG_AT_POSITION(kBannerSource, 139, INFO) << "=============================================";
  if (!layout) {
    LOG(ERROR) << "【PlnInitLogging】the program folder is unknown; the daily log is not used";
  }
}

extern "C" {

void PlnInitiliaze() { PlnInitLogging(u"logs/shell.log"); }

// PlnSetParam, PlnUnInitialize and the callbacks they set: sdk/OrvPluginSide.cpp, the same
// code plugins built outside this tree compile in.

}  // extern "C"
