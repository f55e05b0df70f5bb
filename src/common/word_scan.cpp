#include "common/word_scan.h"

#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  size_t at = 0;
#if defined(__SSE2__)
  // Sixteen units at a time: a 16 MiB answer is scanned in a few milliseconds.
  const __m128i zero = _mm_setzero_si128();
  for (; at + 16 <= end; at += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 8));
    const __m128i nuls = _mm_or_si128(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
    if (_mm_movemask_epi8(nuls) != 0) break;
  }
#endif
  constexpr uint64_t kLow = 0x0001000100010001;
  constexpr uint64_t kHigh = 0x8000800080008000;
  for (; at + 4 <= end; at += 4) {
    uint64_t units;
    std::memcpy(&units, text + at, sizeof units);
    if (((units - kLow) & ~units & kHigh) != 0) break;  // some unit of the four is zero
  }
  while (text[at] != u'\0') ++at;
  return at;
}

// Reads whole aligned blocks, which may reach past the terminator (and before `text`) but never
// into another page; the sanitizer would take those bytes for an overflow.
#if defined(__SSE2__)
__attribute__((no_sanitize_address)) size_t Utf16Length(const char16_t* text) {
  const auto address = reinterpret_cast<uintptr_t>(text);
  if (address % alignof(char16_t) != 0) return std::char_traits<char16_t>::length(text);
  const __m128i zero = _mm_setzero_si128();
  const auto* block =
      reinterpret_cast<const __m128i*>(reinterpret_cast<const char*>(text) - (address & 15));
  // The bytes before `text` in its block count for nothing.
  unsigned nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(*block, zero))) &
                  (~0u << (address & 15));
  while (nuls == 0) {
    ++block;
    nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(*block, zero)));
  }
  const auto found =
      reinterpret_cast<uintptr_t>(block) + static_cast<unsigned>(__builtin_ctz(nuls));
  return (found - address) / sizeof(char16_t);
}
#else
size_t Utf16Length(const char16_t* text) { return std::char_traits<char16_t>::length(text); }
#endif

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
