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

// A store file on disk, one text for every spelling of the same path, so a store is opened once:
// "." components and empty ones (runs of '/') dropped, a leading '/' kept (the path is absolute)
// and a trailing one too (the path names a folder, also when it ends in "."); ".." kept, since a
// link before it may lead elsewhere. A relative path of "." components only is ".". Nothing when
// the result is longer than the system's path limit.
std::optional<std::string> NormalizeStorePath(const char* path);

}  // namespace packages
