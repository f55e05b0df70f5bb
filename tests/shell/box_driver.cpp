/*
 * Finds a message box by exact title and owning process by polling xdotool until the test's
 * deadline, and presses keys on it.
 */
#include "box_driver.h"

#include <sstream>

#include "support/process_tree.h"

namespace box_driver {
namespace {

using x_tool::ToolResult;

// Anchors the title with ^ and $ so only a whole-title match is found. Windows whose pid query
// fails are skipped. With ownedByChild, the parent of the window's process is compared instead.
// Returns the first window that matches, or empty.
std::string FindBox(const e2e::Display& display, const std::string& title, pid_t owner,
                    bool ownedByChild) {
  const ToolResult found =
      display.Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
  std::istringstream windows(found.output);
  std::string window;
  while (std::getline(windows, window)) {
    const ToolResult pid = display.Xdotool({"getwindowpid", window});
    if (pid.exitCode != 0) continue;
    const pid_t windowPid = std::stoi(pid.output);
    if ((ownedByChild ? proc_tree::ParentOf(windowPid) : windowPid) == owner) return window;
  }
  return {};
}

}  // namespace

std::string WaitForBox(const e2e::Display& display, const std::string& title, pid_t owner,
                       bool ownedByChild) {
  std::string window;
  // Retries the search until a window appears or the deadline passes; window holds the last
  // result, which stays empty on timeout.
  e2e::Eventually([&] {
    window = FindBox(display, title, owner, ownedByChild);
    return !window.empty();
  });
  return window;
}

void PressKey(const e2e::Display& display, const std::string& window, const std::string& key) {
  display.Xdotool({"windowfocus", "--sync", window, "key", "--clearmodifiers", key});
}

}  // namespace box_driver
