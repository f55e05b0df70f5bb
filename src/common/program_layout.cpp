/*
 * Builds the paths under the program folder by plain string joining, names the dated log files,
 * and finds the folder from the running executable; nothing here reads or creates anything on
 * disk.
 */
#include "common/program_layout.h"

#include <cstdio>

#include "platform/program_folder.h"

namespace common {

ProgramLayout ProgramLayout::Of(const std::string& folder) {
  // The root's children must not start with "//".
  const std::string base = folder == "/" ? std::string() : folder;
  ProgramLayout layout;
  layout.folder = folder;
  layout.shellIni = base + "/shell.ini";
  layout.logs = base + "/logs";
  layout.temp = base + "/temp";
  // Joined to temp rather than base, so it stays inside whatever temp resolved to.
  layout.tempCache = layout.temp + "/cache";
  layout.packages = base + "/packages";
  layout.data = base + "/data";
  layout.plugins = base + "/plugins";
  layout.upgrade = base + "/upgrade";
  layout.webExtension = base + "/web-extension";
  return layout;
}

std::string ProgramLayout::DailyLog(const std::string& stem, const std::string& date) const {
  return logs + "/" + stem + "_" + date + ".log";
}

std::optional<ProgramLayout> FindProgramLayout() {
  const std::optional<std::string> folder = platform::ExecutableFolder();
  if (!folder) return std::nullopt;
  return ProgramLayout::Of(*folder);
}

std::string LogDate(const std::tm& date) {
  char text[48];
  // std::tm counts years from 1900 and months from zero, so tm_year 126 and tm_mon 0 print as 2026
  // and 1; 48 bytes hold any three ints with their dashes.
  std::snprintf(text, sizeof text, "%d-%d-%d", date.tm_year + 1900, date.tm_mon + 1, date.tm_mday);
  return text;
}

std::string TodayLogDate() {
  const time_t now = time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's struct, so concurrent callers share no static result the way
  // localtime's callers do.
  localtime_r(&now, &local);
  return LogDate(local);
}

}  // namespace common
