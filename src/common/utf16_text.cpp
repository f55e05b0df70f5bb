/*
 * Converts between UTF-8 and UTF-16 by hand: one direction reads each non-ASCII character through
 * the strict reader and splits code points above U+FFFF into surrogate pairs, the other joins
 * well-formed pairs and encodes each code point with a local writer. Both take an ASCII shortcut
 * first.
 */
#include "common/utf16_text.h"

#include <cstring>

#include "common/utf8.h"

namespace commonFunction {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Picks one to four bytes by range; callers pass at most U+10FFFF, from a joined pair or a single
// unit.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    const auto byte = static_cast<unsigned char>(utf8[pos]);
    if (byte < 0x80) {  // the common case, without the general reader
      out.push_back(byte);
      ++pos;
      continue;
    }
    const Utf8Char c = ReadUtf8Char(utf8, pos);
    // An invalid sequence costs one replacement and a single byte, so reading resumes at the next
    // byte: "\xC3A" gives U+FFFD then 'A'.
    if (c.length == 0) {
      out.push_back(kReplacement);
      ++pos;
    } else if (c.codePoint < 0x10000) {
      out.push_back(static_cast<char16_t>(c.codePoint));
      pos += c.length;
    } else {
      // U+1F600 gives v = 0xF600, high unit 0xD800 + 0x3D = 0xD83D and low unit 0xDC00 + 0x200 =
      // 0xDE00.
      const char32_t v = c.codePoint - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
      pos += c.length;
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  // ASCII, the common case, in blocks of sixteen units without the general writer. The blocks
  // go through local copies: a store through a char pointer could alias the units, which would
  // keep the compiler from vectorising the loop.
  out.resize(utf16.size());
  size_t i = 0;
  for (; i + 16 <= utf16.size(); i += 16) {
    char16_t units[16];
    std::memcpy(units, utf16.data() + i, sizeof units);
    char16_t any = 0;
    for (const char16_t unit : units) any |= unit;
    // A unit at or above 0x80 ends the block loop; i still marks that block's start, so the
    // general loop redoes it.
    if (any >= 0x80) break;
    char narrow[16];
    for (size_t k = 0; k < 16; ++k) narrow[k] = static_cast<char>(units[k]);
    std::memcpy(out.data() + i, narrow, sizeof narrow);
  }
  // Shrinks to the bytes actually copied by whole ASCII blocks.
  out.resize(i);
  for (; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
    } else if (IsHigh(unit) && i + 1 < utf16.size() && IsLow(utf16[i + 1])) {
      AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (IsHigh(unit) || IsLow(unit)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace commonFunction
