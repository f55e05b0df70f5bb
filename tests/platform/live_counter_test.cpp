/*
 * Exercises a file of counters shared between processes. Each process raises and lowers only its
 * own units, Value sums the units of the live processes, and a killed process's units drop out.
 * Children are made with fork and report back through a pipe or their exit status, and /proc/locks
 * shows when one process waits on another's step. Open refuses a file others may use and a
 * symbolic link. The file goes once the last holder closes it.
 */
#include "platform/live_counter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace {

class LiveCountersTest : public testing::Test {
 protected:
  TempFolder folder_;
  std::string name_ = folder_ / "counters";
};

// Raises `counter` in a child that then waits until killed; returns its pid once it holds it.
pid_t ChildHolding(const std::string& name, int counter) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  // The child never returns. It writes '1' only if both Open and Raise worked, then pauses until
  // killed, keeping its unit counted.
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
  // O_EXCL makes this file new here, and fchmod then opens it to every user before Open sees it.
  const int fd = open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  fchmod(fd, 0666);
  close(fd);
  // errno is cleared first so that EPERM can only come from Open.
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
  // Value is 2: one unit from this process and one from the child.
  EXPECT_EQ(counters->Value(0), 2);
  EXPECT_EQ(counters->Value(1), 0) << "counters are separate";

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // waitpid ensures the child is gone before the count is read again.
  EXPECT_EQ(counters->Value(0), 1) << "a killed process must stop counting";
}

TEST_F(LiveCountersTest, LowerGivesBackOnlyOwnUnits) {
  auto counters = platform::LiveCounters::Open(name_, 2, 8);
  ASSERT_TRUE(counters);
  // Lower fails while this process holds no unit of counter 1.
  EXPECT_FALSE(counters->Lower(1));
  const pid_t child = ChildHolding(name_, 1);
  ASSERT_GT(child, 0);
  EXPECT_FALSE(counters->Lower(1)) << "another process's unit is not ours to drop";
  EXPECT_EQ(counters->Value(1), 1);
  ASSERT_TRUE(counters->Raise(1));
  ASSERT_TRUE(counters->Raise(1));
  EXPECT_EQ(counters->Value(1), 3);
  // Of the three units, two are this process's, so one Lower succeeds and leaves 2.
  EXPECT_TRUE(counters->Lower(1));
  EXPECT_EQ(counters->Value(1), 2);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(LiveCountersTest, FullCounterRefusesMoreUnits) {
  // One counter with room for two units: a third Raise fails. Counter 5 is beyond the one counter,
  // so its Raise fails and its Value is 0.
  auto counters = platform::LiveCounters::Open(name_, 1, 2);
  ASSERT_TRUE(counters);
  EXPECT_TRUE(counters->Raise(0));
  EXPECT_TRUE(counters->Raise(0));
  EXPECT_FALSE(counters->Raise(0));
  EXPECT_EQ(counters->Value(0), 2);
  EXPECT_FALSE(counters->Raise(5));
  EXPECT_EQ(counters->Value(5), 0);
}

// Whether /proc/locks shows a lock request on the file `inode` waiting for another.
bool SomeoneWaitsOn(ino_t inode) {
  std::ifstream locks("/proc/locks");
  // /proc/locks names a file as major:minor:inode, so ":inode " matches that field. A line
  // containing "->" is a request blocked behind another lock.
  const std::string id = ":" + std::to_string(inode) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(id) != std::string::npos) return true;
  }
  return false;
}

// A process that checks and raises inside a step waits for the step of another.
TEST_F(LiveCountersTest, StepsOfTwoProcessesDoNotInterleave) {
  auto counters = platform::LiveCounters::Open(name_, 1, 8);
  ASSERT_TRUE(counters);
  // The parent's step begins before the fork, so the child's BeginStep must wait. The loop polls
  // until /proc/locks shows the wait, or the child has already ended.
  counters->BeginStep();
  const pid_t child = fork();
  if (child == 0) {
    auto own = platform::LiveCounters::Open(name_, 1, 8);
    own->BeginStep();
    const int seen = own->Value(0);
    own->EndStep();
    // _exit ends the child without running gtest's teardown, and its status carries the value it
    // saw.
    _exit(seen);
  }
  struct stat info {};
  ASSERT_EQ(stat(name_.c_str(), &info), 0);
  int status = 0;
  bool ended = false;
  while (!SomeoneWaitsOn(info.st_ino)) {
    if (waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      break;
    }
    usleep(1000);
  }
  // The unit is raised inside the parent's step. If steps exclude each other, the child reads 1
  // only after EndStep and exits with 1. If ended is true, the child's step ran while the parent
  // held its own.
  ASSERT_TRUE(counters->Raise(0));
  counters->EndStep();
  if (!ended) {
    ASSERT_EQ(waitpid(child, &status, 0), child);
  }
  EXPECT_FALSE(ended) << "the child's step ran inside the parent's";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// The file goes with its last holder, also when another one came and went in between.
TEST_F(LiveCountersTest, TheLastHolderRemovesTheFile) {
  auto first = platform::LiveCounters::Open(name_, 1, 8);
  ASSERT_TRUE(first);
  {
    auto second = platform::LiveCounters::Open(name_, 1, 8);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->Raise(0));
    EXPECT_EQ(first->Value(0), 1);
  }
  // After the second holder is gone the file stays for the first, and resetting the first removes
  // it.
  EXPECT_EQ(access(name_.c_str(), F_OK), 0);
  first.reset();
  EXPECT_NE(access(name_.c_str(), F_OK), 0);
}

TEST_F(LiveCountersTest, AFileOthersMayUseIsRefused) {
  // Without O_EXCL, and then made world-readable and writable, so Open must refuse the file.
  const int fd = open(name_.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  fchmod(fd, 0666);
  close(fd);
  EXPECT_FALSE(platform::LiveCounters::Open(name_, 1, 8));
  ASSERT_EQ(unlink(name_.c_str()), 0);
  // The link points to a name that does not exist. Open refusing, and the target still being
  // absent, shows the link was not followed.
  ASSERT_EQ(symlink((folder_ / "elsewhere").c_str(), name_.c_str()), 0);
  EXPECT_FALSE(platform::LiveCounters::Open(name_, 1, 8));
  EXPECT_NE(access((folder_ / "elsewhere").c_str(), F_OK), 0) << "a link is never followed";
}

}  // namespace
