#include "common/word_scan.h"

#include <gtest/gtest.h>

#include <string>

using commonFunction::FirstNul;
using commonFunction::IsAscii;
using commonFunction::Utf16Length;
using commonFunction::Utf16LengthOfUtf8;

// A mark at every place of texts around the scan's word size, so a block boundary is crossed
// in each way: before, inside and after the last whole word.
TEST(WordScanTest, ANulIsFoundWhereverItStands) {
  for (size_t size = 0; size <= 19; ++size) {
    for (size_t nul = 0; nul <= size; ++nul) {
      std::u16string text(size, u'\u4e2d');
      text.push_back(u'\0');  // the terminator the scan relies on
      text[nul] = u'\0';
      EXPECT_EQ(FirstNul(text.data(), size), nul) << "size " << size;
    }
  }
  // Units whose low or high byte alone is zero are not NULs.
  const std::u16string wide = u"\u0100\u2000\u0001\u00ff\u0100\u2000\u0001\u00ff";
  EXPECT_EQ(FirstNul(wide.c_str(), wide.size()), wide.size());
}

// From every start within a block and to every end around the next blocks: the first NUL of a
// bounded text and the length of a NUL-terminated one, whatever their alignment.
TEST(WordScanTest, ALengthIsFoundFromAnyStartToAnyEnd) {
  for (size_t size = 20; size <= 40; ++size) {
    for (size_t nul = 0; nul <= size; ++nul) {
      std::u16string text(size + 1, u'\u4e2d');
      text[size] = u'\0';
      text[nul] = u'\0';
      EXPECT_EQ(FirstNul(text.data(), size), nul) << "size " << size;
    }
  }
  for (size_t start = 0; start < 9; ++start) {
    for (size_t length = 0; length <= 40; ++length) {
      std::u16string text(start + length + 1, u'\u0100');
      text[start + length] = u'\0';
      if (start > 0) text[start - 1] = u'\0';  // a NUL before the text counts for nothing
      EXPECT_EQ(Utf16Length(text.data() + start), length)
          << "start " << start << " length " << length;
    }
  }
  EXPECT_EQ(Utf16Length(u""), 0u);
  const std::u16string wide = u"\u0100\u2000\u0001\u00ff\u0100\u2000\u0001\u00ff";
  EXPECT_EQ(Utf16Length(wide.c_str()), wide.size());
}

TEST(WordScanTest, AByteAbove0x7FIsSeenWhereverItStands) {
  for (size_t size = 1; size <= 19; ++size) {
    EXPECT_TRUE(IsAscii(std::string(size, '\x7f')));
    for (size_t at = 0; at < size; ++at) {
      std::string text(size, 'a');
      text[at] = '\x80';
      EXPECT_FALSE(IsAscii(text)) << "size " << size << " at " << at;
    }
  }
  EXPECT_TRUE(IsAscii(""));
}

TEST(WordScanTest, Utf16LengthCountsEachCharactersUnits) {
  struct Case {
    const char* utf8;
    size_t units;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xc3\xa9", 1},          // é
      {"\xe4\xb8\xad", 1},      // 中
      {"\xf0\x9f\x98\x80", 2},  // 😀, a surrogate pair
      {"a\xe4\xb8\xad\xf0\x9f\x98\x80z", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16LengthOfUtf8(c.utf8), c.units) << c.utf8;
}
