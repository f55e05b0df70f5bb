/*
 * Converts text between named encodings through iconv, with UTF-16LE always on one side: the two
 * byte helpers turn std::u16string into little-endian bytes and back. Converter owns one iconv
 * descriptor, and Run feeds input through a fixed buffer until the input ends or iconv stops on
 * bad input. The callers then step past the offending input, add a replacement and call Run again
 * on the rest.
 */
#include "platform/text_encoding.h"

#include <iconv.h>
#include <langinfo.h>
#include <cerrno>

namespace platform {
namespace {

constexpr char kUtf16[] = "UTF-16LE";
constexpr char16_t kReplacement = 0xFFFD;

class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // iconv_open's failure value is (iconv_t)-1.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as possible into `out`; returns errno of the stop (0 when all went through).
  int Run(const char*& in, size_t& inLeft, std::string& out) {
    char buffer[4096];
    while (inLeft > 0) {
      char* dst = buffer;
      size_t dstLeft = sizeof buffer;
      char* src = const_cast<char*>(in);
      size_t rc = iconv(cd_, &src, &inLeft, &dst, &dstLeft);
      in = src;
      out.append(buffer, static_cast<size_t>(dst - buffer));
      // E2BIG only means the 4096-byte buffer is full; once it is appended the loop goes on. Any
      // other stop leaves `in` at the input that caused it.
      if (rc == static_cast<size_t>(-1) && errno != E2BIG) return errno;
    }
    Flush(out);
    return 0;
  }

 private:
  void Flush(std::string& out) {
    char buffer[64];
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    // Null input asks iconv to write what a stateful encoding needs to return to its initial
    // state.
    iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, static_cast<size_t>(dst - buffer));
  }

  iconv_t cd_;
};

std::u16string FromUtf16Bytes(const std::string& bytes) {
  // An odd trailing byte is dropped by the division.
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return text;
}

std::string ToUtf16Bytes(std::u16string_view text) {
  std::string bytes(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return bytes;
}

// Length in code units of the character starting at `i` (a valid pair counts two).
size_t CharLength(std::u16string_view text, size_t i) {
  // For a high surrogate followed by a low one this gives 2; a high surrogate at the end or before
  // any other unit gives 1.
  const bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF;
  const bool pairFollows = i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
  return high && pairFollows ? 2 : 1;
}

}  // namespace

std::string LocaleCodeset() { return nl_langinfo(CODESET); }

std::string CodePageName(unsigned codePage) {
  switch (codePage) {
    case 0:
      return LocaleCodeset();
    case 65001:
      return "UTF-8";
    case 1200:
      return "UTF-16LE";
    case 1201:
      return "UTF-16BE";
    case 20127:
      return "ASCII";
    case 28591:
      return "ISO-8859-1";
    default:
      // Other numbers become "CP" plus the number, e.g. 1252 gives "CP1252".
      return "CP" + std::to_string(codePage);
  }
}

std::optional<std::u16string> DecodeToUtf16(std::string_view bytes, const std::string& encoding) {
  Converter converter(kUtf16, encoding);
  if (!converter.ok()) return std::nullopt;
  std::string out;
  const char* in = bytes.data();
  size_t inLeft = bytes.size();
  while (converter.Run(in, inLeft, out) != 0) {
    // EILSEQ or EINVAL (a cut-off sequence at the end): replace one byte and go on.
    out.append(ToUtf16Bytes(std::u16string_view(&kReplacement, 1)));
    // One byte is skipped per stop, so a bad three-byte sequence can yield up to three replacement
    // characters.
    ++in;
    --inLeft;
  }
  return FromUtf16Bytes(out);
}

std::optional<std::string> EncodeFromUtf16(std::u16string_view text, const std::string& encoding) {
  Converter converter(encoding, kUtf16);
  if (!converter.ok()) return std::nullopt;
  std::string out;
  const std::string bytes = ToUtf16Bytes(text);
  const char* in = bytes.data();
  size_t inLeft = bytes.size();
  while (converter.Run(in, inLeft, out) != 0) {
    // A character the encoding cannot take (or a lone surrogate) becomes '?'.
    out.push_back('?');
    // The byte offset of `in`, halved, is the code unit iconv stopped at; a valid pair there is
    // skipped whole, so one unencodable character gives one '?'.
    const size_t skip = 2 * CharLength(text, static_cast<size_t>(in - bytes.data()) / 2);
    in += skip;
    inLeft -= skip;
  }
  return out;
}

}  // namespace platform
