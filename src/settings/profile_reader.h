#pragma once
// Reader of Windows-style profile files ("[Section]" lines, "key=value" lines), with the rules
// stored shell.ini files were written for: section and key names match without regard to ASCII
// case, only the first section of a name and the first key of a name in it count, blanks
// around names and values and one pair of matching quotes around a value are dropped, a value
// ends at its first NUL and is cut to 259 bytes, lines starting with ';' are comments.
// Immutable after construction; safe to read from any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace settings {

class ProfileFile {
 public:
  // Longest value a lookup gives, in bytes.
  static constexpr size_t kMaxValueBytes = 259;
  // Larger files are not read at all: a profile this size is not one of ours.
  static constexpr size_t kMaxFileBytes = 1 << 20;

  // Reads a regular file; a missing, unreadable, non-regular or oversized file gives an empty
  // profile, in which every lookup gives its default.
  static ProfileFile Load(const std::string& path);
  static ProfileFile Parse(std::string_view text);

  // The value of `key` in `section`, or `defaultValue` when either is missing. A key present
  // with an empty value gives the empty text.
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view defaultValue) const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  std::vector<Section> sections_;
};

}  // namespace settings
