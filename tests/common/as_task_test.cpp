/*
 * Checks that a task made by AsTaskFactory::NewTask holds its own copies of a function and four
 * arguments, runs once on another thread when queued, and is deleted after running, even when the
 * function is empty or throws. Tracker counts live copies of itself, so a copy captured by a
 * task's function shows whether that task was freed. The last test runs in its own process with
 * thread creation limited, to see that a task no thread can take is refused, deleted and reported
 * through its refusal function.
 */
#include "common/as_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "support/thread_limit.h"

namespace {

using Task4 = std::function<void(std::string, std::string, std::string, std::u16string)>;

// Counts how many tasks are alive, to see that each one is deleted.
struct Tracker {
  // Atomic because copies are made and destroyed on pool threads as well as on the test's.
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
  // Counted after the local tracker, so any excess is a copy still held by a task or function.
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
  // Changing a and clearing fn after NewTask must not reach the task: "uidkx4" still holds "uid"
  // and 4, the size of u"args".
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
  base::AsTask* task = base::AsTaskFactory::NewTask(fn, std::string(), std::string(), std::string(),
                                                    std::u16string());
  fn = nullptr;
  // The exception leaves ThreadProc, and the count back at aliveBefore shows the task was freed
  // during the unwinding.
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

// Run in a fresh process, so the pool has no thread yet. Prints what went wrong, if anything.
[[noreturn]] void QueueWhileNoThreadCanStart() {
  auto check = []() -> std::string {
    if (std::string failure = threadlimit::LimitThreads(0); !failure.empty()) return failure;
    std::atomic<int> runs{0};
    int refusals = 0;
    Tracker tracker;
    const int aliveBefore = Tracker::alive;
    Task4 count = [&runs, tracker](std::string, std::string, std::string, std::u16string) {
      ++runs;
    };
    auto task = [&count] {
      return base::AsTaskFactory::NewTask(count, std::string(), std::string(), std::string(),
                                          std::u16string());
    };
    if (base::AsTask::Queue(task(), [&refusals] { ++refusals; })) return "queued, not refused";
    if (base::AsTask::Queue(task())) return "queued without a refusal function";
    if (refusals != 1 || runs != 0) return "the refused task ran, or its refusal did not";
    // Plus one for the tracker copy still held by count; both refused tasks, with their copies,
    // must be gone.
    if (Tracker::alive != aliveBefore + 1) return "a refused task was not deleted";
    threadlimit::LiftThreadLimit();
    if (!base::AsTask::Queue(task())) return "refused after the limit was lifted";
    for (int i = 0; i < 2000 && runs < 1; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return runs == 1 ? "" : "the task queued after the limit was lifted did not run";
  };
  const std::string failure = check();
  std::fprintf(stderr, "%s", failure.c_str());
  // _Exit ends the child without destructors or atexit handlers; its exit code and whether stderr
  // stayed empty are what the death test checks.
  std::_Exit(failure.empty() ? 0 : 1);
}

TEST(AsTask, TaskThatNoThreadCanRunIsDeletedAndItsRefusalRuns) {
  // The threadsafe style runs the test in a freshly started copy of the binary, giving the new
  // process the check needs; "^$" demands that nothing was printed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(QueueWhileNoThreadCanStart(), testing::ExitedWithCode(0), "^$");
}

}  // namespace
