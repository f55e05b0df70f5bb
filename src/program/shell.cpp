/*
 * Runs the program's start-up and shutdown, and routes page requests to the core. main works out
 * the program layout once and passes it to the settings, log, counters and instance checks. It
 * refuses a second instance inside a start step shared by every start, handles an upgrade and an
 * early SIGTERM, and initialises the adapter and the core. It then creates the window, runs the
 * loop and tears down the core before the adapter. Page requests normally go straight to the core;
 * waveform requests queue behind a synchronous volume call and run in order on the main thread.
 */
#include "program/shell.h"

#include <glib.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "adapter/engine_setup.h"
#include "adapter/orv_adapter.h"
#include "common/common_function.h"
#include "common/program_layout.h"
#include "common/utf16_text.h"
#include "core/orv_core_api.h"
#include "platform/process_table.h"
#include "program/main_window.h"
#include "program/window_activation.h"
#include "settings/shell_settings.h"
#include "shell/command_line.h"
#include "shell/dumpfile.h"
#include "shell/log_position.h"
#include "shell/process_counters.h"
#include "shell/process_name.h"
#include "shell/shell_log.h"
#include "shell/shell_upgrade.h"
#include "shell/shell_utils.h"
#include "shell/startup_config.h"

namespace shell {
namespace {

// Registered with the adapter under "UnInitCompleted"; it does nothing.
void UnInitCompleted() {}

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Only the main process (empty processName) is refused, and only when LaunchMode is "1" and its
// parent is a desktop launcher.
bool LaunchModeRefuses() {
  return processName.empty() && g_shellSettings->GetLaunchMode() == "1" &&
         StartedByDesktopLauncher();
}

// SIGTERM came during the start-up's boxes: the program ends as it does after its window.
int EndBeforeTheWindow() {
  EndLog();
  UnregisterInstance();
  return 1;
}

}  // namespace

// Compares the name after the last slash in ASCII lower case; with no slash, rfind gives npos and
// npos + 1 wraps to 0, so the whole path is compared. Example: "/usr/bin/Foo" is compared as
// "foo".
bool IsDesktopLauncher(const std::string& imagePath) {
  const std::string name = AsciiLower(imagePath.substr(imagePath.rfind('/') + 1));
  for (const char* launcher : kDesktopLauncherProcesses) {
    if (name == launcher) return true;
  }
  return false;
}

// A negative parent id gives false.
bool StartedByDesktopLauncher() {
  ShellUtils* utils = ShellUtils::GetInstance();
  const int parent = utils->GetParentProcessId(platform::OpenProcessHandle(getpid()));
  if (parent < 0) return false;
  return IsDesktopLauncher(commonFunction::WstrToStr(utils->GetProcessImagePath(parent)));
}

// An empty type marks the main process, and only that process gets ComSpec set.
std::u16string GetProcessName(const std::optional<common::ProgramLayout>& layout) {
  std::u16string type = FindProcessType();
  if (type.empty()) SetDummyComSpec(layout);
  return type;
}

// Returns 1 to refuse this start. Upgrade prompts in progress always refuse it; otherwise it is
// refused only when MultiApp is not "0", at least one instance is counted and FindTypeSwitch is
// nonzero, and then the running instance is activated.
int CheckSingleInstance(const std::optional<common::ProgramLayout>& layout) {
  if (UpgradePromptCount() > 0) return 1;
  if (g_shellSettings->GetMultiApp() == "0") return 0;
  if (ProcessCount() < 1) return 0;
  if (FindTypeSwitch() == 0) return 0;
  ActivateRunningInstance(layout);
  return 1;
}

int CheckAndRegisterInstance(const std::optional<common::ProgramLayout>& layout) {
  // One step for all starts of the program: two starts at the same moment never both pass, and
  // the one that passes can be reached before a later one asks for its window.
  BeginStartStep();
  const int refused = CheckSingleInstance(layout);
  // Only an accepted start is counted, and only the main process claims the activation socket.
  if (refused != 1) {
    RaiseProcessCount();
    if (processName.empty()) ClaimActivationSocket(layout);
  }
  EndStartStep();
  return refused;
}

// Takes the same start step as registration, so a start checking meanwhile sees the count and the
// socket change together.
void UnregisterInstance() {
  BeginStartStep();
  LowerProcessCount();
  ReleaseActivationSocket();
  EndStartStep();
}

void SetDummyComSpec(const std::optional<common::ProgramLayout>& layout) {
  // Overwrites any ComSpec already set; without a layout the variable is left alone.
  if (layout) setenv("ComSpec", (layout->folder + "/dummy_cmd").c_str(), 1);
}

namespace {

// Exact, case-sensitive match on both keys.
bool IsSynchronousRequest(const char* pluginKey, const char* actionKey) {
  return std::string(pluginKey) == "waveform" && std::string(actionKey) == "setplayvol";
}

struct HeldRequest {
  std::string uid, pluginKey, actionKey, args;
};

// The volume plugin's requests that came after a synchronous one wait for it, in order, so the
// plugin sees a page's calls as the page made them; every other request goes on meanwhile.
std::mutex g_volumeLock;
std::deque<HeldRequest> g_volumeQueue;
bool g_volumeBusy = false;

// A synchronous request goes through OnNotify with its bytes converted from UTF-8 to UTF-16; any
// other held request is posted as the raw bytes it came with.
void Run(const HeldRequest& request) {
  if (IsSynchronousRequest(request.pluginKey.c_str(), request.actionKey.c_str())) {
    OnNotify(request.uid.c_str(), request.pluginKey.c_str(), request.actionKey.c_str(),
             commonFunction::Utf8ToUtf16(request.args).c_str());
  } else {
    OrvCorePostPageRequest(request.args.data(), request.args.size(), request.uid.c_str(),
                           request.pluginKey.c_str(), request.actionKey.c_str());
  }
}

// Main thread.
gboolean RunVolumeQueue(gpointer) {
  // Takes one request at a time under the lock and runs it outside the lock, so requests can join
  // the queue while one runs. g_volumeBusy is cleared under the lock that finds the queue empty,
  // so a request arriving then is either queued first or sees busy false. Removing the idle source
  // ends the run; the next synchronous request adds a new one.
  for (;;) {
    HeldRequest next;
    {
      std::lock_guard<std::mutex> guard(g_volumeLock);
      if (g_volumeQueue.empty()) {
        g_volumeBusy = false;
        return G_SOURCE_REMOVE;
      }
      next = std::move(g_volumeQueue.front());
      g_volumeQueue.pop_front();
    }
    Run(next);
  }
}

}  // namespace

// Example: setplayvol and then another waveform request arrive while the queue is idle: the first
// sets busy and schedules RunVolumeQueue, the second queues behind it, and both run in order on
// the main thread; a request to another plugin is posted at once. args is copied by argsBytes, so
// zero bytes inside it are kept.
void OnPageRequest(const char* uid, const char* pluginKey, const char* actionKey, const char* args,
                   size_t argsBytes) {
  {
    std::lock_guard<std::mutex> guard(g_volumeLock);
    if (IsSynchronousRequest(pluginKey, actionKey) ||
        (g_volumeBusy && std::string(pluginKey) == "waveform")) {
      g_volumeQueue.push_back({uid, pluginKey, actionKey, std::string(args, argsBytes)});
      if (!g_volumeBusy) {
        g_volumeBusy = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &RunVolumeQueue, nullptr, nullptr);
      }
      return;
    }
  }
  OrvCorePostPageRequest(args, argsBytes, uid, pluginKey, actionKey);
}

