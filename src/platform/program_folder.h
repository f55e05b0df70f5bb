#pragma once
#include <optional>
#include <string>

namespace platform {

// Folder of the running executable (from /proc/self/exe), without a trailing '/'. Nothing when
// the system does not tell (no /proc, or a path longer than PATH_MAX): callers must then use no
// file that lies beside the executable, never the current folder in its place.
std::optional<std::string> ExecutableFolder();
// Full path of the running executable; empty when unknown.
std::string ExecutablePath();
// The user's cache folder ($XDG_CACHE_HOME, else ~/.cache), without a trailing '/'.
std::string UserCacheFolder();

}  // namespace platform
