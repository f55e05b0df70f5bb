/*
 * Builds a program folder for the start probe and reads back what the probe leaves in it, plus
 * helpers that wait on processes through /proc. The constructor installs the probe as "Marovane",
 * creates logs/ and upgrade/, and writes shell.ini; the other members add fake updaters or the
 * crash plugin and read logs and text files. RecordedPid, WaitUntilGone and
 * WaitUntilNoProcessNamed poll through Eventually until a process has left.
 */
#include "start_folder.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/child_process.h"

namespace fs = std::filesystem;

StartFolder::StartFolder(const std::string& settings) {
  InstallProgram(START_PROBE, folder_.path(), "Marovane");
  fs::create_directories(folder_ / "logs");
  fs::create_directories(folder_ / "upgrade");
  // settings follow the section header, so they must be "key=value" lines each ending in a
  // newline.
  folder_.Write("shell.ini", "[ShellConfig]\n" + settings);
}

std::vector<std::string> StartFolder::Environment(const std::string& display) const {
  // A bare name, as DISPLAY when no display is given, is a variable removed from the child's
  // environment.
  std::vector<std::string> changes = {"XDG_CACHE_HOME=" + (folder_ / "cache"),
                                      "MAROVANE_CRASH_NOTICE", "WAYLAND_DISPLAY"};
  if (display.empty()) {
    changes.push_back("DISPLAY");
  } else {
    changes.push_back("DISPLAY=" + display);
    // No session bus here: keep GTK from starting services of its own for one box.
    changes.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
    changes.push_back("NO_AT_BRIDGE=1");
  }
  return changes;
}

void StartFolder::InstallUpdater(const std::string& name, const std::string& mode) const {
  InstallProgram(FAKE_UPDATER, folder_ / "upgrade", name);
  folder_.Write("upgrade/" + name + ".mode", mode);
}

void StartFolder::InstallCrashPlugin() const {
  fs::create_directories(folder_ / "plugins/crashy");
  // Overwriting lets a second call succeed instead of throwing.
  fs::copy_file(CRASH_PLUGIN, folder_ / "plugins/crashy/crashy.pln",
                fs::copy_options::overwrite_existing);
}

std::string StartFolder::Log() const {
  std::string all;
  // Files come in directory order, which the standard leaves unspecified, so the days are not
  // sorted.
  for (const auto& entry : fs::directory_iterator(folder_ / "logs")) {
    if (entry.path().filename().string().rfind("shell_", 0) == 0) {
      all += folder_.Read("logs/" + entry.path().filename().string());
    }
  }
  return all;
}

std::vector<std::string> StartFolder::Lines(const std::string& name) const {
  std::vector<std::string> lines;
  std::istringstream in(folder_.Read(name));
  std::string line;
  while (std::getline(in, line)) {
    // Drops a '\r' so CRLF files give the same lines; empty lines are skipped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

int RecordedPid(const std::string& record) {
  const size_t at = record.find("pid=");
  // "pid=4321 mode=hang" gives 4321; text without digits after "pid=" gives 0, which WaitUntilGone
  // ignores.
  return at == std::string::npos ? -1 : std::atoi(record.c_str() + at + 4);
}

void WaitUntilGone(int pid) {
  if (pid <= 0) return;
  Eventually([pid] { return !fs::exists("/proc/" + std::to_string(pid)); });
}

bool WaitUntilNoProcessNamed(const std::string& name) {
  return Eventually([&name] {
    for (const auto& entry :
         fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
      std::ifstream in(entry.path() / "comm");
      std::string comm;
      if (std::getline(in, comm) && comm == name) return false;
    }
    return true;
  });
}
