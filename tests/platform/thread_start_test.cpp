/*
 * Checks that UsableProcessors counts the CPUs in the calling thread's affinity mask: it matches
 * the saved mask's count, then falls to 1 once the thread is pinned to its first allowed CPU.
 */
#include "platform/thread_start.h"

#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

namespace {

// The test thread's affinity, put back at the end.
class AffinityTest : public testing::Test {
 protected:
  void SetUp() override {
    CPU_ZERO(&original_);
    ASSERT_EQ(sched_getaffinity(0, sizeof original_, &original_), 0);
  }
  // Restores the saved mask so later tests on this thread are not left pinned to one CPU.
  void TearDown() override { sched_setaffinity(0, sizeof original_, &original_); }

  int FirstAllowed() const {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &original_)) return cpu;
    }
    return -1;
  }

  cpu_set_t original_;
};

TEST_F(AffinityTest, UsableProcessorsAreThoseTheThreadMayRunOn) {
  EXPECT_EQ(platform::UsableProcessors(), static_cast<unsigned>(CPU_COUNT(&original_)));
  const int cpu = FirstAllowed();
  ASSERT_GE(cpu, 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(platform::UsableProcessors(), 1u);
}

}  // namespace
