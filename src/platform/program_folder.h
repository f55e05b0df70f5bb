#pragma once
#include <string>

namespace platform {

// Folder of the running executable (from /proc/self/exe), without a trailing '/'.
std::string ExecutableFolder();
// Full path of the running executable.
std::string ExecutablePath();
// The user's cache folder ($XDG_CACHE_HOME, else ~/.cache), without a trailing '/'.
std::string UserCacheFolder();

}  // namespace platform