void OnNotify(const char* uid, const char* pluginKey, const char* actionKey, const char16_t* args) {
  // The synchronous request is served on the calling thread and returns only after
  // OrvCoreSendRequest does; the buffer is freed on return.
  if (IsSynchronousRequest(pluginKey, actionKey)) {
    // Served here and now; its answer goes nowhere.
    auto buffer = std::make_unique<char16_t[]>(kSendRequestBufferChars);
    char* bytes = reinterpret_cast<char*>(buffer.get());
    int length = 0;
    OrvCoreSendRequest(args, &bytes, uid, pluginKey, actionKey, &length);
    return;
  }
  OrvCorePostRequest(args, uid, pluginKey, actionKey);
}

void OnResponse(const char* uid, const char16_t* result) { OrvAdapterPostResponse(uid, result); }

int main(int argc, char** argv) {
  dumpfile::InstallTopLevelExceptionFilter();
  dumpfile::DisableSetUnhandledExceptionFilter();
  // Takes every locale category from the environment before any text is converted.
  std::setlocale(LC_ALL, "");
  Orv::Adapter::AllowOrvaMedia();
  // Worked out once: every path below comes from here.
  const std::optional<common::ProgramLayout> layout = common::FindProgramLayout();
  settings::LoadShellSettings(layout);
  StartLog(layout);
  OpenProcessCounters(layout);
  GetCommandLine(argc, argv);
  processName = GetProcessName(layout);
  LOG(INFO) << "【shell::main】processName: " << processName;
  // These refusals return before the instance is registered, so there is nothing to unregister.
  if (LaunchModeRefuses()) return 1;
  if (CheckAndRegisterInstance(layout) == 1) return 1;
  // A SIGTERM before the window exists only closes open boxes and sets the flag checked after the
  // upgrade step.
  ListenForTerminate();
  if (upgrade(layout) != 0) return 0;
  if (TerminateRequested()) return EndBeforeTheWindow();
  ClearTemp(layout);
  const std::string startupConfig = BuildStartupConfig(layout);
  if (OrvAdapterInitialize(startupConfig.c_str(), layout) <= 0) return 1;
  g_argv.clear();
  g_argc = 0;
  // Callbacks are registered only after the adapter has initialised, and before the window and the
  // core exist.
  OrvAdapterRegisterCallback(reinterpret_cast<void*>(&UnInitCompleted), "UnInitCompleted");
  OrvAdapterRegisterCallback(reinterpret_cast<void*>(&OnNotify), "OnNotify");
  OrvAdapterRegisterCallback(reinterpret_cast<void*>(&OnPageRequest), "OnPageRequest");
  RegisterMainWindowClass();
  if (CreateMainWindow() == 0) return 0;
  OrvCoreInitialize(layout);
  // Core responses reach the adapter only once the core is initialised.
  g_coreResponseCallback = &OnResponse;
  PostShellStart(layout);
  // Blocks until the browsing phase ends or the window is destroyed; the core is then
  // uninitialised before the adapter.
  MessageLoop();

  OrvCoreUnInitialize();
  OrvAdapterUnInitialize();
  EndLog();
  UnregisterInstance();
  return 1;
}

}  // namespace shell
