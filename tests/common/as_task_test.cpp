#include "common/as_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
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

}  // namespace
