/*
 * Decodes one UTF-8 character from its lead byte, then rejects it unless each continuation byte is
 * present and well-formed, and the value is neither overlong, a surrogate, nor above U+10FFFF.
 */
#include "common/utf8.h"

namespace commonFunction {
namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Utf8Char ReadUtf8Char(std::string_view bytes, size_t pos) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  if (lead < 0x80) return {lead, 1};
  size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return {0, 0};
  }
  // Truncated input fails: "\xE2\x82" at the end leaves two bytes for a three-byte form.
  if (bytes.size() - pos < length) return {0, 0};
  for (size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(bytes[pos + k]);
    if (!IsContinuation(b)) return {0, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
  if (cp < minimum || cp > 0x10FFFF || surrogate) return {0, 0};
  return {cp, length};
}

}  // namespace commonFunction
