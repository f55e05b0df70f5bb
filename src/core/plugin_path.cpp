/*
 * Builds a plugin's file path from a page's pluginKey and refuses keys that contain '/' or '\' or
 * are made of dots only; key "abc" gives pluginsDir/abc/abc.pln.
 */
#include "core/plugin_path.h"

namespace Orv::Core {

bool IsPlainPluginName(const std::string& pluginKey) {
  if (pluginKey.find_first_of("/\\") != std::string::npos) return false;
  return pluginKey.find_first_not_of('.') != std::string::npos;
}

std::optional<std::string> PluginPathFor(const std::string& pluginsDir,
                                         const std::string& pluginKey) {
  if (!IsPlainPluginName(pluginKey)) return std::nullopt;
  return pluginsDir + "/" + pluginKey + "/" + pluginKey + ".pln";
}

}  // namespace Orv::Core
