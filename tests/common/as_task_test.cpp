#include "common/as_task.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Task4 = std::function<void(std::string, std::string, std::string, std::u16string)>;

// Counts how many tasks are alive, to see that each one is deleted.
struct Tracker {
  static inline std::atomic<int> alive{0};
  Tracker() { ++alive; }
  Tracker(const Tracker&) { ++alive; }
  ~Tracker() { --alive; }
};

TEST(AsTask, RunsWithCopiesOfItsArgumentsOnAPoolThreadAndIsDeleted) {
  std::mutex m;
  std::condition_variable cv;
  std::string seen;
  std::thread::id ranOn;
  bool done = false;
  Tracker tracker;
  const int aliveBefore = Tracker::alive;
  Task4 fn = [&, tracker](std::string a, std::string b, std::string c, std::u16string d) {
    std::lock_guard<std::mutex> g(m);
    seen = a + b + c + std::to_string(d.size());
    ranOn = std::this_thread::get_id();
    done = true;
    cv.notify_one();
  };
  std::string a = "uid";
  base::AsTask* task = base::AsTaskFactory::NewTask(fn, a, std::string("k"), std::string("x"),
                                                    std::u16string(u"args"));
  a = "changed";
  fn = nullptr;
  ASSERT_TRUE(base::AsTask::Queue(task));
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
  EXPECT_EQ(seen, "uidkx4");
  EXPECT_NE(ranOn, std::this_thread::get_id());
  lock.unlock();
  // The task (and the tracker copy its function holds) is freed after Run returns.
  for (int i = 0; i < 1000 && Tracker::alive != aliveBefore; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Tracker::alive, aliveBefore);
}

TEST(AsTask, EmptyFunctionRunsNothingAndTheTaskIsStillDeleted) {
  base::AsTask* task = base::AsTaskFactory::NewTask(Task4(), std::string(), std::string(),
                                                    std::string(), std::u16string());
  EXPECT_EQ(base::AsTask::ThreadProc(task), 0u);  // ASan reports the leak if it was not freed
}

TEST(AsTask, ThreadProcFreesTheTaskWhenItsFunctionThrows) {
  Tracker tracker;
  const int aliveBefore = Tracker::alive;
  Task4 fn = [tracker](std::string, std::string, std::string, std::u16string) {
    throw std::runtime_error("boom");
  };
  base::AsTask* task = base::AsTaskFactory::NewTask(fn, std::string(), std::string(),
                                                    std::string(), std::u16string());
  fn = nullptr;
  EXPECT_THROW(base::AsTask::ThreadProc(task), std::runtime_error);
  EXPECT_EQ(Tracker::alive, aliveBefore);
}

TEST(AsTask, ManyTasksRunOnceEach) {
  constexpr int kTasks = 500;
  std::atomic<int> runs{0};
  Task4 fn = [&runs](std::string, std::string, std::string, std::u16string) { ++runs; };
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(base::AsTask::Queue(base::AsTaskFactory::NewTask(
        fn, std::to_string(i), std::string(), std::string(), std::u16string())));
  }
  for (int i = 0; i < 2000 && runs < kTasks; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(runs, kTasks);
}

void* DoNothing(void*) { return nullptr; }

// Bytes of address space this process uses now.
rlim_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  rlim_t pages = 0;
  statm >> pages;
  return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Run in a fresh process, so the pool has no thread yet. Exit code 0: a task queued while no
// thread could start was kept and ran once a thread could; 1: it was lost; 2: the limit did not
// stop threads from starting.
[[noreturn]] void QueueWhileNoThreadCanStart() {
  std::atomic<int> runs{0};
  Task4 count = [&runs](std::string, std::string, std::string, std::u16string) { ++runs; };
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  const rlimit tight{AddressSpaceInUse() + (1u << 20), saved.rlim_max};
  setrlimit(RLIMIT_AS, &tight);
  pthread_t probe;
  if (pthread_create(&probe, nullptr, DoNothing, nullptr) == 0) std::_Exit(2);
  const bool queued = base::AsTask::Queue(base::AsTaskFactory::NewTask(
      count, std::string("first"), std::string(), std::string(), std::u16string()));
  setrlimit(RLIMIT_AS, &saved);
  base::AsTask::Queue(base::AsTaskFactory::NewTask(count, std::string("second"), std::string(),
                                                   std::string(), std::u16string()));
  for (int i = 0; i < 2000 && runs < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::_Exit(queued && runs == 2 ? 0 : 1);
}

TEST(AsTask, TaskQueuedWhileNoThreadCanStartRunsLater) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under a tight address-space limit";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(QueueWhileNoThreadCanStart(), testing::ExitedWithCode(0), "");
}

}  // namespace
