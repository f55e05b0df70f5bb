#pragma once
// Runs the X tools the window tests drive a display with (xdotool, xprop) and collects what
// they print.
#include <chrono>
#include <string>
#include <vector>

namespace x_tool {

// A tool that has not ended this long after its start is killed: it hangs on a display that
// does not answer, and a test fails on its result instead of waiting without end.
inline constexpr std::chrono::seconds kToolDeadline{90};

struct ToolResult {
  int exitCode = -1;   // -1 when the tool could not start or did not exit by itself
  std::string output;  // its standard output
};

// Runs `command` (its first word looked up on PATH) with this process's environment, or with
// `environment` ("NAME=value" entries) in place of it; standard input is /dev/null.
ToolResult Run(const std::vector<std::string>& command);
ToolResult Run(const std::vector<std::string>& command,
               const std::vector<std::string>& environment);

ToolResult Xdotool(const std::vector<std::string>& arguments);

// All that `fd` gives until its end (a pipe: until every writer closed it).
std::string ReadAll(int fd);

}  // namespace x_tool
