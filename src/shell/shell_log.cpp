#include "shell/shell_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "common/log_level.h"
#include "platform/logging.h"
#include "shell/log_position.h"
#include "shell/shell_utils.h"

namespace shell {
namespace {

constexpr const char* kBannerSource = "shell.cpp";
constexpr const char* kRule = "=============================================";

void WriteBanner(int firstLine, const char* title) {
  LOG_AT_POSITION(kBannerSource, firstLine, INFO) << kRule;
  LOG_AT_POSITION(kBannerSource, firstLine + 1, INFO) << title;
  LOG_AT_POSITION(kBannerSource, firstLine + 2, INFO)
      << "==========processID: " << getpid() << "====================";
  LOG_AT_POSITION(kBannerSource, firstLine + 3, INFO) << kRule;
}

}  // namespace

void StartLog(const std::optional<common::ProgramLayout>& layout) {
  // The date is taken once: a process that runs past midnight stays in its first day's file.
  const std::string date = ShellUtils::GetInstance()->GetDateString();
  platform::logging::Settings settings;
  // Without the program folder only the fallback in the current folder is left.
  if (layout) settings.file = layout->DailyLog(common::kShellLogStem, date);
  settings.fallbackFile = "debug.log";
  platform::logging::Initialize(settings);
  // The folder is the user's to make: a program started from the desktop would otherwise lose
  // its logs without a word.
  struct stat folder {};
  if (layout && !(stat(layout->logs.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode))) {
    std::fprintf(stderr,
                 "Marovane: there is no folder %s, so no log is written there (the program log "
                 "goes to debug.log in the current folder when it can); make that folder to "
                 "keep the logs\n",
                 layout->logs.c_str());
  }
  platform::logging::SetMinSeverity(common::ProgramLogSeverity());
  WriteBanner(272, "==========shell.log starting=================");
  if (!layout) {
    LOG(ERROR) << "【shell::StartLog】the program folder is unknown; files beside the "
                  "executable are not used";
  }
}

void EndLog() {
  WriteBanner(279, "==========shell.log ending===================");
  platform::logging::CloseLogFile();
}

}  // namespace shell
