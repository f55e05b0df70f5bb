/*
 * Builds MergedAppConfig's text in three steps: ReadFileText loads the file's raw bytes, ObjectOf
 * turns each side into an object under a depth limit, and common::MergeConfig lays the start-up
 * object over the file's before the compact text is written.
 */
#include "web_extension/app_config.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "common/config_text.h"
#include "platform/logging.h"

namespace Orv::WebProcess {
namespace {

using json = nlohmann::json;

constexpr const char* kLogSource = "ClientAppHandler";
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

std::string ReadFileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A text shorter than three bytes simply fails the comparison, since compare at position 0 does
  // not throw.
  if (text.compare(0, 3, kByteOrderMark) == 0) text.erase(0, 3);
  return text;
}

// The object the text holds; an empty object (with the log line) for anything else.
json ObjectOf(const std::string& text, const char* which) {
  bool tooDeep = false;
  const json::parser_callback_t depthGuard = [&tooDeep](int depth, json::parse_event_t, json&) {
    // Once a value is too deep, every later event is refused as well, and the whole text then
    // counts as an empty object.
    if (depth > kMaxConfigDepth) tooDeep = true;
    return !tooDeep;
  };
  json value = json::parse(text, depthGuard, false);
  if (tooDeep || !value.is_object()) {
    LOG_AT_POSITION(kLogSource, 151, ERROR) << "Check failed: " << which << ". ";
    return json::object();
  }
  return value;
}

}  // namespace

std::string MergedAppConfig(const std::string& programFolder, const std::string& startupConfig) {
  json merged = ObjectOf(ReadFileText(programFolder + "/" + kAppConfigFile), "root_A");
  common::MergeConfig(merged, ObjectOf(startupConfig, "root_B"));
  return common::WriteConfigText(merged);
}

}  // namespace Orv::WebProcess
