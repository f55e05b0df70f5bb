#include "shell/shell_upgrade.h"

#include <sys/wait.h>

#include <cerrno>

#include "platform/message_box.h"
#include "platform/process_start.h"
#include "settings/shell_settings.h"
#include "shell/log_position.h"
#include "shell/process_counters.h"
#include "shell/process_name.h"
#include "shell/shell_utils.h"

namespace shellupgrade {
namespace {

constexpr const char* kLogSource = "shell_upgrade.cpp";

// The code of an ended child as the checker's caller reads it.
unsigned ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<unsigned>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<unsigned>(WTERMSIG(status));
  return 0;
}

}  // namespace

int WinExecAndWait32_Process(const std::string& path) {
  const platform::ProcessStart start = platform::StartProcess(path, {}, ".");
  if (start.error != 0) {
    LOG_AT_POSITION(kLogSource, 153, ERROR)
        << "【shellupgrade::WinExecAndWait32_Process::CreateProcess】failed, Exit code ="
        << start.error;
    return 0;
  }
  // The wait has no limit: say what the start is waiting for.
  LOG(INFO) << "【shellupgrade::WinExecAndWait32_Process】waiting for " << path << " (process "
            << start.pid << ") to end";
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(start.pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != start.pid) {
    LOG_AT_POSITION(kLogSource, 143, ERROR)
        << "【shellupgrade::WinExecAndWait32_Process::GetExitCodeProcess】failed, Exit code ="
        << errno;
    return 0;
  }
  const unsigned code = ExitCodeOf(status);
  LOG_AT_POSITION(kLogSource, 138, INFO)
      << "【shellupgrade::WinExecAndWait32_Process::GetExitCodeProcess】Exit code =" << code;
  return static_cast<int>(code);
}

}  // namespace shellupgrade

namespace shell {
namespace {

constexpr const char* kLogSource = "shell.cpp";
constexpr const char* kCaption = "提示";

enum CheckerCode : int { kNoUpdate = 0, kUpdateOffered = 1, kUpdateRequired = 2 };

// Start results as the client's start reports them: above 31 when it runs, else the reason.
constexpr unsigned kClientStarted = 33;
constexpr unsigned kLastFailureCode = 31;

// The update question; the prompt counter stays raised while it is open, so that no other
// process of the program starts meanwhile.
bool UserAgreesToUpdate() {
  RaiseUpgradePromptCount();
  bool agreed = false;
  if (platform::EnsureDisplay()) {
    agreed = platform::ShowMessageBox(nullptr, kCaption, "检测到程序更新，确定要更新客户端程序吗？",
                                      platform::MessageBoxKind::kQuestionOkCancel) ==
             platform::MessageBoxAnswer::kOk;
  }
  LowerUpgradePromptCount();
  return agreed;
}

void TellClientRuns() {
  if (!platform::EnsureDisplay()) return;
  platform::ShowMessageBox(nullptr, kCaption, "更新的程序正在运行，请稍后再进行更新！",
                           platform::MessageBoxKind::kInformation);
}

// Starts the client without waiting for it.
unsigned StartClient(const std::string& client) {
  const platform::ProcessStart start = platform::StartProcess(client, {}, ".");
  if (start.error == 0) return kClientStarted;
  return static_cast<unsigned>(start.error) <= kLastFailureCode ? static_cast<unsigned>(start.error)
                                                                : 0u;
}

// Code 2, or 1 confirmed.
int StartUpdate(const std::string& client) {
  LOG_AT_POSITION(kLogSource, 317, INFO) << "【shell::upgrade】检测发现有需要的更新，启动更新程序!";
  if (ShellUtils::GetInstance()->ExistProcess()) {
    TellClientRuns();
    LOG_AT_POSITION(kLogSource, 321, INFO)
        << "【shell::"
           "upgrade】存在正在运行的Nubro程序，结束本次更新请求，请现有的更新任务完成后再进行更新！";
    return 0;
  }
  const unsigned result = StartClient(client);
  LOG_AT_POSITION(kLogSource, 325, INFO) << "【shell::upgrade】启动Nubro.exe，返回码：" << result;
  return result > kLastFailureCode ? 1 : 0;
}

}  // namespace

int upgrade(const std::optional<common::ProgramLayout>& layout) {
  if (!processName.empty() || g_shellSettings->GetAutoUpgrade() != "0" || !ProcessCountKnown() ||
      ProcessCount() > 1) {
    return 0;
  }
  if (!layout) return 0;  // no program folder: nothing to run from the current one
  const std::string client = layout->upgrade + "/Nubro";
  const int code = shellupgrade::WinExecAndWait32_Process(layout->upgrade + "/Refitter");
  switch (code) {
    case kUpdateOffered:
      return UserAgreesToUpdate() ? StartUpdate(client) : 0;
    case kUpdateRequired:
      return StartUpdate(client);
    case kNoUpdate:
      LOG_AT_POSITION(kLogSource, 333, INFO) << "【shell::upgrade】检测未发现有需要的更新！";
      return 0;
    default:
      LOG_AT_POSITION(kLogSource, 336, WARNING)
          << "【shell::upgrade】获取最新版本信息失败，请检查网络连接和配置信息！";
      return 0;
  }
}

}  // namespace shell
