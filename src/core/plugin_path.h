#pragma once
// Where the plugin named by a page's pluginKey lives.
#include <optional>
#include <string>

namespace Orv::Core {

// A plain name: at least one character, no '/' or '\', not made of dots only.
bool IsPlainPluginName(const std::string& pluginKey);

// pluginsDir + "/K/K.pln" for a plain name K; nothing otherwise.
std::optional<std::string> PluginPathFor(const std::string& pluginsDir,
                                         const std::string& pluginKey);

}  // namespace Orv::Core
