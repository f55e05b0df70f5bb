#pragma once
// The shared harness of the end-to-end tests: each test gets a private X display with a window
// manager, a temporary program folder holding the real program (and the test plugins), and
// the real Marovane started from it. Tests look at what a person would see (windows, titles,
// boxes) and at what the program writes (its logs; pages report through console.log, which goes
// to the engine log). Every wait polls until the test's one generous deadline: nothing assumes
// a speed.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/x_tool.h"

namespace e2e {

using namespace std::chrono_literals;
// Every wait of a test ends by one deadline, this long after the test began: generous, as a
// loaded machine may run a test many times slower. The tests' CTest limit leaves room above it,
// so a wait that times out fails with its message.
inline constexpr std::chrono::milliseconds kTestBudget = 150s;
// What is left of the running test's budget (nothing once it is spent).
std::chrono::milliseconds TimeLeft();

using x_tool::ToolResult;

// A private Xvfb display and session bus, with openbox as window manager unless told otherwise.
class Display {
 public:
  explicit Display(bool windowManager = true);
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }
  // The environment of a program on this display: its DISPLAY, its private session bus (which
  // starts no services and ends with the display) and no accessibility bus.
  // The environment of what runs on this display, changed by `changes` ("NAME=value" sets,
  // "NAME" alone removes).
  std::vector<std::string> Environment(const std::vector<std::string>& changes = {}) const;
  // Runs a program (xdotool, xprop, ...) on this display and collects its output.
  ToolResult Run(const std::vector<std::string>& command) const;
  ToolResult Xdotool(const std::vector<std::string>& arguments) const;
  // The first visible window matching `xdotool search` arguments, waited for.
  std::optional<std::string> WaitForWindow(const std::vector<std::string>& search,
                                           std::chrono::milliseconds deadline = TimeLeft()) const;
  // Whether no visible window matches, waited for.
  bool WaitForNoWindow(const std::vector<std::string>& search,
                       std::chrono::milliseconds deadline = TimeLeft()) const;
  // Presses keys (xdotool key syntax) in the window, after giving it the focus.
  void PressKeys(const std::string& window, const std::vector<std::string>& keys) const;

 private:
  pid_t server_ = -1;
  pid_t busDaemon_ = -1;
  pid_t windowManager_ = -1;
  std::string name_;
  std::string bus_;
};

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<WindowGeometry> GeometryOf(const Display& display, const std::string& window);
std::string TitleOf(const Display& display, const std::string& window);

// Copies the program folder `from` into `to` as it ships: without what a run of the program
// left there (its logs, and temp/ with the engine's cache and the cookies).
void CopyShippedProgram(const std::string& from, const std::string& to);

// A temporary program folder: the program as it ships (build/program), the test plugins, an
// empty "logs" folder, and whatever the test writes.
class ProgramFolder {
 public:
  ProgramFolder();
  ~ProgramFolder();
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;
  // shell.ini with these sections and keys; "URL" values are written as given.
  void WriteSettings(const std::map<std::string, std::map<std::string, std::string>>& ini) const;

  std::string ProgramLog() const;  // logs/shell_<today>.log
  std::string EngineLog() const;   // logs/cef_<today>.log
  // Waits until the log holds `text`; true when it does.
  bool WaitForProgramLog(const std::string& text,
                         std::chrono::milliseconds deadline = TimeLeft()) const;
  bool WaitForEngineLog(const std::string& text,
                        std::chrono::milliseconds deadline = TimeLeft()) const;
  // The rest of the engine-log line that holds `marker` (a page's console.log), waited for.
  std::optional<std::string> WaitForPageReport(
      const std::string& marker, std::chrono::milliseconds deadline = TimeLeft()) const;

 private:
  std::string path_;
};

// The real program, started from a program folder on a display, with the test's environment
// changed by `environment` ("NAME=value" sets, "NAME" alone removes).
class Program {
 public:
  // `runThrough` is a command that ends by executing its arguments (as `setpriv ... --` does):
  // the program runs through it, under the same process id.
  Program(const ProgramFolder& folder, const Display& display,
          const std::vector<std::string>& arguments = {},
          const std::string& executable = "Marovane",
          const std::vector<std::string>& environment = {},
          const std::vector<std::string>& runThrough = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code, or 128 + signal; nothing when it is still running at the deadline.
  std::optional<int> Wait(std::chrono::milliseconds deadline = TimeLeft());
  bool Running();
  void Signal(int signal) const;
  // The program's main window ("SHELL"), waited for.
  std::optional<std::string> WaitForMainWindow(const Display& display) const;

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_;
};

// Polls `done` until it holds or the deadline passes.
template <typename Check>
bool Eventually(Check done, std::chrono::milliseconds deadline = TimeLeft()) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    struct timespec pause {
      0, 50 * 1000 * 1000
    };
    nanosleep(&pause, nullptr);
  }
}

}  // namespace e2e
