#include "core/answer_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <new>

namespace {

using Orv::Core::AnswerBuffer;
using Orv::Core::AnswerBufferSizeFor;
using Orv::Core::kMsgSizeUnit;

TEST(AnswerBufferSize, IsMsgSizeUnitsReadLikeAtoi) {
  struct Case {
    const char* msgSize;
    size_t units;
    bool raised;
  } cases[] = {
      {"8", 8, false},   {"1", 1, false},   {" 2", 2, false},   {"+3", 3, false},
      {"4MB", 4, false}, {"0", 1, true},    {"-1", 1, true},    {"", 1, true},
      {"abc", 1, true},  {"2047", 2047, false},
  };
  for (const Case& c : cases) {
    const auto size = AnswerBufferSizeFor(c.msgSize);
    EXPECT_EQ(size.chars, c.units * kMsgSizeUnit) << '"' << c.msgSize << '"';
    EXPECT_EQ(size.raised, c.raised) << '"' << c.msgSize << '"';
  }
}

TEST(AnswerBuffer, TerminatorIsHeldInsideTheBuffer) {
  struct Case {
    int outLength;
    std::u16string answer;
  } cases[] = {{3, u"abc"}, {0, u""}, {-1, u""}, {INT_MIN, u""}, {7, u"abcdefg"},
               {8, u"abcdefg"}, {INT_MAX, u"abcdefg"}};
  for (const Case& c : cases) {
    AnswerBuffer buffer(8);
    std::u16string(u"abcdefgh").copy(buffer.data(), 8);
    EXPECT_EQ(buffer.TakeAnswer(c.outLength), c.answer) << c.outLength;
  }
}

TEST(AnswerBuffer, AnswerEndsAtTheFirstNul) {
  AnswerBuffer buffer(8);
  std::u16string(u"ab\0cd", 5).copy(buffer.data(), 5);
  EXPECT_EQ(buffer.TakeAnswer(5), u"ab");
}

TEST(AnswerBuffer, ThreadReusesItsBufferUnclearedAndNestedCallsGetTheirOwn) {
  char16_t* first = nullptr;
  {
    AnswerBuffer buffer(16);
    first = buffer.data();
    std::u16string(u"left").copy(first, 4);
    AnswerBuffer nested(16);
    EXPECT_NE(nested.data(), first);
  }
  AnswerBuffer again(16);
  EXPECT_EQ(again.data(), first);
  EXPECT_EQ(std::u16string(again.data(), 4), u"left");
}

TEST(AnswerBuffer, SizeMustFitIn32BitBytes) {
  EXPECT_THROW(AnswerBuffer(size_t{2048} * kMsgSizeUnit), std::bad_alloc);
  EXPECT_THROW(AnswerBuffer(0), std::bad_alloc);
}

}  // namespace
