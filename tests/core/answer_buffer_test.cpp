/*
 * Exercises AnswerBufferSizeFor and AnswerBuffer: how a MsgSize text becomes a capacity, and how
 * TakeAnswer cuts an answer by its reported length, its first NUL and the room left for the
 * terminator. It also shows that buffers given back are reused. Linux /proc files are read to show
 * that the largest buffer costs only the pages written. A child process under a tight
 * address-space limit shows that a request waits for a buffer given back when no new one can be
 * mapped.
 */
#include "core/answer_buffer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <new>
#include <string>
#include <thread>

namespace {

using Orv::Core::AnswerBuffer;
using Orv::Core::AnswerBufferSizeFor;
using Orv::Core::kMsgSizeUnit;

// Units are read as atoi would read them: leading blanks and '+' are accepted and trailing text
// such as "MB" is ignored. Anything below one, including text that cannot be read, becomes one
// unit with raised set.
TEST(AnswerBufferSize, IsMsgSizeUnitsReadLikeAtoi) {
  struct Case {
    const char* msgSize;
    size_t units;
    bool raised;
  } cases[] = {
      {"8", 8, false}, {"1", 1, false}, {" 2", 2, false}, {"+3", 3, false}, {"4MB", 4, false},
      {"0", 1, true},  {"-1", 1, true}, {"", 1, true},    {"abc", 1, true}, {"2047", 2047, false},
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
  } cases[] = {{3, u"abc"},          {0, u""},        {-1, u""},
               {INT_MIN, u""},       {7, u"abcdefg"}, {8, u"abcdefg"},
               {INT_MAX, u"abcdefg"}};
  // Every case fills all 8 slots and leaves no NUL, so at most 7 characters can come back. Lengths
  // of 7, 8 and INT_MAX all give "abcdefg", while zero and negative lengths give an empty answer.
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

TEST(AnswerBuffer, BufferGivenBackIsReusedUnclearedAndNestedCallsGetTheirOwn) {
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
  // With 2^20 code units per unit, 2048 units are 2^31 code units, or 2^32 bytes, which does not
  // fit in 32 bits. Zero is rejected as well.
  EXPECT_THROW(AnswerBuffer(size_t{2048} * kMsgSizeUnit), std::bad_alloc);
  EXPECT_THROW(AnswerBuffer(0), std::bad_alloc);
}

// Pages of this process in memory now.
size_t ResidentPages() {
  std::ifstream statm("/proc/self/statm");
  size_t total = 0;
  size_t resident = 0;
  // The first field of statm is the total size and the second is the resident pages. The total is
  // read only to get past it.
  statm >> total >> resident;
  return resident;
}

TEST(AnswerBuffer, LargestBufferCostsOnlyThePagesWritten) {
  const size_t before = ResidentPages();
  AnswerBuffer buffer(size_t{2047} * kMsgSizeUnit);  // 4 GiB, more than many machines have
  std::u16string(40, u'x').copy(buffer.data(), 40);
  EXPECT_EQ(buffer.TakeAnswer(40), std::u16string(40, u'x'));
  // Writing 40 characters touches one page. Fewer than 256 new resident pages shows that the 4 GiB
  // mapping was not committed.
  EXPECT_LT(ResidentPages() - before, size_t{256});
}

// The scheduler state of a thread of this process ('S' while it sleeps).
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  // The state follows the ") " that closes the command name. rfind copes with names that contain
  // ')'. '?' is returned when the text is missing or too short.
  return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

// Run in a process of its own: the address-space limit stays.
[[noreturn]] void WaitForABufferGivenBack() {
  constexpr size_t kChars = size_t{64} * kMsgSizeUnit;  // 128 MiB
  auto held = std::make_unique<AnswerBuffer>(kChars);
  char16_t* const heldData = held->data();
  std::atomic<bool> go{false};
  std::atomic<pid_t> tid{0};
  char16_t* got = nullptr;
  bool failed = false;
  std::thread other([&] {
    tid = gettid();
    while (!go) std::this_thread::yield();
    try {
      AnswerBuffer buffer(kChars);
      got = buffer.data();
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  while (tid == 0) std::this_thread::yield();
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  // The limit is the current total size plus 16 MiB. That leaves room for small allocations but
  // not for a second 128 MiB buffer, so the other thread's mapping fails.
  const rlimit tight{pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + (size_t{16} << 20),
                     saved.rlim_max};
  setrlimit(RLIMIT_AS, &tight);
  go = true;
  // Once the other thread sleeps, it has failed to map a buffer and waits for one.
  for (int i = 0; i < 20000 && ThreadState(tid) != 'S'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Releasing held gives its buffer back. The waiting thread should receive exactly that memory.
  held.reset();
  other.join();
  setrlimit(RLIMIT_AS, &saved);
  // Exits with 0 only if no bad_alloc was thrown and the buffer received is the one released.
  // _Exit skips destructors and atexit handlers in this child.
  std::_Exit(!failed && got == heldData ? 0 : 1);
}

TEST(AnswerBuffer, CallWaitsForABufferGivenBackWhenNoneCanBeMapped) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under a tight address-space limit";
#endif
  // The threadsafe style starts the test program again for the child, so the child begins with
  // only its own threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(WaitForABufferGivenBack(), testing::ExitedWithCode(0), "");
}

}  // namespace
