/*
 * Builds the shell's settings by reading each field named in the key table from the program
 * folder's shell.ini through ProfileFile, taking the table's default when the file or key is
 * missing. A start page beginning with a backslash is then made absolute under the program folder.
 * LoadShellSettings swaps the global pointer for a new object, and every object ever made is kept,
 * so a pointer read earlier stays valid. Until then the global holds an object with defaults only.
 */
#include "settings/shell_settings.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/program_layout.h"
#include "settings/profile_reader.h"
#include "settings/shell_settings_keys.h"

namespace {

// A start page given as "\folder\page.html" lies under the program folder. On disk the
// separators are '/', so the whole value is turned into a path there.
std::string MakeUrlAbsolute(const std::string& url, const std::string& programFolder) {
  if (url.empty() || url.front() != '\\') return url;
  std::string path = programFolder + url;
  // Only the part after the folder is rewritten, so backslashes in the folder itself stay:
  // "/opt/app" with "\web\index.html" gives "/opt/app/web/index.html".
  std::replace(path.begin() + static_cast<std::ptrdiff_t>(programFolder.size()), path.end(), '\\',
               '/');
  return path;
}

}  // namespace

namespace {

// Every settings object made stays allocated and reachable until the process ends: a reader may
// still hold the one that is replaced.
ShellSettings* Keep(ShellSettings* settings) {
  // Allocated and never freed, so neither the list nor the objects in it are destroyed at exit.
  static auto* kept = new std::vector<ShellSettings*>;
  kept->push_back(settings);
  return settings;
}

}  // namespace

// Set during static initialization, so readers find an object with defaults before
// LoadShellSettings runs.
ShellSettings* g_shellSettings = Keep(new ShellSettings);

void settings::LoadShellSettings(const std::optional<common::ProgramLayout>& layout) {
  // This runs before the log exists; the log's start names an unknown folder.
  g_shellSettings = Keep(layout ? new ShellSettings(layout->folder) : new ShellSettings);
}

ShellSettings::ShellSettings() { ReadDefaults(); }

ShellSettings::ShellSettings(const std::string& programFolder) { Read(programFolder); }

void ShellSettings::Read(const std::string& programFolder) {
  const settings::ProfileFile profile =
      settings::ProfileFile::Load(common::ProgramLayout::Of(programFolder).shellIni);
  // Values are matched by position: index `field` must name the same setting in fields_ and in
  // kSettingKeys.
  for (int field = 0; field < kFieldCount; ++field) {
    const settings::SettingKey& key = settings::kSettingKeys[field];
    fields_[field] = profile.GetString(key.section, key.key, key.defaultValue);
  }
  // Defaults pass through this rewrite too, as they fill fields_ before it.
  fields_[kUrl] = MakeUrlAbsolute(fields_[kUrl], programFolder);
}

void ShellSettings::ReadDefaults() {
  // No file is read and no URL rewrite follows, so a default start page beginning with a backslash
  // stays as written.
  for (int field = 0; field < kFieldCount; ++field) {
    fields_[field] = settings::kSettingKeys[field].defaultValue;
  }
}

std::string ShellSettings::GetUrl() const { return fields_[kUrl]; }
std::string ShellSettings::GetBaseUrl() const { return fields_[kBaseUrl]; }
std::string ShellSettings::GetUploadUrl() const { return fields_[kUploadUrl]; }
std::string ShellSettings::GetServerUrl() const { return fields_[kServerUrl]; }
std::string ShellSettings::GetStaticImageUrl() const { return fields_[kStaticImageUrl]; }
std::string ShellSettings::GetFullScreen() const { return fields_[kFullScreen]; }
std::string ShellSettings::GetWindowMaximize() const { return fields_[kWindowMaximize]; }
std::string ShellSettings::GetNoBorder() const { return fields_[kNoBorder]; }
std::string ShellSettings::GetAppTitle() const { return fields_[kAppTitle]; }
std::string ShellSettings::GetWindowWidth() const { return fields_[kWindowWidth]; }
std::string ShellSettings::GetWindowHeight() const { return fields_[kWindowHeight]; }
std::string ShellSettings::GetAutoUpgrade() const { return fields_[kAutoUpgrade]; }
std::string ShellSettings::GetShowDevTools() const { return fields_[kShowDevTools]; }
std::string ShellSettings::GetMultiApp() const { return fields_[kMultiApp]; }
std::string ShellSettings::GetCloseApp() const { return fields_[kCloseApp]; }
std::string ShellSettings::GetLaunchMode() const { return fields_[kLaunchMode]; }
std::string ShellSettings::GetMsgSize() const { return fields_[kMsgSize]; }
std::string ShellSettings::GetClearTemp() const { return fields_[kClearTemp]; }
std::string ShellSettings::GetPersistSessionCookies() const {
  return fields_[kPersistSessionCookies];
}
std::string ShellSettings::GetPrevPage() const { return fields_[kPrevPage]; }
std::string ShellSettings::GetPackageKey() const { return fields_[kPackageKey]; }
