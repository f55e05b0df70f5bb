/*
 * Checks the platform text-encoding helpers: code page numbers map to iconv names, with 0 meaning
 * the locale's codeset; mixed ASCII, CJK and emoji text survives a UTF-8 round trip; and an
 * unknown encoding name gives an empty result in both directions.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

TEST(CodePageName, MapsNumbersToIconvNames) {
  EXPECT_EQ(platform::CodePageName(936), "CP936");
  EXPECT_EQ(platform::CodePageName(65001), "UTF-8");
  EXPECT_EQ(platform::CodePageName(0), platform::LocaleCodeset());
}

TEST(TextEncoding, RoundTripsLargeMixedText) {
  std::u16string text;
  for (int i = 0; i < 5000; ++i) text += u"a你😀";
  const auto bytes = platform::EncodeFromUtf16(text, "UTF-8");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(platform::DecodeToUtf16(*bytes, "UTF-8"), text);
}

TEST(TextEncoding, UnknownEncodingIsReported) {
  EXPECT_FALSE(platform::DecodeToUtf16("x", "NO-SUCH-ENCODING").has_value());
  EXPECT_FALSE(platform::EncodeFromUtf16(u"x", "NO-SUCH-ENCODING").has_value());
}

TEST(TextEncoding, ManyUnencodableCharactersEachBecomeOneQuestionMark) {
  std::u16string text;
  for (int i = 0; i < 20000; ++i) text += u"😀";
  const auto bytes = platform::EncodeFromUtf16(text, "CP936");
  ASSERT_TRUE(bytes.has_value());
  // The 20000 emoji are 40000 UTF-16 units, yet 20000 '?' are expected: each surrogate pair counts
  // as one character.
  EXPECT_EQ(*bytes, std::string(20000, '?'));
}

}  // namespace
