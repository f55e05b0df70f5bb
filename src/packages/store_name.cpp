#include "packages/store_name.h"

#include <algorithm>
#include <climits>
#include <string_view>

namespace packages {
namespace {

bool IsStoreSeparator(char c) { return c == '/' || c == '\\'; }

// An empty or "." component names the folder it stands in; ".." does not (a link may lead it
// elsewhere), so it is kept.
bool IsSameFolder(std::string_view component) { return component.empty() || component == "."; }

bool NamesFolder(std::string_view path) {
  return IsSameFolder(path.substr(path.rfind('/') + 1));  // npos + 1: the whole path
}

// The components that name more than their folder, joined by single '/', after the leading '/'
// of an absolute path.
std::string JoinedComponents(std::string_view path) {
  std::string joined = path.substr(0, 1) == "/" ? "/" : "";
  for (size_t start = 0; start < path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    if (!IsSameFolder(component)) {
      if (!joined.empty() && joined.back() != '/') joined += '/';
      joined.append(component);
    }
    start = end + 1;
  }
  return joined;
}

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
  const std::string_view text(path);
  std::string result = JoinedComponents(text);
  // A path ending in a folder still names one, so it never opens the file of that name.
  if (NamesFolder(text) && !result.empty() && result.back() != '/') result += '/';
  if (result.empty() && !text.empty()) result.push_back('.');  // nothing but "." components
  if (result.size() >= PATH_MAX) return std::nullopt;
  return result;
}

}  // namespace packages
