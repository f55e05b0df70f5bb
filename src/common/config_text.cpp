/*
 * Writes compact JSON that is safe to embed where "<" matters, and merges configuration objects
 * recursively.
 */
#include "common/config_text.h"

namespace common {

using json = nlohmann::json;

std::string WriteConfigText(const json& value) {
  // The arguments give compact output with no indent and non-ASCII kept as UTF-8, and invalid
  // UTF-8 is replaced instead of making dump throw.
  const std::string compact = value.dump(-1, ' ', false, json::error_handler_t::replace);
  // "<" only occurs inside strings, so every one of them is escaped.
  std::string text;
  text.reserve(compact.size());
  for (const char c : compact) {
    if (c == '<') {
      text += "\\u003C";
    } else {
      text += c;
    }
  }
  return text;
}

void MergeConfig(json& into, const json& over) {
  for (auto member = over.begin(); member != over.end(); ++member) {
    // operator[] adds a null member when the key is absent, and the else branch then overwrites
    // it.
    json& target = into[member.key()];
    if (target.is_object() && member.value().is_object()) {
      MergeConfig(target, member.value());
    } else {
      target = member.value();
    }
  }
}

}  // namespace common
