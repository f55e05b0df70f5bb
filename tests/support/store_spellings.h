#pragma once
// Many spellings of one package store in "orva" URLs, and how many descriptors a process holds
// on a file: each store a process reads should be open once, however the URLs spell it.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace storetest {

// The store part of orva://package/<part>/<file> in `count` different spellings of `store`:
// spelling n puts n "." components before it, so no two are the same text even once runs of '/'
// are folded, and empty components among them where the bits of n say. A separator after "." is
// written "%2F", which the engine's URL parser keeps (it drops "." segments); the empty segments
// of a raw "/" it keeps as they are.
inline std::vector<std::string> StoreSpellings(const std::string& store, int count) {
  std::vector<std::string> spellings;
  for (int n = 0; n < count; ++n) {
    std::string spelling;
    for (int i = 0; i <= n; ++i) {
      if (((n >> (i % 8)) & 1) != 0) spelling += "/";
      spelling += i < n ? ".%2F" : store;
    }
    spellings.push_back(spelling);
  }
  return spellings;
}

// Descriptors of process `pid` open on `file`, which exists.
inline int DescriptorsOn(pid_t pid, const std::string& file) {
  const std::filesystem::path target = std::filesystem::canonical(file);
  int count = 0;
  std::error_code unreadable;
  const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder, unreadable)) {
    std::error_code closed;  // a descriptor may close while the folder is read
    if (std::filesystem::read_symlink(entry.path(), closed) == target) ++count;
  }
  return count;
}

}  // namespace storetest
