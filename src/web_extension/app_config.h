#pragma once
// The application configuration a page asks for: "packages/app.json" of the program folder,
// read again on every call, with the start-up configuration merged over it. Reentrant.
#include <string>

namespace Orv::WebProcess {

inline constexpr char kAppConfigFile[] = "packages/app.json";
// Deepest nesting of arrays and objects either text may have; a deeper text counts as not JSON
// (writing it back would recurse that deep).
inline constexpr int kMaxConfigDepth = 200;

// Compact JSON, keys in byte order, "<" as "\u003C". A UTF-8 byte-order mark at the start of the
// file is skipped. A side that is missing, not JSON or not an object counts as an empty object
// and is named in the log ("Check failed: root_A. " for the file, "root_B" for `startupConfig`).
std::string MergedAppConfig(const std::string& programFolder, const std::string& startupConfig);

}  // namespace Orv::WebProcess
