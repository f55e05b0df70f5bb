#pragma once
// Text conversion between named encodings, over iconv.
// Thread-safe: every call opens its own converter.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The narrow encoding of the process locale ("UTF-8", "GBK", ...). The program calls
// setlocale(LC_ALL, "") once at start; before that this is the C locale's "ANSI_X3.4-1968".
std::string LocaleCodeset();

// iconv name for a code-page number: 0 is the locale's encoding, 936 "CP936", 65001 "UTF-8".
std::string CodePageName(unsigned codePage);

// Decodes bytes in `encoding` to UTF-16. Invalid input bytes become U+FFFD one byte at a time.
// Returns nothing when the encoding is unknown.
std::optional<std::u16string> DecodeToUtf16(std::string_view bytes, const std::string& encoding);

// Encodes UTF-16 into `encoding`. Characters the encoding lacks, and unpaired surrogates,
// become '?'. Returns nothing when the encoding is unknown.
std::optional<std::string> EncodeFromUtf16(std::u16string_view text, const std::string& encoding);

}  // namespace platform
