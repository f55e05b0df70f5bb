#include "web_extension/text_batch.h"

#include <glib.h>

#include <algorithm>
#include <charconv>

#include "common/word_scan.h"

namespace Orv::WebProcess {
namespace {

// Where the UTF-8 text that begins at `at` and is `units` UTF-16 units long ends in `text`.
size_t Utf8End(std::string_view text, size_t at, size_t units) {
  while (units > 0 && at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const size_t taken = bytes == 4 ? 2 : 1;
    if (taken > units) break;
    units -= taken;
    at = std::min(at + bytes, text.size());
  }
  return at;
}

// UTF-8, U+0000 allowed (GLib's check refuses it).
bool IsUtf8(std::string_view text) {
  for (;;) {
    const size_t nul = text.find('\0');
    const std::string_view piece = text.substr(0, nul);
    if (!g_utf8_validate_len(piece.data(), static_cast<gssize>(piece.size()), nullptr)) {
      return false;
    }
    if (nul == std::string_view::npos) return true;
    text.remove_prefix(nul + 1);
  }
}

}  // namespace

bool TextBatchWriter::Add(std::string_view text) {
  // A flood's answers are mostly short ASCII, whose UTF-16 length is its size.
  const bool ascii = commonFunction::IsAscii(text);
  if (!ascii && !IsUtf8(text)) return false;
  texts_.append(text);
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits,
                                     ascii ? text.size() : commonFunction::Utf16LengthOfUtf8(text));
  lengths_.append(digits, written.ptr);
  lengths_ += ',';
  ++count_;
  return true;
}

void TextBatchWriter::Clear() {
  texts_.clear();
  lengths_.clear();
  count_ = 0;
}

bool TextBatchReader::Next(std::string_view& text) {
  const size_t comma = lengths_.find(',');
  if (comma == std::string_view::npos) return false;
  size_t units = 0;
  const auto parsed = std::from_chars(lengths_.data(), lengths_.data() + comma, units);
  if (parsed.ec != std::errc() || parsed.ptr != lengths_.data() + comma) return false;
  lengths_.remove_prefix(comma + 1);
  const size_t end = Utf8End(texts_, at_, units);
  text = texts_.substr(at_, end - at_);
  at_ = end;
  return true;
}

}  // namespace Orv::WebProcess
