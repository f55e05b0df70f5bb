#include "platform/program_folder.h"

#include <glib.h>

#include <unistd.h>
#include <climits>

namespace platform {

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  // A result that fills the buffer may have been cut: no path beats a wrong one.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer || buffer[0] != '/') return {};
  return std::string(buffer, static_cast<size_t>(n));
}

std::optional<std::string> ExecutableFolder() {
  const std::string path = ExecutablePath();
  if (path.empty()) return std::nullopt;
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string UserCacheFolder() { return g_get_user_cache_dir(); }

}  // namespace platform
