#include "packages/store_name.h"

#include <climits>

namespace packages {
namespace {

bool IsStoreSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::optional<std::string> NormalizeStoreName(const char* name) {
  while (IsStoreSeparator(*name)) ++name;
  std::string result;
  for (; *name != '\0'; ++name) {
    if (!IsStoreSeparator(*name)) {
      result += *name;
    } else if (result.back() != '\\') {  // never empty here: leading separators are gone
      result += '\\';
    }
    if (result.size() > kMaxStoreNameLength) return std::nullopt;
  }
  return result;
}

std::optional<std::string> NormalizeStorePath(const char* path) {
  std::string result;
  for (; *path != '\0'; ++path) {
    if (*path == '/' && !result.empty() && result.back() == '/') continue;
    result += *path;
    if (result.size() >= PATH_MAX) return std::nullopt;
  }
  return result;
}

}  // namespace packages
