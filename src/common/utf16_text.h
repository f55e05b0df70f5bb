#pragma once
// UTF-8 <-> UTF-16 without iconv or the locale: the bridge converts every request and answer,
// often on a hot thread. Anything that has no form on the other side (a lone surrogate, bytes
// that are not UTF-8) becomes U+FFFD, in both directions alike. NULs are kept. Reentrant.
#include <string>
#include <string_view>

namespace commonFunction {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace commonFunction
