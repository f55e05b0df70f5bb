#include "common/word_scan.h"

#include <gtest/gtest.h>

#include <string>

using commonFunction::FirstNul;
using commonFunction::IsAscii;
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
