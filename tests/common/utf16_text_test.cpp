// The bridge's own UTF-8 <-> UTF-16 conversion: both directions turn what has no form on the
// other side into U+FFFD and keep NULs.
#include "common/utf16_text.h"

#include <gtest/gtest.h>

namespace {

using commonFunction::Utf16ToUtf8;
using commonFunction::Utf8ToUtf16;

struct Case {
  std::u16string utf16;
  std::string utf8;
};

TEST(Utf16TextTest, WellFormedTextRoundTrips) {
  const Case cases[] = {
      {u"", ""},
      {u"plain", "plain"},
      {u"\u00e9\u4e2d", "\xC3\xA9\xE4\xB8\xAD"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(u"x\0y", 3), std::string("x\0y", 3)},
      // Long ASCII runs around other characters, across blocks of eight units.
      {u"abcdefgh12345678\u00e9abcdefghijklmnop\U0001F600xyzxyzxy",
       "abcdefgh12345678\xC3\xA9"
       "abcdefghijklmnop\xF0\x9F\x98\x80"
       "xyzxyzxy"},
      {u"1234567\u00e9", "1234567\xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
  }
}

TEST(Utf16TextTest, LoneSurrogatesBecomeReplacementCharacters) {
  const Case cases[] = {
      {u"a\xD800"
       u"b",
       "a\xEF\xBF\xBD"
       "b"},
      {u"\xDC00", "\xEF\xBF\xBD"},
      {u"\xD83D", "\xEF\xBF\xBD"},
      {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
}

TEST(Utf16TextTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            u"a\xFFFD"
            u"b");
  EXPECT_EQ(Utf8ToUtf16("\xE4\xB8"), u"\xFFFD\xFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\xFFFD\xFFFD\xFFFD");
}

}  // namespace
