#include "box_driver.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "start_folder.h"

extern char** environ;

namespace box_driver {
namespace {

struct ToolResult {
  int exitCode = -1;
  std::string output;
};

ToolResult RunXdotool(const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>("xdotool")};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, "xdotool", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  ToolResult result;
  char buffer[256];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  if (error != 0) return result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = content.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(content.substr(close + 2));
  std::string state;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

std::string FindBox(const std::string& title, pid_t owner, bool ownedByChild) {
  const ToolResult found = RunXdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
  std::istringstream windows(found.output);
  std::string window;
  while (std::getline(windows, window)) {
    const ToolResult pid = RunXdotool({"getwindowpid", window});
    if (pid.exitCode != 0) continue;
    const pid_t windowPid = std::stoi(pid.output);
    if ((ownedByChild ? ParentOf(windowPid) : windowPid) == owner) return window;
  }
  return {};
}

}  // namespace

std::string WaitForBox(const std::string& title, pid_t owner, bool ownedByChild) {
  std::string window;
  Eventually([&] {
    window = FindBox(title, owner, ownedByChild);
    return !window.empty();
  });
  return window;
}

void PressKey(const std::string& window, const std::string& key) {
  RunXdotool({"windowfocus", "--sync", window, "key", "--clearmodifiers", key});
}

bool IsRunning(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

}  // namespace box_driver
