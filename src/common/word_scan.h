#pragma once
// Scans of long texts a machine word at a time: the bridge's answers can be many MiB, and a
// byte-at-a-time loop over them shows in every answer's cost.
#include <cstddef>
#include <string_view>

namespace commonFunction {

// Whether every byte is below 0x80: such a text is UTF-8, one UTF-16 unit per byte.
bool IsAscii(std::string_view bytes);

// The first NUL of text[0..end]; text[end] must be one.
size_t FirstNul(const char16_t* text, size_t end);

// The length of NUL-terminated `text` (as std::char_traits<char16_t>::length).
size_t Utf16Length(const char16_t* text);

// The count of UTF-16 units of valid UTF-8 `text`.
size_t Utf16LengthOfUtf8(std::string_view text);

}  // namespace commonFunction
