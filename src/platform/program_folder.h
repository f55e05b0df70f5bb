#pragma once
#include <string>

namespace platform {

// Folder of the running executable (from /proc/self/exe), without a trailing '/'.
std::string ExecutableFolder();
// Full path of the running executable.
std::string ExecutablePath();

}  // namespace platform
