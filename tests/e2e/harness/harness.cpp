/*
 * Runs each end-to-end test against its own X server and D-Bus session bus (Display), a throwaway
 * copy of the shipped program (ProgramFolder) and the program started in that copy (Program).
 * Every child is started by Spawn in a process group of its own, with an environment built by
 * EnvironmentFor, and is ended by EndGroup, which kills that whole group. Waits poll through
 * Eventually until a deadline, and TimeLeft gives each test one budget to share. A Display must
 * have its display name and bus before anything is started on it, because Program, Run and the
 * window manager all take their environment from it.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/ends_with_test.h"
#include "support/today.h"

// The process's own environment; EnvironmentFor copies from it, so every child starts from what
// the test inherited.
extern char** environ;

namespace e2e {
namespace fs = std::filesystem;
namespace {

// The name of a "NAME=value" entry (all of it when it holds no '=').
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Everything started on a display talks to that display and to its session bus only: without
// a bus of its own, GLib would start one (and the accessibility bus) that outlives the test.
// Each of `changes` ("NAME=value", or "NAME" alone to remove it) replaces what the test
// inherited.
std::vector<std::string> EnvironmentFor(const std::string& display, const std::string& bus,
                                        const std::vector<std::string>& changes = {}) {
  std::vector<std::string> env;
  // An inherited entry is dropped when its name is one of the display or bus variables or is named
  // by a change; with changes {"LANG=C"}, the inherited LANG goes here and LANG=C is appended at
  // the end.
  for (char** entry = environ; *entry; ++entry) {
    const std::string name = NameOf(*entry);
    bool changed = name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
                   name == "DBUS_SESSION_BUS_ADDRESS" || name == "AT_SPI_BUS_ADDRESS";
    for (const std::string& change : changes) changed = changed || NameOf(change) == name;
    if (!changed) env.emplace_back(*entry);
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  // With no bus, the address names a socket that does not exist, so no client can reach a bus at
  // all.
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + (bus.empty() ? "unix:path=/nonexistent" : bus));
  env.emplace_back("NO_AT_BRIDGE=1");
  env.emplace_back("GTK_A11Y=none");
  for (const std::string& change : changes) {
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

pid_t Spawn(const std::vector<std::string>& command, const std::vector<std::string>& environment,
            const std::string& folder, int outputFd, int keepFd = -1) {
  const std::vector<std::string> wrapped = EndingWithTheTest(command);
  std::vector<char*> argv;
  // argv points into `wrapped` and envp into the copy `env`, so both vectors must live until
  // posix_spawnp has returned; `env` is copied so that data() gives the non-const char* that
  // posix_spawnp takes.
  for (const std::string& part : wrapped) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = environment;
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin always reads /dev/null and stdout goes to outputFd or /dev/null; stderr is not
  // redirected, so the child writes to the test's own stderr.
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&actions, devNull, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outputFd >= 0 ? outputFd : devNull, STDOUT_FILENO);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // dup2 of a descriptor onto itself keeps it open in the child, so a program can write its ready
  // line to the number it was given.
  if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, keepFd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so the test can end it with everything it started.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // A group id of 0 makes the child's pid its group id, which is what kill(-pid) in EndGroup
  // relies on.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  // On failure the caller gets -1, which EndGroup and Program treat as nothing to end.
  if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(devNull);
  return pid;
}

void EndGroup(pid_t pid) {
  // Without this guard, a pid of -1 would become kill(1, SIGKILL) and a pid of 0 would kill the
  // test's own group.
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  // Only the group leader is reaped; the other members of the group are killed and left to their
  // parent.
  waitpid(pid, nullptr, 0);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives all of the text when it holds no newline, and "" for empty text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

void CopyInto(const fs::path& from, const fs::path& to) {
  // A missing source is skipped, so an optional folder like plugins can be absent; existing files
  // are overwritten.
  if (!fs::exists(from)) return;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

}  // namespace

std::chrono::milliseconds TimeLeft() {
  static std::mutex guard;
  const std::lock_guard<std::mutex> hold(guard);
  static std::string test;
  static std::chrono::steady_clock::time_point end;
  // The budget restarts whenever the running test's name changes, and on every call made outside a
  // test, where the name is empty; the mutex guards the shared static state.
  const testing::TestInfo* running = testing::UnitTest::GetInstance()->current_test_info();
  const std::string name =
      running ? std::string(running->test_suite_name()) + "." + running->name() : std::string();
  const auto now = std::chrono::steady_clock::now();
  if (name != test || name.empty()) {
    test = name;
    end = now + kTestBudget;
  }
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
}

void CopyShippedProgram(const std::string& from, const std::string& to) {
  if (!fs::exists(from)) return;
  fs::create_directories(to);
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    const std::string name = entry.path().filename().string();
    // Skipping logs and temp gives each copy empty logs, so ProgramLog and EngineLog read only
    // this run.
    if (name == "logs" || name == "temp") continue;
    CopyInto(entry.path(), fs::path(to) / name);
  }
}

// Starts a program that writes one line (a display number, a bus address) to the descriptor
// it is given on its command line in place of "{fd}"; returns that line, empty on failure.
std::string StartAndReadLine(std::vector<std::string> command,
                             const std::vector<std::string>& environment, pid_t& pid) {
  int ready[2];
  if (pipe(ready) != 0) return {};
  // The read end is close-on-exec, so the child does not inherit it.
  fcntl(ready[0], F_SETFD, FD_CLOEXEC);
  for (std::string& part : command) {
    const size_t at = part.find("{fd}");
    // Only the first "{fd}" in each part is replaced, e.g. "--print-address={fd}" becomes
    // "--print-address=7" when the write end is 7.
    if (at != std::string::npos) part.replace(at, 4, std::to_string(ready[1]));
  }
  pid = Spawn(command, environment, "", -1, ready[1]);
  // The parent closes its write end before reading; otherwise ReadAll would not see end of file
  // while the child keeps its own copy open.
  close(ready[1]);
  const std::string line = FirstLine(x_tool::ReadAll(ready[0]));
  close(ready[0]);
  return pid > 0 ? line : std::string();
}

Display::Display(bool windowManager) {
  // Xvfb picks the display number itself and writes it to the descriptor, so parallel tests do not
  // collide over a number.
  const std::string number = StartAndReadLine({"Xvfb", "-displayfd", "{fd}", "-screen", "0",
                                               "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                                              EnvironmentFor("", ""), server_);
  if (number.empty()) return;
  bus_ = StartAndReadLine({"dbus-daemon", "--config-file=" ORV_E2E_BUS_CONFIG, "--nofork",
                           "--nopidfile", "--syslog-only", "--print-address={fd}"},
                          EnvironmentFor("", ""), busDaemon_);
  if (bus_.empty()) return;
  // name_ is set only after both the server and the bus have answered; an early return leaves it
  // empty.
  name_ = ":" + number;
  if (!windowManager) return;
  // The window manager is started with Environment(), so it connects to this display and this bus;
  // the constructor then waits for the root window to carry _NET_SUPPORTING_WM_CHECK, and does not
  // check whether that wait succeeded.
  windowManager_ = Spawn({"openbox", "--sm-disable"}, Environment(), "", -1);
  Eventually([this] {
    return Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).output.find("window id") !=
           std::string::npos;
  });
}

Display::~Display() {
  // The order is window manager, bus, then server, so clients go before the server they talk to.
  EndGroup(windowManager_);
  EndGroup(busDaemon_);
  EndGroup(server_);
  // A killed bus leaves its socket file behind ("unix:path=<file>,guid=...").
  const std::string path = bus_.substr(0, bus_.find(','));
  // The +10 skips "unix:path=": "unix:path=/tmp/dbus-x,guid=..." unlinks /tmp/dbus-x. An address
  // of any other form unlinks nothing.
  if (path.rfind("unix:path=", 0) == 0) unlink(path.c_str() + 10);
}

std::vector<std::string> Display::Environment(const std::vector<std::string>& changes) const {
  return EnvironmentFor(name_, bus_, changes);
}

ToolResult Display::Run(const std::vector<std::string>& command) const {
  return x_tool::Run(command, Environment());
}

ToolResult Display::Xdotool(const std::vector<std::string>& arguments) const {
  std::vector<std::string> command{"xdotool"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return Run(command);
}

std::optional<std::string> Display::WaitForWindow(const std::vector<std::string>& search,
                                                  std::chrono::milliseconds deadline) const {
  // --onlyvisible comes before the caller's terms, and only the first window id printed is kept.
  std::vector<std::string> arguments{"search", "--onlyvisible"};
  arguments.insert(arguments.end(), search.begin(), search.end());
  std::string window;
  if (!Eventually(
          [&] {
            const ToolResult found = Xdotool(arguments);
            window = FirstLine(found.output);
            return found.exitCode == 0 && !window.empty();
          },
          deadline)) {
    return std::nullopt;
  }
  return window;
}

bool Display::WaitForNoWindow(const std::vector<std::string>& search,
                              std::chrono::milliseconds deadline) const {
  std::vector<std::string> arguments{"search", "--onlyvisible"};
  arguments.insert(arguments.end(), search.begin(), search.end());
  // The exit code is ignored here, so an xdotool run that prints nothing, even one that fails,
  // counts as no window.
  return Eventually([&] { return FirstLine(Xdotool(arguments).output).empty(); }, deadline);
}

void Display::PressKeys(const std::string& window, const std::vector<std::string>& keys) const {
  // --sync waits until the window is active, so the keys do not go to whatever window was active
  // before.
  Xdotool({"windowactivate", "--sync", window});
  std::vector<std::string> arguments{"key", "--clearmodifiers"};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  Xdotool(arguments);
}

std::optional<WindowGeometry> GeometryOf(const Display& display, const std::string& window) {
  const ToolResult shown = display.Xdotool({"getwindowgeometry", "--shell", window});
  if (shown.exitCode != 0) return std::nullopt;
  WindowGeometry geometry;
  std::istringstream lines(shown.output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    // atoi gives 0 for text that is not a number; a key that never appears keeps WindowGeometry's
    // default. "WIDTH=1280" sets width to 1280.
    const int value = std::atoi(line.c_str() + equals + 1);
    if (key == "X") geometry.x = value;
    if (key == "Y") geometry.y = value;
    if (key == "WIDTH") geometry.width = value;
    if (key == "HEIGHT") geometry.height = value;
  }
  return geometry;
}

std::string TitleOf(const Display& display, const std::string& window) {
  return FirstLine(display.Xdotool({"getwindowname", window}).output);
}

ProgramFolder::ProgramFolder() {
  std::string pattern = (fs::temp_directory_path() / "orv-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // canonical gives path_ with symbolic links resolved, since the temp folder may itself be
  // reached through one.
  path_ = fs::canonical(pattern).string();
  CopyShippedProgram(ORV_PROGRAM_DIR, path_);
  // The test program's plugins are copied over those of the shipped program.
  CopyInto(fs::path(ORV_TEST_PROGRAM_DIR) / "plugins", fs::path(path_) / "plugins");
  fs::create_directories(fs::path(path_) / "logs");
  // A start page of the test's own unless the test writes shell.ini.
  Write("shell.ini", "[HomeUrl]\nURL=about:blank\n");
}

ProgramFolder::~ProgramFolder() {
  // The folder goes with the test; a failed test shows what the program logged, so a failure
  // seen once under load can still be read.
  if (testing::Test::HasFailure()) {
    constexpr size_t kShown = 6000;
    const std::string log = ProgramLog();
    std::fprintf(stderr, "---- the program's log, last %zu bytes ----\n%s\n---- end of log ----\n",
                 std::min(log.size(), kShown),
                 log.c_str() + (log.size() > kShown ? log.size() - kShown : 0));
  }
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void ProgramFolder::Write(const std::string& name, const std::string& content) const {
  const fs::path file = fs::path(path_) / name;
  fs::create_directories(file.parent_path());
  // Parent folders are created and an existing file is truncated, so each Write replaces the whole
  // file.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ProgramFolder::Read(const std::string& name) const { return ReadFile(File(name)); }

void ProgramFolder::WriteSettings(
    const std::map<std::string, std::map<std::string, std::string>>& ini) const {
  std::string text;
  // std::map writes sections and keys in sorted order; {{"HomeUrl", {{"URL", "x"}}}} becomes
  // "[HomeUrl]\nURL=x\n". It replaces the default shell.ini completely.
  for (const auto& [section, keys] : ini) {
    text += "[" + section + "]\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\n";
  }
  Write("shell.ini", text);
}

std::string ProgramFolder::ProgramLog() const {
  // The file name takes today's date at the moment of reading.
  return Read("logs/shell_" + TodayAsLogDate() + ".log");
}

std::string ProgramFolder::EngineLog() const {
  return Read("logs/cef_" + TodayAsLogDate() + ".log");
}

bool ProgramFolder::WaitForProgramLog(const std::string& text,
                                      std::chrono::milliseconds deadline) const {
  return Eventually([&] { return ProgramLog().find(text) != std::string::npos; }, deadline);
}

bool ProgramFolder::WaitForEngineLog(const std::string& text,
                                     std::chrono::milliseconds deadline) const {
  return Eventually([&] { return EngineLog().find(text) != std::string::npos; }, deadline);
}

std::optional<std::string> ProgramFolder::WaitForPageReport(
    const std::string& marker, std::chrono::milliseconds deadline) const {
  std::string report;
  const bool found = Eventually(
      [&] {
        const std::string log = EngineLog();
        const size_t at = log.find(marker);
        if (at == std::string::npos) return false;
        const size_t end = log.find('\n', at);
        // Waits until the line has a newline, so a line that is still being written is never
        // returned. With marker "R:" and a log holding "R:42\n", the report is "42"; only the
        // first match counts.
        if (end == std::string::npos) return false;
        report = log.substr(at + marker.size(), end - at - marker.size());
        return true;
      },
      deadline);
  if (!found) return std::nullopt;
  return report;
}

Program::Program(const ProgramFolder& folder, const Display& display,
                 const std::vector<std::string>& arguments, const std::string& executable,
                 const std::vector<std::string>& environment,
                 const std::vector<std::string>& runThrough) {
  // runThrough comes before the executable, which is taken from inside the folder; the program
  // runs in the folder, and its stdout goes to /dev/null.
  std::vector<std::string> command = runThrough;
  command.push_back(folder.File(executable));
  command.insert(command.end(), arguments.begin(), arguments.end());
  pid_ = Spawn(command, display.Environment(environment), folder.path(), -1);
}

Program::~Program() {
  // A program already reaped is not killed again, since its pid may by then belong to another
  // process.
  if (pid_ > 0 && !exit_) EndGroup(pid_);
}

std::optional<int> Program::Wait(std::chrono::milliseconds deadline) {
  if (exit_ || pid_ <= 0) return exit_;
  Eventually(
      [this] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // A signal death is reported as 128 plus the signal number, so SIGTERM (15) gives 143. The
        // result is kept in exit_, and later calls return it; if the program is still running at
        // the deadline, the result is empty.
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      deadline);
  return exit_;
}

bool Program::Running() { return !Wait(std::chrono::milliseconds(0)).has_value(); }

void Program::Signal(int signal) const {
  // Unlike EndGroup, this reaches only the program itself and not the rest of its group.
  if (pid_ > 0) kill(pid_, signal);
}

std::optional<std::string> Program::WaitForMainWindow(const Display& display) const {
  // xdotool's conditions must all hold: with two instances, only this one's window counts.
  return display.WaitForWindow({"--all", "--pid", std::to_string(pid_), "--class", "^SHELL$"});
}

}  // namespace e2e
