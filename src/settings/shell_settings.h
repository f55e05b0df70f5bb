#pragma once
// The configuration of the main program: the values of shell.ini in the program folder, read
// once by shell::main (LoadShellSettings) and never changed afterwards. Every value stays text;
// each reader decides what it means (flags are compared as whole texts with "0" or "1").
// Immutable after construction: getters may be called from any thread without a lock.
#include <optional>
#include <string>

class ShellSettings {
 public:
  // The defaults of every key; no file is read.
  ShellSettings();
  // Reads shell.ini in `programFolder` (no trailing '/').
  explicit ShellSettings(const std::string& programFolder);

  std::string GetUrl() const;
  // The application's servers, which its pages may reach across origins.
  std::string GetBaseUrl() const;
  std::string GetUploadUrl() const;
  std::string GetServerUrl() const;
  std::string GetStaticImageUrl() const;
  std::string GetFullScreen() const;
  std::string GetWindowMaximize() const;
  std::string GetNoBorder() const;
  std::string GetAppTitle() const;
  std::string GetWindowWidth() const;
  std::string GetWindowHeight() const;
  std::string GetAutoUpgrade() const;
  std::string GetShowDevTools() const;
  std::string GetMultiApp() const;
  std::string GetCloseApp() const;
  std::string GetLaunchMode() const;
  std::string GetMsgSize() const;
  std::string GetClearTemp() const;
  std::string GetPersistSessionCookies() const;
  std::string GetPrevPage() const;
  // Key of the ".wpk" package stores. A secret: never log it.
  std::string GetPackageKey() const;

  // One per key of shell.ini, in the file's order. The keys nothing reads are held too, so the
  // file's layout stays whole, but no getter gives them out.
  enum Field : int {
    kUrlType,
    kUrl,
    kBaseUrl,
    kAppKey,
    kAppSecret,
    kUploadUrl,
    kServerUrl,
    kAppId,
    kStaticImageUrl,
    kFullScreen,
    kWindowMaximize,
    kNoBorder,
    kClientType,
    kAppTitle,
    kLogoTitle,
    kWindowWidth,
    kWindowHeight,
    kAutoUpgrade,
    kShowDevTools,
    kMultiApp,
    kCloseApp,
    kLaunchMode,
    kMsgSize,
    kVersion,
    kClearTemp,
    kNoAudioStopApp,
    kPersistSessionCookies,
    kCheckHardware,
    kPrevPage,
    kDaemonAgent,
    kProId,
    kProName,
    kPackageKey,
    kFieldCount
  };

 private:
  void Read(const std::string& programFolder);
  void ReadDefaults();

  std::string fields_[kFieldCount];
};

// The process's settings, never freed. The defaults until LoadShellSettings runs, so a process
// that never runs shell::main (a web process, a test) never opens a shell.ini.
extern ShellSettings* g_shellSettings;

namespace common {
struct ProgramLayout;
}

// Points g_shellSettings at the values of the layout's shell.ini, or at the defaults when the
// program folder is unknown (a shell.ini found anywhere else would be somebody else's). Call on
// the main thread before other threads exist; the settings it replaces stay allocated.
namespace settings {
void LoadShellSettings(const std::optional<common::ProgramLayout>& layout);
}  // namespace settings
