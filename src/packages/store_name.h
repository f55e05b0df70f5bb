#pragma once
// The normal forms of the two names a store read is given.
#include <cstddef>
#include <optional>
#include <string>

namespace packages {

// Longest normalized name a store lookup accepts.
constexpr size_t kMaxStoreNameLength = 255;

// A file's path inside a store: leading '/' and '\' dropped, every run of either separator
// folded into one '\' (a trailing one stays); case, "." and ".." unchanged. Nothing when the
// result is longer than kMaxStoreNameLength.
std::optional<std::string> NormalizeStoreName(const char* name);

// A store file on disk: runs of '/' folded into one, a leading '/' kept (the path is absolute).
// Nothing when the result is longer than the system's path limit.
std::optional<std::string> NormalizeStorePath(const char* path);

}  // namespace packages
