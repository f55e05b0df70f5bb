/*
 * Implements the text helpers on top of the platform's code-page conversions. ANSI means code page
 * 0 and UTF-8 means 65001. Narrow results are cut at the first NUL through CutAtNul. Utf8ToAnsi
 * decodes UTF-8 itself, so that invalid bytes become '?' rather than failing the whole conversion.
 */
#include "common/common_function.h"

#include <algorithm>
#include <cstdint>

#include "common/utf8.h"
#include "platform/logging.h"
#include "platform/text_encoding.h"

namespace commonFunction {
namespace {

template <typename Text>
Text CutAtNul(Text text) {
  // Works for both narrow and UTF-16 strings: it searches for a zero unit of the text's own
  // character type.
  const size_t nul = text.find(typename Text::value_type{});
  if (nul != Text::npos) text.resize(nul);
  return text;
}

// Space, or one of tab, newline, vertical tab, form feed and carriage return.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any other character gives 0xFF, which no hex digit can produce.
  return 0xFF;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
    return;
  }
  // Example: U+1F600 minus 0x10000 is 0xF600. The high unit is 0xD800 + 0x3D = 0xD83D and the low
  // unit is 0xDC00 + 0x200 = 0xDE00.
  cp -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

}  // namespace

int StrToInt(std::string text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return 0;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Checked after each digit, so the 64-bit value stays at most 4294967295 × 10 + 9 and cannot
    // wrap.
    if (value > UINT32_MAX) return 0;
  }
  // Negation is taken modulo 2^64 and then cut to 32 bits. For " -12", the bits are 0xFFFFFFF4,
  // which read back as -12.
  const auto bits = static_cast<uint32_t>(negative ? (0 - value) : value);
  return static_cast<int>(bits);
}

std::u16string ToWide(const std::string& text, unsigned codePage) {
  if (text.empty()) return {};
  // A failed decode gives an empty string instead of propagating the failure.
  return platform::DecodeToUtf16(text, platform::CodePageName(codePage)).value_or(u"");
}

std::string ToNarrow(const std::u16string& text, unsigned codePage) {
  if (text.empty()) return {};
  return platform::EncodeFromUtf16(text, platform::CodePageName(codePage)).value_or("");
}

std::u16string StrToWstr(const std::string& text) {
  try {
    // Only the text before the first NUL is converted, unlike ToWide itself.
    return ToWide(CutAtNul(text), 0);
  } catch (...) {
    LOG(ERROR) << "commonFunction::StrToWstr() error.";
    return {};
  }
}

std::string WstrToStr(const std::u16string& text) { return ToNarrow(CutAtNul(text), 0); }

std::string U2G(const char* utf8) {
  try {
    if (utf8 == nullptr) return {};
    // UTF-8 is decoded to UTF-16, encoded in the ANSI code page, and then cut at the first NUL.
    return CutAtNul(ToNarrow(ToWide(utf8, 65001), 0));
  } catch (...) {
    LOG(ERROR) << "commonFunction::U2G() error.";
    return {};
  }
}

std::string AnsiToUtf8(const char* ansi) {
  if (ansi == nullptr) return {};
  return CutAtNul(ToNarrow(ToWide(ansi, 0), 65001));
}

void Utf8ToAnsi(std::string& out, const char* bytes, int count) {
  if (bytes == nullptr || count <= 0) {
    out.clear();
    return;
  }
  // `bytes` may point into `out` itself: it is read whole before `out` is replaced.
  const std::string_view input(bytes, static_cast<size_t>(count));
  std::u16string wide;
  size_t i = 0;
  // Decoding stops at the first NUL byte, even if `count` reaches further.
  while (i < input.size() && input[i] != '\0') {
    const Utf8Char c = ReadUtf8Char(input, i);
    // A zero length marks a byte that starts no readable character. It becomes one '?' and
    // decoding resumes at the next byte.
    if (c.length == 0) {
      wide.push_back(u'?');
      ++i;
      continue;
    }
    AppendUtf16(wide, c.codePoint);
    i += c.length;
  }
  // Whole: a character may take more bytes in the locale's encoding than in UTF-8 (GB18030).
  out = ToNarrow(wide, 0);
}

std::string UrlDecode(std::string text) {
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '%') {
      // A missing digit counts as an invalid one, like the terminator it stands for.
      const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : 0xFF;
      const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : 0xFF;
      // Example: "%41" gives 0x41, 'A'. The index always advances by three, even when fewer than
      // two characters follow the '%'.
      result.push_back(static_cast<char>(((high & 0x0F) << 4) | low));
      i += 3;
    } else {
      result.push_back(c == '+' ? ' ' : c);
      ++i;
    }
  }
  return result;
}

std::string UrlDecodeToAnsi(std::string text) {
  const std::string decoded = CutAtNul(UrlDecode(std::move(text)));
  std::string out;
  // Clamped because Utf8ToAnsi takes an int count.
  const size_t count = std::min<size_t>(decoded.size(), INT32_MAX);
  Utf8ToAnsi(out, decoded.data(), static_cast<int>(count));
  return out;
}

}  // namespace commonFunction
