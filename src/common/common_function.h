#pragma once
// Conversions between the ANSI code page (the narrow encoding of the process locale), UTF-8
// and UTF-16, a decimal reader and URL decoding. Reentrant; no shared state.
#include <string>

namespace commonFunction {

// Decimal number at the start of the text (after blanks, one optional sign) as a 32-bit value
// taken modulo 2^32: "800px" -> 800, " -12" -> -12, "4294967295" -> -1. A text without
// digits at its start, or with a value above 4294967295, gives 0.
int StrToInt(std::string text);

// Whole-text conversions with a code page (0: the ANSI code page); NUL bytes inside the text are
// converted too. An unknown code page gives an empty result.
std::u16string ToWide(const std::string& text, unsigned codePage);
std::string ToNarrow(const std::u16string& text, unsigned codePage);

// ANSI code page to UTF-16; the result stops at the first NUL.
std::u16string StrToWstr(const std::string& text);
// UTF-16 to the ANSI code page; the result stops at the first NUL.
std::string WstrToStr(const std::u16string& text);
// NUL-terminated UTF-8 to the ANSI code page; the result stops at the first NUL.
std::string U2G(const char* utf8);
// NUL-terminated ANSI code-page text to UTF-8.
std::string AnsiToUtf8(const char* ansi);

// Replaces `out` with `count` bytes of UTF-8 converted to the ANSI code page. The result stops
// at the first decoded NUL and may be longer than the input (GB18030 takes four bytes for
// characters that UTF-8 writes in two); invalid bytes become '?'.
void Utf8ToAnsi(std::string& out, const char* bytes, int count);

// Undoes %XX escapes and turns '+' into a blank; bytes are not reinterpreted.
std::string UrlDecode(std::string text);
// UrlDecode, cut at the first decoded NUL, then UTF-8 to the ANSI code page.
std::string UrlDecodeToAnsi(std::string text);

}  // namespace commonFunction
