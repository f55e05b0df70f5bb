#pragma once
// The configuration's JSON text: written one way, merged one way. Apart from the start-up
// configuration's own file so that a web process links no settings. Reentrant.
#include <nlohmann/json.hpp>
#include <string>

namespace common {

// Compact JSON, keys in byte order, every "<" written as "\u003C".
std::string WriteConfigText(const nlohmann::json& value);

// Puts `over` into `into`: objects on both sides merge member by member, anything else from
// `over` replaces.
void MergeConfig(nlohmann::json& into, const nlohmann::json& over);

}  // namespace common
