/*
 * Checks the text helpers: reading a leading decimal number, converting between narrow and UTF-16
 * text by code page or by the current locale, undoing URL escapes, and turning UTF-8 into the
 * locale's encoding. Tests that depend on an encoding switch the process locale with ScopedLocale
 * and check it took with REQUIRE_LOCALE, so each result is read against the GBK, GB18030 or UTF-8
 * locale named. Invalid or unmappable characters are expected to become '?' or U+FFFD rather than
 * vanish, and a NUL ends the text for some helpers but not for others.
 */
#include "common/common_function.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scoped_locale.h"

using namespace std::string_literals;

namespace {

constexpr char kGbk[] = "zh_CN.GBK";
constexpr char kUtf8[] = "C.UTF-8";
constexpr char kGb18030[] = "zh_CN.GB18030";

// 你好 in UTF-8 and in code page 936.
const std::string kNiHaoUtf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";
const std::string kNiHaoGbk = "\xC4\xE3\xBA\xC3";

TEST(StrToInt, ReadsLeadingDecimalNumber) {
  // Leading blanks, tabs and newlines are skipped, one sign is read and "0x1A" stops at the x; the
  // expected values keep only the low 32 bits of a larger number (4294967295 gives -1, 4294967296
  // gives 0), while one too large even for 64 bits gives 0.
  const std::vector<std::pair<std::string, int>> cases = {
      {"800px", 800},
      {"+7", 7},
      {"  42", 42},
      {"0x1A", 0},
      {" -12", -12},
      {"4294967295", -1},
      {"2147483648", INT32_MIN},
      {"4294967296", 0},
      {"px", 0},
      {"", 0},
      {"-", 0},
      {"+-3", 0},
      {"\t\n9", 9},
      {"007", 7},
      {"99999999999999999999", 0},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(commonFunction::StrToInt(text), expected) << "text: '" << text << "'";
  }
}

TEST(ToWideToNarrow, EmptyTextsGiveEmptyResults) {
  EXPECT_TRUE(commonFunction::ToWide("", 0).empty());
  EXPECT_TRUE(commonFunction::ToNarrow(u"", 0).empty());
}

// With code page 0 and a UTF-8 locale, both directions carry an inner NUL and the text after it.
TEST(ToWideToNarrow, ConvertPastInnerNul) {
  ScopedLocale locale(kUtf8);
  REQUIRE_LOCALE(locale);
  EXPECT_EQ(commonFunction::ToWide("a\0b"s, 0), u"a\0b"s);
  EXPECT_EQ(commonFunction::ToNarrow(u"a\0b"s, 0), "a\0b"s);
}

TEST(ToWideToNarrow, ExplicitCodePages) {
  EXPECT_EQ(commonFunction::ToWide(kNiHaoGbk, 936), u"你好");
  EXPECT_EQ(commonFunction::ToNarrow(u"你好", 936), kNiHaoGbk);
  EXPECT_EQ(commonFunction::ToWide(kNiHaoUtf8, 65001), u"你好");
  // A character outside the 16-bit range, a surrogate pair in UTF-16, becomes one four-byte UTF-8
  // sequence.
  EXPECT_EQ(commonFunction::ToNarrow(u"😀", 65001), "\xF0\x9F\x98\x80");
}

TEST(ToWideToNarrow, UnknownCodePageGivesEmpty) {
  EXPECT_TRUE(commonFunction::ToWide("abc", 12345).empty());
  EXPECT_TRUE(commonFunction::ToNarrow(u"abc", 12345).empty());
}

TEST(ToWideToNarrow, MissingCharactersBecomeDefaultCharacter) {
  // The emoji has no code page 936 form and becomes one '?', not one per UTF-16 unit.
  EXPECT_EQ(commonFunction::ToNarrow(u"a😀b", 936), "a?b");
  EXPECT_EQ(commonFunction::ToNarrow(u"a\xD800"
                                     u"b",
                                     65001),
            "a?b");  // lone surrogate
}

TEST(ToWideToNarrow, InvalidBytesBecomeReplacementCharacter) {
  EXPECT_EQ(commonFunction::ToWide("a\xFF"
                                   "b",
                                   65001),
            u"a\xFFFD"
            u"b");
  // Two bytes of a three-byte sequence give two replacement characters, one per byte.
  EXPECT_EQ(commonFunction::ToWide("a\xE4\xBD", 65001), u"a\xFFFD\xFFFD");  // cut-off sequence
}

TEST(StrToWstr, StopsAtInnerNul) {
  ScopedLocale locale(kUtf8);
  REQUIRE_LOCALE(locale);
  // StrToWstr stops at the first NUL, unlike ToWide above.
  EXPECT_EQ(commonFunction::StrToWstr("ab\0cd"s), u"ab");
  EXPECT_EQ(commonFunction::StrToWstr(kNiHaoUtf8), u"你好");
}

TEST(StrToWstr, ReadsTheLocaleEncoding) {
  ScopedLocale locale(kGbk);
  REQUIRE_LOCALE(locale);
  EXPECT_EQ(commonFunction::StrToWstr(kNiHaoGbk), u"你好");
  EXPECT_EQ(commonFunction::WstrToStr(u"你好\0x"s), kNiHaoGbk);
}

TEST(U2G, ConvertsUtf8ToTheLocaleEncoding) {
  {
    ScopedLocale locale(kGbk);
    REQUIRE_LOCALE(locale);
    EXPECT_EQ(commonFunction::U2G(kNiHaoUtf8.c_str()), kNiHaoGbk);
    EXPECT_EQ(commonFunction::U2G(""), "");
    // A null pointer is taken as empty text.
    EXPECT_EQ(commonFunction::U2G(nullptr), "");
  }
  ScopedLocale locale(kUtf8);
  REQUIRE_LOCALE(locale);
  // Under a UTF-8 locale the bytes come back unchanged.
  EXPECT_EQ(commonFunction::U2G(kNiHaoUtf8.c_str()), kNiHaoUtf8);
}

TEST(AnsiToUtf8, ConvertsTheLocaleEncodingToUtf8) {
  ScopedLocale locale(kGbk);
  REQUIRE_LOCALE(locale);
  EXPECT_EQ(commonFunction::AnsiToUtf8(kNiHaoGbk.c_str()), kNiHaoUtf8);
  EXPECT_EQ(commonFunction::AnsiToUtf8("a\\b.html"), "a\\b.html");
}

TEST(UrlDecode, UndoesEscapesByteForByte) {
  // Each %XX gives one byte and '+' a space; the expected bytes show a bad high digit sets only
  // the high half (%z1 gives F1) while a bad low digit or a cut-off escape gives FF.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a+b%20c", "a b c"},
      {"%zz", "\xFF"},
      {"%z1", "\xF1"},
      {"%4z", "\xFF"},
      {"%41%4", "A\xFF"},
      {"%", "\xFF"},
      {"%2B", "+"},
      {"%00x", "\0x"s},
      {"a\0b"s, "a\0b"s},
      {"", ""},
      {"%e4%BD%a0", "\xE4\xBD\xA0"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(commonFunction::UrlDecode(text), expected) << "text: '" << text << "'";
  }
}

TEST(UrlDecodeToAnsi, GbkLocale) {
  ScopedLocale locale(kGbk);
  REQUIRE_LOCALE(locale);
  EXPECT_EQ(commonFunction::UrlDecodeToAnsi("%E4%BD%A0"), "\xC4\xE3");
  // The decoded NUL ends the result, so cd is lost.
  EXPECT_EQ(commonFunction::UrlDecodeToAnsi("ab%00cd"), "ab");
  EXPECT_EQ(commonFunction::UrlDecodeToAnsi("a+b"), "a b");
  // Two- and four-byte characters decode too: é exists in GBK, the emoji does not.
  EXPECT_EQ(commonFunction::UrlDecodeToAnsi("%C3%A9"), "\xA8\xA6");
  EXPECT_EQ(commonFunction::UrlDecodeToAnsi("x%F0%9F%98%80y"), "x?y");
}

TEST(UrlDecodeToAnsi, Utf8LocaleKeepsTheText) {
  ScopedLocale locale(kUtf8);
  REQUIRE_LOCALE(locale);
  EXPECT_EQ(commonFunction::UrlDecodeToAnsi("%E4%BD%A0%C3%A9%F0%9F%98%80"),
            "\xE4\xBD\xA0\xC3\xA9\xF0\x9F\x98\x80");
  // A cut-off character gives one '?' per byte read.
  EXPECT_EQ(commonFunction::UrlDecodeToAnsi("%E4%BD"), "??");  // cut-off character
}

TEST(Utf8ToAnsi, Basics) {
  ScopedLocale locale(kGbk);
  REQUIRE_LOCALE(locale);
  std::string out = "old";
  // A count of zero or below empties out instead of leaving its old text.
  commonFunction::Utf8ToAnsi(out, "abc", 0);
  EXPECT_EQ(out, "");
  commonFunction::Utf8ToAnsi(out, "abc", -5);
  EXPECT_EQ(out, "");
  commonFunction::Utf8ToAnsi(out, kNiHaoUtf8.data(), static_cast<int>(kNiHaoUtf8.size()));
  EXPECT_EQ(out, kNiHaoGbk);
  // Only the counted bytes are read: the count stops inside the second character.
  commonFunction::Utf8ToAnsi(out, kNiHaoUtf8.data(), 4);
  EXPECT_EQ(out, "\xC4\xE3?");
  const std::string withNul = "ab\0cd"s;
  commonFunction::Utf8ToAnsi(out, withNul.data(), static_cast<int>(withNul.size()));
  EXPECT_EQ(out, "ab");
  // Converted in place: the input is the output string's own text.
  out = kNiHaoUtf8;
  commonFunction::Utf8ToAnsi(out, out.data(), static_cast<int>(out.size()));
  EXPECT_EQ(out, kNiHaoGbk);
}

TEST(Utf8ToAnsi, EveryInvalidByteBecomesOneQuestionMark) {
  struct Case {
    std::string input;
    std::string gbk;
    std::string utf8;
  };
  const Case cases[] = {
      {"\xFF\xFE\xFD", "???", "???"},        // never a lead byte
      {"\xC0\xAF", "??", "??"},              // overlong '/'
      {"\xED\xA0\x80", "???", "???"},        // surrogate
      {"\xF4\x90\x80\x80", "????", "????"},  // above U+10FFFF
      {"\xE4", "?", "?"},                    // cut at the end
      {"\x80\x80", "??", "??"},              // continuation without a lead
      {"a\xF0\x9F\x98", "a???", "a???"},
      {"\xE4\xBD\xA0\xC3", "\xC4\xE3?", "\xE4\xBD\xA0?"},
  };
  // Each case is run under both locales; the member pointer picks which expected string applies.
  for (const auto& [name, expected] :
       {std::pair{kGbk, &Case::gbk}, std::pair{kUtf8, &Case::utf8}}) {
    ScopedLocale locale(name);
    REQUIRE_LOCALE(locale);
    for (const Case& c : cases) {
      std::string out;
      commonFunction::Utf8ToAnsi(out, c.input.data(), static_cast<int>(c.input.size()));
      EXPECT_EQ(out, c.*expected) << name;
    }
  }
}

// GB18030 writes U+0080 and above outside GBK's range in four bytes, where UTF-8 needs two.
TEST(Utf8ToAnsi, ResultMayBeLongerThanTheInput) {
  ScopedLocale locale(kGb18030);
  REQUIRE_LOCALE(locale);
  const std::string input = "\xC4\x80.js";  // U+0100
  std::string out;
  commonFunction::Utf8ToAnsi(out, input.data(), static_cast<int>(input.size()));
  EXPECT_EQ(out, "\x81\x30\x8B\x38.js");
  EXPECT_EQ(commonFunction::UrlDecodeToAnsi("%C4%80.js"), "\x81\x30\x8B\x38.js");
  EXPECT_EQ(commonFunction::UrlDecodeToAnsi("%C4%80%C4%80%00.js"),
            "\x81\x30\x8B\x38\x81\x30\x8B\x38");  // still cut at a decoded NUL
  EXPECT_EQ(commonFunction::UrlDecodeToAnsi("x%F0%9F%98%80y"), "x\x94\x39\xFC\x36y");
}

TEST(Utf8ToAnsi, HugeInput) {
  ScopedLocale locale(kGbk);
  REQUIRE_LOCALE(locale);
  std::string input;
  // 200000 copies of six bytes make 1200000 input bytes; each three-byte UTF-8 character becomes
  // two GBK bytes, so 800000 are expected.
  for (int i = 0; i < 200000; ++i) input += kNiHaoUtf8;
  std::string out;
  commonFunction::Utf8ToAnsi(out, input.data(), static_cast<int>(input.size()));
  EXPECT_EQ(out.size(), input.size() / 3 * 2);
  EXPECT_EQ(out.substr(0, 4), kNiHaoGbk);
}

}  // namespace
