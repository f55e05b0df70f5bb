#pragma once
// A strict UTF-8 reader: no overlong forms, no surrogates, nothing above U+10FFFF.
#include <cstddef>
#include <string_view>

namespace commonFunction {

struct Utf8Char {
  char32_t codePoint;  // meaningful only when length > 0
  size_t length;       // bytes taken; 0 when the bytes at the position are not valid UTF-8
};

// Reads the character that starts at bytes[pos]; pos must be below bytes.size().
Utf8Char ReadUtf8Char(std::string_view bytes, size_t pos);

}  // namespace commonFunction
