/*
 * Points the platform log of a web process at the program's daily shell log file in the given
 * program folder, with no fallback file, then applies the program's log severity.
 */
#include "web_extension/web_log.h"

#include "common/log_level.h"
#include "common/program_layout.h"
#include "platform/logging.h"

namespace Orv::WebProcess {

void StartWebProcessLog(const std::string& programFolder) {
  if (programFolder.empty()) return;
  platform::logging::Settings settings;
  settings.file = common::ProgramLayout::Of(programFolder)
                      .DailyLog(common::kShellLogStem, common::TodayLogDate());
  settings.fallbackFile.clear();
  platform::logging::Initialize(settings);
  platform::logging::SetMinSeverity(common::ProgramLogSeverity());
}

}  // namespace Orv::WebProcess
