#pragma once
// The main program's entry, its start-up and shut-down order, the process rules (launch mode,
// single instance, ComSpec) and the two callbacks between the browser host and the plugin core.
#include <cstddef>
#include <optional>
#include <string>

#include "common/program_layout.h"

namespace shell {

// The image names of the desktop's own launchers and file managers: a start whose parent is one
// of them is refused when LaunchMode is "1" (the program must be started through `starter`).
inline constexpr const char* kDesktopLauncherProcesses[] = {
    "gnome-shell", "nautilus", "nemo",       "caja",
    "thunar",      "pcmanfm",  "pcmanfm-qt", "dolphin",
    "plasmashell", "krunner",  "xfdesktop",  "xfce4-panel",
    "mate-panel",  "lxpanel",  "cinnamon",   "gio-launch-desktop",
};

// The process's exit code.
int main(int argc, char** argv);

std::u16string GetProcessName(const std::optional<common::ProgramLayout>& layout);
// 1: this process must end now (another instance runs, or an update question is open); 0: go on.
int CheckSingleInstance(const std::optional<common::ProgramLayout>& layout);
// CheckSingleInstance, and when the process goes on, its count raised and (the browser process)
// its activation socket claimed, as one step no other start of the program interleaves with.
int CheckAndRegisterInstance(const std::optional<common::ProgramLayout>& layout);
// At the end: the count lowered and the socket removed, in the same kind of step.
void UnregisterInstance();
// ComSpec names dummy_cmd of the program folder; left alone without one.
void SetDummyComSpec(const std::optional<common::ProgramLayout>& layout);
// Whether the parent process is one of kDesktopLauncherProcesses.
bool StartedByDesktopLauncher();
// Whether the executable's file name, ASCII letters in lower case, is one of them.
bool IsDesktopLauncher(const std::string& imagePath);

void OnNotify(const char* uid, const char* pluginKey, const char* actionKey, const char16_t* args);
// A page request from the bridge's reader thread, args as UTF-8 of `argsBytes` bytes: the same
// way as OnNotify, with args made UTF-16 where the request runs. The synchronous volume
// request is handed to the main thread, where it runs; everything else goes to the work pool.
void OnPageRequest(const char* uid, const char* pluginKey, const char* actionKey, const char* args,
                   size_t argsBytes);
void OnResponse(const char* uid, const char16_t* result);

}  // namespace shell
