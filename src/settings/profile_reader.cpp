#include "settings/profile_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace settings {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n' || c == '\x1a';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::string_view StripQuotes(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Windows profile files may carry a UTF-8 byte-order mark; it is not part of the first line.
std::string_view SkipByteOrderMark(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  return text.substr(0, kBom.size()) == kBom ? text.substr(kBom.size()) : text;
}

bool ReadSmallRegularFile(const std::string& path, std::string& out) {
  // O_NONBLOCK: a FIFO put in place of the file must not hang the start.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<unsigned long long>(info.st_size) <= ProfileFile::kMaxFileBytes;
  char buffer[8192];
  while (ok) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    out.append(buffer, static_cast<size_t>(n));
    ok = out.size() <= ProfileFile::kMaxFileBytes;  // the file may grow while we read it
  }
  close(fd);
  return ok;
}

// What the caller's 260-byte buffer would hold: the text up to its first NUL, cut to 259 bytes.
std::string AsValue(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  return std::string(text.substr(0, ProfileFile::kMaxValueBytes));
}

}  // namespace

ProfileFile ProfileFile::Load(const std::string& path) {
  std::string text;
  if (!ReadSmallRegularFile(path, text)) return ProfileFile();
  return Parse(text);
}

ProfileFile ProfileFile::Parse(std::string_view text) {
  ProfileFile profile;
  Section* current = nullptr;  // lines before the first section belong to none
  text = SkipByteOrderMark(text);
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    const std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.rfind(']');
      if (close == std::string_view::npos) continue;
      profile.sections_.push_back({std::string(Trim(line.substr(1, close - 1))), {}});
      current = &profile.sections_.back();
      continue;
    }
    const size_t equals = line.find('=');
    if (current == nullptr || equals == std::string_view::npos) continue;
    current->entries.emplace_back(std::string(Trim(line.substr(0, equals))),
                                  std::string(Trim(line.substr(equals + 1))));
  }
  return profile;
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key,
                                   std::string_view defaultValue) const {
  section = Trim(section);
  key = Trim(key);
  for (const Section& candidate : sections_) {
    if (!SameName(candidate.name, section)) continue;
    for (const auto& [name, value] : candidate.entries) {
      if (!SameName(name, key)) continue;
      return AsValue(StripQuotes(value));
    }
    break;  // only the first section of a name is read
  }
  return AsValue(defaultValue);
}

}  // namespace settings
