#include "box_driver.h"

#include <fstream>
#include <sstream>

#include "start_folder.h"
#include "support/process_tree.h"
#include "support/x_tool.h"

namespace box_driver {
namespace {

using x_tool::ToolResult;
using x_tool::Xdotool;

std::string FindBox(const std::string& title, pid_t owner, bool ownedByChild) {
  const ToolResult found = Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
  std::istringstream windows(found.output);
  std::string window;
  while (std::getline(windows, window)) {
    const ToolResult pid = Xdotool({"getwindowpid", window});
    if (pid.exitCode != 0) continue;
    const pid_t windowPid = std::stoi(pid.output);
    if ((ownedByChild ? proc_tree::ParentOf(windowPid) : windowPid) == owner) return window;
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
