/*
 * Maps each ShellSettings::Field to its shell.ini section, key name and default text in one
 * constant table that the settings code reads by field index.
 */
#include "settings/shell_settings_keys.h"

#include "settings/package_key.h"

namespace settings {

namespace {
// Shared by AppTitle and LogoTitle, so both default to the same text.
constexpr const char* kDisplayTitle = "Marovane";
}  // namespace

// Row n describes field n, so rows must follow the enum's order exactly: adding a key here without
// the matching enum change shifts every later default onto the wrong getter. The size is
// kFieldCount, so an extra row fails to compile, while a missing one leaves the last row's
// pointers null.
const SettingKey kSettingKeys[ShellSettings::kFieldCount] = {
    {"HomeUrl", "UrlType", "1"},
    {"HomeUrl", "URL", "about:blank"},
    {"AppConfig", "BaseUrl", "http://127.0.0.1:8080/tss"},
    {"AppConfig", "AppKey", "mrvn"},
    {"AppConfig", "AppSecret", "00000000000000000000000000000000"},
    {"AppConfig", "UploadUrl", "127.0.0.1:50201"},
    {"AppConfig", "ServerUrl", "127.0.0.1:50201"},
    {"AppConfig", "AppId", "3550201"},
    {"AppConfig", "StaticImageUrl", "http://127.0.0.1:8080/img"},
    {"ShellConfig", "FullScreen", "1"},
    {"ShellConfig", "WindowMaximize", "1"},
    {"ShellConfig", "NoBorder", "1"},
    {"ShellConfig", "ClientType", "1"},
    {"ShellConfig", "AppTitle", kDisplayTitle},
    {"ShellConfig", "LogoTitle", kDisplayTitle},
    {"ShellConfig", "WindowWidth", "1000"},
    {"ShellConfig", "WindowHeight", "700"},
    {"ShellConfig", "AutoUpgrade", "1"},
    {"ShellConfig", "ShowDevTools", "1"},
    {"ShellConfig", "MultiApp", "1"},
    {"ShellConfig", "CloseApp", "0"},
    {"ShellConfig", "LaunchMode", "0"},
    {"ShellConfig", "MsgSize", "8"},
    {"ShellConfig", "Version", "1.0.0.1"},
    {"ShellConfig", "ClearTemp", "0"},
    // The trailing blank is how stored files and the original reader spell this key.
    {"ShellConfig", "NoAudio_StopApp ", "1"},
    {"ShellConfig", "PersistSessionCookies", "0"},
    {"ShellConfig", "CheckHardware", "1"},
    {"ShellConfig", "PrevPage", "1"},
    {"ShellConfig", "DaemonAgent", "1"},
    {"Agent", "ProID", "kwob"},
    {"Agent", "ProName", "kwob"},
    {"ShellConfig", "PackageKey", ORV_PACKAGE_KEY},
};

}  // namespace settings
