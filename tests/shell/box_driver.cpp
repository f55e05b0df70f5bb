#include "box_driver.h"

#include <fstream>
#include <sstream>

#include "start_folder.h"
#include "support/x_tool.h"

namespace box_driver {
namespace {

using x_tool::ToolResult;
using x_tool::Xdotool;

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
  const ToolResult found = Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
  std::istringstream windows(found.output);
  std::string window;
  while (std::getline(windows, window)) {
    const ToolResult pid = Xdotool({"getwindowpid", window});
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
  Xdotool({"windowfocus", "--sync", window, "key", "--clearmodifiers", key});
}

}  // namespace box_driver
