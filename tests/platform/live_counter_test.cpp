#include "platform/live_counter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace {

class LiveCountersTest : public testing::Test {
 protected:
  void TearDown() override { shm_unlink(name_.c_str()); }
  std::string name_ = "/orv-live-counter-test-" + std::to_string(getpid());
};

// Raises `counter` in a child that then waits until killed; returns its pid once it holds it.
pid_t ChildHolding(const std::string& name, int counter) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    auto counters = platform::LiveCounters::Open(name, 2, 8);
    const char ok = counters && counters->Raise(counter) ? '1' : '0';
    (void)!write(ready[1], &ok, 1);
    for (;;) pause();
  }
  char ok = '0';
  (void)!read(ready[0], &ok, 1);
  close(ready[0]);
  close(ready[1]);
  return ok == '1' ? pid : -1;
}

TEST_F(LiveCountersTest, ObjectOpenToOthersIsRefusedWithTheReason) {
  const int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  fchmod(fd, 0666);
  close(fd);
  errno = 0;
  EXPECT_FALSE(platform::LiveCounters::Open(name_, 2, 8));
  EXPECT_EQ(errno, EPERM);
}

TEST_F(LiveCountersTest, CountsUnitsOfEveryProcessAndForgetsAKilledOne) {
  auto counters = platform::LiveCounters::Open(name_, 2, 8);
  ASSERT_TRUE(counters);
  EXPECT_EQ(counters->Value(0), 0);
  ASSERT_TRUE(counters->Raise(0));
  EXPECT_EQ(counters->Value(0), 1);

  const pid_t child = ChildHolding(name_, 0);
  ASSERT_GT(child, 0);
  EXPECT_EQ(counters->Value(0), 2);
  EXPECT_EQ(counters->Value(1), 0) << "counters are separate";

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(counters->Value(0), 1) << "a killed process must stop counting";
}

TEST_F(LiveCountersTest, LowerGivesBackOnlyOwnUnits) {
  auto counters = platform::LiveCounters::Open(name_, 2, 8);
  ASSERT_TRUE(counters);
  EXPECT_FALSE(counters->Lower(1));
  const pid_t child = ChildHolding(name_, 1);
  ASSERT_GT(child, 0);
  EXPECT_FALSE(counters->Lower(1)) << "another process's unit is not ours to drop";
  EXPECT_EQ(counters->Value(1), 1);
  ASSERT_TRUE(counters->Raise(1));
  ASSERT_TRUE(counters->Raise(1));
  EXPECT_EQ(counters->Value(1), 3);
  EXPECT_TRUE(counters->Lower(1));
  EXPECT_EQ(counters->Value(1), 2);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(LiveCountersTest, FullCounterRefusesMoreUnits) {
  auto counters = platform::LiveCounters::Open(name_, 1, 2);
  ASSERT_TRUE(counters);
  EXPECT_TRUE(counters->Raise(0));
  EXPECT_TRUE(counters->Raise(0));
  EXPECT_FALSE(counters->Raise(0));
  EXPECT_EQ(counters->Value(0), 2);
  EXPECT_FALSE(counters->Raise(5));
  EXPECT_EQ(counters->Value(5), 0);
}

}  // namespace
