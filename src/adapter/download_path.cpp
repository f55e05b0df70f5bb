/*
 * Turns a name suggested for a download into one file name and joins it to the user's documents
 * folder. SafeDownloadName cleans the name byte by byte, strips leading dots and blanks, then
 * hands it to Shortened, which cuts at a UTF-8 boundary through CutUtf8. GetDownloadPath gets the
 * folder from DocumentsFolder, which creates it, and gives empty when that fails.
 */
#include "adapter/download_path.h"

#include <glib.h>
#include <glib/gstdio.h>

namespace Orv::Adapter {
namespace {

constexpr size_t kNameMax = 255;  // bytes in one file name on the usual file systems
constexpr size_t kLongestKeptExtension = 32;
constexpr char kFallbackName[] = "download";

std::string ValidUtf8(const std::string& text) {
  g_autofree gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  return valid;
}

// The longest prefix of `text` of at most `bytes` bytes that ends on a character boundary.
std::string CutUtf8(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string Shortened(const std::string& name) {
  if (name.size() <= kNameMax) return name;
  const size_t dot = name.rfind('.');
  // The extension, dot included, is kept when it is at most 32 bytes: a 300-byte "x…x.pdf" keeps
  // ".pdf" and cuts the stem to 251 bytes, 255 in all.
  const bool keepExtension =
      dot != std::string::npos && dot > 0 && name.size() - dot <= kLongestKeptExtension;
  const std::string extension = keepExtension ? name.substr(dot) : std::string();
  const std::string stem = keepExtension ? name.substr(0, dot) : name;
  return CutUtf8(stem, kNameMax - extension.size()) + extension;
}

}  // namespace

std::string SafeDownloadName(const std::string& suggested) {
  std::string name;
  for (char c : ValidUtf8(suggested)) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x80 and above pass, so multi-byte UTF-8 characters stay whole.
    if (byte < 0x20 || byte == 0x7F) continue;
    name += (c == '/' || c == '\\') ? '_' : c;
  }
  // A leading dot would hide the file, and "." or ".." would name a folder.
  const size_t first = name.find_first_not_of(". ");
  name = first == std::string::npos ? std::string() : name.substr(first);
  name = Shortened(name);
  // A name of nothing but control characters, dots or blanks gives "download".
  return name.empty() ? kFallbackName : name;
}

std::string DocumentsFolder() {
  const char* known = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  const char* home = g_get_home_dir();
  std::string folder;
  if (known && *known) {
    folder = known;
  } else if (home && *home) {
    folder = std::string(home) + "/Documents";
  } else {
    return {};
  }
  // Mode 0700 applies only to the folders made here.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return {};
  if (!g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) return {};
  return folder;
}

std::string GetDownloadPath(const std::string& name) {
  const std::string folder = DocumentsFolder();
  if (folder.empty()) return {};
  return folder + "/" + SafeDownloadName(name);
}

}  // namespace Orv::Adapter
