#pragma once
// The program folder and the places under it, worked out once when a process starts and passed
// down to whoever needs a path. Paths have no trailing '/'.
#include <ctime>
#include <optional>
#include <string>

namespace common {

// Stems of the daily log files: the program's (shared with its plugins) and the engine's.
inline constexpr char kShellLogStem[] = "shell";
inline constexpr char kEngineLogStem[] = "cef";

struct ProgramLayout {
  std::string folder;
  std::string shellIni;      // folder/shell.ini
  std::string logs;          // folder/logs: never created by the program
  std::string temp;          // folder/temp: may be cleared at start
  std::string tempCache;     // folder/temp/cache: the engine's cache and both cookie jars
  std::string packages;      // folder/packages: the application's stores and pages
  std::string data;          // folder/data: paper.npk
  std::string plugins;       // folder/plugins: K/K.pln
  std::string upgrade;       // folder/upgrade: the update checker and client
  std::string webExtension;  // folder/web-extension: the engine loads every .so in it

  // The layout under `folder` (no trailing '/').
  static ProgramLayout Of(const std::string& folder);
  // logs/<stem>_<date>.log, the daily file of that stem.
  std::string DailyLog(const std::string& stem, const std::string& date) const;
};

// The layout of the running executable's folder; nothing when the system does not tell (see
// ExecutableFolder): then no file beside the executable is used.
std::optional<ProgramLayout> FindProgramLayout();

// A date as the daily log names spell it: year-month-day without leading zeros, "2026-1-5".
std::string LogDate(const std::tm& date);
// Today's local date in that form.
std::string TodayLogDate();

}  // namespace common
