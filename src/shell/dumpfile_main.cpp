// The main program's crash set-up, and the helper that shows a crashed process's box.
#include <unistd.h>

#include "platform/message_box.h"
#include "platform/self_run.h"
#include "shell/dumpfile.h"

namespace dumpfile {
namespace {

[[noreturn]] void ShowCrashNoticeAndEnd() {
  if (platform::EnsureDisplay()) {
    platform::ShowMessageBox(nullptr, "故障提示", "程序出现运行故障，请关闭后重新启动！",
                             platform::MessageBoxKind::kError);
  }
  _exit(0);
}

}  // namespace

void InstallTopLevelExceptionFilter() {
  if (platform::StartedAsSelfRunHelper(detail::kCrashNoticeMarker)) ShowCrashNoticeAndEnd();
  detail::InstallHandlers(detail::CrashingProcess::kMainProgram);
}

}  // namespace dumpfile
