#include "common/OrvCorePlugin.h"

#include <cstring>
#include <ctime>
#include <optional>

#include "common/common_function.h"
#include "platform/logging.h"
#include "platform/program_folder.h"

namespace {

// Tools that read the shared daily file find the plugin banner at this position.
constexpr const char* kBannerSource = "OrvCorePlugin.h";

}  // namespace

PlnLogFunc g_pfnPlnLog = nullptr;
PlnWLogFunc g_pfnPlnWLog = nullptr;
PlnExecCallbackFunc g_pfnPlnExecCallback = nullptr;

std::string PlnFormatDate(int year, int month, int day) {
  return std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day);
}

std::u16string PlnGetDateString() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return commonFunction::StrToWstr(
      PlnFormatDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
}

void PlnInitLogging(std::u16string /*logFile*/) {
  // Always the host's daily file, whatever name the caller had in mind.
  const std::string name = "logs/shell_" + commonFunction::WstrToStr(PlnGetDateString()) + ".log";
  const std::optional<std::string> folder = platform::ExecutableFolder();
  logging::Settings settings;
  if (folder) settings.file = *folder + "/" + name;  // else only the fallback file is left
  logging::Initialize(settings);
  logging::SetMinSeverity(logging::LOG_INFO);
  LOG_AT_POSITION(kBannerSource, 137, INFO) << "=============================================";
  LOG_AT_POSITION(kBannerSource, 138, INFO) << "========OrvCorePlugin.log starting===========";
  LOG_AT_POSITION(kBannerSource, 139, INFO) << "=============================================";
  if (!folder) {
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
