// The web process's allocator trim on a real main context: one trim after each quiet spell that
// follows work, none before work, work from any thread, and the process's own trim giving freed
// memory back to the system.
#include "web_extension/allocator_trim.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_until.h"

namespace {

using Orv::WebProcess::AllocatorTrim;
using namespace std::chrono_literals;

// Runs `context` until `done` holds (false after the deadline).
template <typename Done>
bool RunUntil(GMainContext* context, Done done) {
  return WaitUntil(
      [&] {
        g_main_context_iteration(context, FALSE);
        return done();
      },
      60s);
}

// Runs what `context` has ready now, without waiting.
void RunReady(GMainContext* context) {
  while (g_main_context_iteration(context, FALSE)) {
  }
}

struct Trims {
  GMainContext* context = g_main_context_new();
  std::vector<gint64> at;  // monotonic microseconds
  ~Trims() { g_main_context_unref(context); }
  std::function<void()> Count() {
    return [this] { at.push_back(g_get_monotonic_time()); };
  }
};

TEST(AllocatorTrimTest, NothingIsOwedBeforeWork) {
  Trims trims;
  AllocatorTrim trim(0ms, trims.Count(), trims.context);
  RunReady(trims.context);
  EXPECT_FALSE(trim.Owed());
  EXPECT_TRUE(trims.at.empty());
}

TEST(AllocatorTrimTest, NoTrimWhileTheQuietSpellLasts) {
  Trims trims;
  AllocatorTrim trim(1h, trims.Count(), trims.context);
  trim.NoteWork();
  RunReady(trims.context);
  EXPECT_TRUE(trim.Owed());
  EXPECT_TRUE(trims.at.empty());
}

// Work noted at each step (from the context's thread or another); one trim follows each quiet
// spell, never sooner than the quiet time after the last work before it.
struct SpellCase {
  const char* name;
  std::vector<int> worksPerSpell;
  bool fromAnotherThread;
};

class AllocatorTrimSpellTest : public testing::TestWithParam<SpellCase> {};

TEST_P(AllocatorTrimSpellTest, OneTrimFollowsEachQuietSpellAfterWork) {
  constexpr auto kQuiet = 50ms;
  Trims trims;
  AllocatorTrim trim(kQuiet, trims.Count(), trims.context);
  size_t spells = 0;
  for (int works : GetParam().worksPerSpell) {
    gint64 lastWork = 0;
    for (int i = 0; i < works; ++i) {
      const auto note = [&] {
        lastWork = g_get_monotonic_time();
        trim.NoteWork();
      };
      if (GetParam().fromAnotherThread) {
        std::thread(note).join();
      } else {
        note();
      }
      RunReady(trims.context);
    }
    ++spells;
    ASSERT_TRUE(RunUntil(trims.context, [&] { return trims.at.size() == spells; }));
    EXPECT_GE(trims.at.back() - lastWork, std::chrono::microseconds(kQuiet).count());
    EXPECT_FALSE(trim.Owed());
    RunReady(trims.context);
    EXPECT_EQ(trims.at.size(), spells);  // nothing more until more work
  }
}

INSTANTIATE_TEST_SUITE_P(Spells, AllocatorTrimSpellTest,
                         testing::Values(SpellCase{"OneWork", {1}, false},
                                         SpellCase{"ManyWorks", {200}, false},
                                         SpellCase{"SpellAfterSpell", {1, 30, 2}, false},
                                         SpellCase{"FromAnotherThread", {1, 20}, true}),
                         [](const testing::TestParamInfo<SpellCase>& spell) {
                           return spell.param.name;
                         });

TEST(AllocatorTrimTest, GoneBeforeItsQuietEndsItTrimsNothing) {
  Trims trims;
  {
    AllocatorTrim trim(0ms, trims.Count(), trims.context);
    trim.NoteWork();
  }
  RunReady(trims.context);
  EXPECT_TRUE(trims.at.empty());
}

long AnonymousKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  }
  return -1;
}

// Blocks freed between blocks still in use: the allocator keeps their pages until a trim.
TEST(AllocatorTrimTest, TheProcessTrimGivesFreedMemoryBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator is not the C library's";
#endif
  using namespace Orv::WebProcess;
  constexpr size_t kBlocks = 512;
  constexpr size_t kBlockBytes = 64 * 1024;
  std::vector<void*> freed, kept;
  for (size_t i = 0; i < kBlocks; ++i) {
    freed.push_back(std::malloc(kBlockBytes));
    std::memset(freed.back(), 1, kBlockBytes);
    kept.push_back(std::malloc(64));
  }
  for (void* block : freed) std::free(block);
  const long held = AnonymousKb();
  NoteAllocatorWork();  // nothing until started, as in the tests of the parts that note work
  RunReady(g_main_context_default());
  EXPECT_EQ(AllocatorTrimsMade(), 0u);
  StartAllocatorTrims();
  NoteAllocatorWork();
  ASSERT_TRUE(RunUntil(g_main_context_default(), [] { return AllocatorTrimsMade() == 1; }));
  const long freedKb = static_cast<long>(kBlocks * kBlockBytes / 1024);
  EXPECT_LE(AnonymousKb(), held - freedKb / 2);
  for (void* block : kept) std::free(block);
}

}  // namespace
