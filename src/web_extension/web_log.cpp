#include "web_extension/web_log.h"

#include "platform/logging.h"
#include "shell/shell_utils.h"

namespace Orv::Adapter {

void StartWebProcessLog(const std::string& programFolder) {
  if (programFolder.empty()) return;
  logging::Settings settings;
  settings.file =
      programFolder + "/logs/shell_" + ShellUtils::GetInstance()->GetDateString() + ".log";
  settings.fallbackFile.clear();
  logging::Initialize(settings);
  logging::SetMinSeverity(logging::LOG_INFO);
}

}  // namespace Orv::Adapter
