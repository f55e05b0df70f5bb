#include "common/word_scan.h"

#include <cstdint>
#include <cstring>

namespace commonFunction {

bool IsAscii(std::string_view bytes) {
  size_t at = 0;
  uint64_t high = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    high |= word;
  }
  for (; at < bytes.size(); ++at) high |= static_cast<unsigned char>(bytes[at]);
  return (high & 0x8080808080808080) == 0;
}

size_t FirstNul(const char16_t* text, size_t end) {
  constexpr uint64_t kLow = 0x0001000100010001;
  constexpr uint64_t kHigh = 0x8000800080008000;
  size_t at = 0;
  for (; at + 4 <= end; at += 4) {
    uint64_t units;
    std::memcpy(&units, text + at, sizeof units);
    if (((units - kLow) & ~units & kHigh) != 0) break;  // some unit of the four is zero
  }
  while (text[at] != u'\0') ++at;
  return at;
}

size_t Utf16LengthOfUtf8(std::string_view text) {
  size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    units += (byte & 0xC0) != 0x80;  // each character's first byte
    units += byte >= 0xF0;           // a four-byte character is a surrogate pair
  }
  return units;
}

}  // namespace commonFunction
