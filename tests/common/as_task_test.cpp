#include "common/as_task.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/thread_pool.h"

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

// Queues one task while no new pool thread can start (the address space is held to what the
// process already uses), then one more with the limit lifted. Exits 0 when the first was
// reported queued and both ran once; a task reported unqueued must never run.
[[noreturn, maybe_unused]] void QueueWhileThreadsCannotStart() {
  static std::atomic<int> runs{0};
  Task4 fn = [](std::string, std::string, std::string, std::u16string) { ++runs; };
  auto newTask = [&] {
    return base::AsTaskFactory::NewTask(fn, std::string(), std::string(), std::string(),
                                        std::u16string());
  };
  base::AsTask* starved = newTask();
  base::AsTask* later = newTask();
  platform::QueueWorkItem(nullptr, nullptr);  // creates the pool (and any helper thread) now
  rlimit old{};
  getrlimit(RLIMIT_AS, &old);
  long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(2);
  std::fclose(statm);
  const rlimit tight{static_cast<rlim_t>(pages) * 4096 + (rlim_t{2} << 20), old.rlim_max};
  setrlimit(RLIMIT_AS, &tight);
  const bool queued = base::AsTask::Queue(starved);
  setrlimit(RLIMIT_AS, &old);
  if (!base::AsTask::Queue(later)) std::_Exit(3);
  for (int i = 0; i < 2000 && runs < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::_Exit(queued && runs == 2 ? 0 : 1);
}

TEST(AsTask, TaskQueuedWhileNoThreadCanStartRunsLater) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's reservations leave no room for a tight address space";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(QueueWhileThreadsCannotStart(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
