#include "common/OrvCorePlugin.h"

#include <cstring>
#include <ctime>
#include <optional>

#include "common/common_function.h"
#include "platform/logging.h"
#include "platform/program_layout.h"

namespace {

// Tools that read the shared daily file find the plugin banner at this position.
constexpr const char* kBannerSource = "OrvCorePlugin.h";

}  // namespace

PlnLogFunc g_pfnPlnLog = nullptr;
PlnWLogFunc g_pfnPlnWLog = nullptr;
PlnExecCallbackFunc g_pfnPlnExecCallback = nullptr;

std::string PlnFormatDate(int year, int month, int day) {
  std::tm date{};
  date.tm_year = year - 1900;
  date.tm_mon = month - 1;
  date.tm_mday = day;
  return platform::LogDate(date);
}

std::u16string PlnGetDateString() { return commonFunction::StrToWstr(platform::TodayLogDate()); }

void PlnInitLogging(std::u16string /*logFile*/) {
  // Always the host's daily file, whatever name the caller had in mind. A plugin has no way to
  // be handed the host's layout, so it works out the same one from the host's executable.
  const std::optional<platform::ProgramLayout> layout = platform::FindProgramLayout();
  logging::Settings settings;
  // Without the folder only the fallback file is left.
  if (layout) settings.file = layout->DailyLog(platform::kShellLogStem, platform::TodayLogDate());
  logging::Initialize(settings);
  logging::SetMinSeverity(logging::LOG_INFO);
  LOG_AT_POSITION(kBannerSource, 137, INFO) << "=============================================";
  LOG_AT_POSITION(kBannerSource, 138, INFO) << "========OrvCorePlugin.log starting===========";
  LOG_AT_POSITION(kBannerSource, 139, INFO) << "=============================================";
  if (!layout) {
    LOG(ERROR) << "【PlnInitLogging】the program folder is unknown; the daily log is not used";
  }
}

extern "C" {

void PlnInitiliaze() { PlnInitLogging(u"logs/shell.log"); }

void PlnSetParam(const char* name, void* function) {
  if (name == nullptr) return;
  if (std::strcmp(name, "LOG") == 0) {
    g_pfnPlnLog = reinterpret_cast<PlnLogFunc>(function);
  } else if (std::strcmp(name, "WLOG") == 0) {
    g_pfnPlnWLog = reinterpret_cast<PlnWLogFunc>(function);
  } else if (std::strcmp(name, "EXEC_CALLBACK") == 0) {
    g_pfnPlnExecCallback = reinterpret_cast<PlnExecCallbackFunc>(function);
  }
}

int PlnUnInitialize() {
  g_pfnPlnLog = nullptr;
  g_pfnPlnWLog = nullptr;
  g_pfnPlnExecCallback = nullptr;
  return 0;
}

}  // extern "C"
