#include "platform/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/logging.h"
#include "support/temp_folder.h"
#include "support/thread_limit.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using platform::WorkItem;
using platform::WorkPool;

// Items that count their runs and, while the gate is shut, block.
struct Gate {
  std::mutex lock;
  std::condition_variable opened;
  bool open = true;
  std::atomic<int> entered{0};
  std::atomic<int> runs{0};
  std::atomic<int> refusals{0};
  std::mutex threadsLock;
  std::set<std::thread::id> threads;

  static void Run(void* context) {
    auto* gate = static_cast<Gate*>(context);
    ++gate->entered;
    {
      std::unique_lock<std::mutex> guard(gate->lock);
      gate->opened.wait(guard, [gate] { return gate->open; });
    }
    {
      std::lock_guard<std::mutex> guard(gate->threadsLock);
      gate->threads.insert(std::this_thread::get_id());
    }
    ++gate->runs;
  }
  static void Refuse(void* context) { ++static_cast<Gate*>(context)->refusals; }

  WorkItem Item() { return {&Gate::Run, &Gate::Refuse, this}; }
  void Shut() {
    std::lock_guard<std::mutex> guard(lock);
    open = false;
  }
  void Open() {
    std::lock_guard<std::mutex> guard(lock);
    open = true;
    opened.notify_all();
  }
};

TEST(WorkPool, EveryItemRunsOnceOnAPoolThread) {
  Gate gate;
  WorkPool pool;
  constexpr int kItems = 2000;
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < kItems / 4; ++i) EXPECT_TRUE(pool.Post(gate.Item()));
    });
  }
  for (auto& p : posters) p.join();
  ASSERT_TRUE(WaitUntil([&] { return gate.runs == kItems; })) << gate.runs;
  EXPECT_EQ(gate.refusals, 0);
  EXPECT_EQ(gate.threads.count(std::this_thread::get_id()), 0u);
}

TEST(WorkPool, BlockedItemsDoNotHoldUpTheOnesAfterThem) {
  Gate blocked;
  Gate quick;
  WorkPool pool;
  blocked.Shut();
  constexpr int kBlocked = 40;
  for (int i = 0; i < kBlocked; ++i) pool.Post(blocked.Item());
  pool.Post(quick.Item());
  EXPECT_TRUE(WaitUntil([&] { return quick.runs == 1; })) << "a quick item waited for blocked ones";
  EXPECT_TRUE(WaitUntil([&] { return blocked.entered == kBlocked; }));
  EXPECT_GE(pool.Counts().peakWorkers, size_t{kBlocked + 1});
  blocked.Open();
  EXPECT_TRUE(WaitUntil([&] { return blocked.runs == kBlocked; }));
}

TEST(WorkPool, ItemPostedFromInsideAnItemRuns) {
  struct Chain {
    WorkPool* pool;
    std::atomic<int> left{50};
    static void Step(void* context) {
      auto* chain = static_cast<Chain*>(context);
      if (--chain->left > 0) chain->pool->Post({&Chain::Step, nullptr, chain});
    }
  };
  WorkPool pool;
  Chain chain{&pool};
  pool.Post({&Chain::Step, nullptr, &chain});
  EXPECT_TRUE(WaitUntil([&] { return chain.left == 0; }));
}

TEST(WorkPool, DestroyingThePoolLetsItemsInFlightAndQueuedFinish) {
  Gate gate;
  gate.Shut();
  auto pool = std::make_unique<WorkPool>(platform::WorkPoolOptions{1, 50us, 10ms});
  for (int i = 0; i < 30; ++i) pool->Post(gate.Item());
  ASSERT_TRUE(WaitUntil([&] { return gate.entered > 0; }));
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    gate.Open();
  });
  pool.reset();
  EXPECT_EQ(gate.runs, 30);
  EXPECT_EQ(gate.refusals, 0);
  opener.join();
}

TEST(WorkPool, ExtraWorkersEndAfterTheirIdleSpell) {
  Gate gate;
  gate.Shut();
  WorkPool pool(platform::WorkPoolOptions{2, 50us, 20ms});
  for (int i = 0; i < 10; ++i) pool.Post(gate.Item());
  ASSERT_TRUE(WaitUntil([&] { return gate.entered == 10; }));
  gate.Open();
  EXPECT_TRUE(WaitUntil([&] { return pool.Counts().workers == 2; })) << pool.Counts().workers;
}

platform::WorkPoolOptions CappedAt(size_t maxWorkers) {
  platform::WorkPoolOptions options;
  options.maxWorkers = maxWorkers;
  return options;
}

// At the cap, further items wait for a worker instead of starting threads, and each runs once
// a blocked one ends.
TEST(WorkPool, WorkersStopAtTheCapAndTheRestWait) {
  constexpr size_t kCap = 8;
  constexpr int kItems = 40;
  Gate gate;
  gate.Shut();
  WorkPool pool(CappedAt(kCap));
  for (int i = 0; i < kItems; ++i) EXPECT_TRUE(pool.Post(gate.Item()));
  EXPECT_TRUE(WaitUntil([&] { return gate.entered >= int{kCap}; })) << gate.entered;
  const auto atTheCap = pool.Counts();
  EXPECT_EQ(atTheCap.workers, kCap);
  EXPECT_EQ(atTheCap.queued, size_t{kItems} - kCap);
  EXPECT_EQ(gate.entered, int{kCap});
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return gate.runs == kItems; })) << gate.runs;
  EXPECT_EQ(gate.refusals, 0);
  EXPECT_EQ(pool.Counts().peakWorkers, kCap);
}

// Items beyond the cap run in the order they were posted.
TEST(WorkPool, ItemsBeyondTheCapRunInOrder) {
  struct Ordered {
    std::mutex lock;
    std::vector<int> order;
    static void Run(void* context) {
      auto* entry = static_cast<std::pair<Ordered*, int>*>(context);
      std::lock_guard<std::mutex> guard(entry->first->lock);
      entry->first->order.push_back(entry->second);
    }
  } ordered;
  std::vector<std::pair<Ordered*, int>> entries;
  for (int i = 0; i < 100; ++i) entries.emplace_back(&ordered, i);
  Gate gate;
  gate.Shut();
  WorkPool pool(CappedAt(1));
  pool.Post(gate.Item());
  ASSERT_TRUE(WaitUntil([&] { return gate.entered == 1; }));
  for (auto& entry : entries) pool.Post({&Ordered::Run, nullptr, &entry});
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(ordered.lock);
    return ordered.order.size() == entries.size();
  }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ordered.order[i], i);
  EXPECT_EQ(pool.Counts().peakWorkers, 1u);
}

// A lane whose items all block holds at most the cap less the reserve; an item of another lane
// still runs, and the blocked lane's items all run, in order, once they let go.
TEST(WorkPool, ALaneThatBlocksLeavesTheReserveToOtherLanes) {
  constexpr size_t kCap = 8;
  constexpr size_t kReserve = 2;
  constexpr int kBlocked = 20;
  platform::WorkPoolOptions options = CappedAt(kCap);
  options.laneReserve = kReserve;
  WorkPool pool(options);
  Gate blocked;
  blocked.Shut();
  for (int i = 0; i < kBlocked; ++i) {
    WorkItem item = blocked.Item();
    item.lane = 1;
    pool.Post(item);
  }
  Gate other;
  WorkItem item = other.Item();
  item.lane = 2;
  pool.Post(item);
  EXPECT_TRUE(WaitUntil([&] { return other.runs == 1; })) << "the other lane's item waited";
  EXPECT_TRUE(WaitUntil([&] { return blocked.entered == int{kCap - kReserve}; }));
  EXPECT_EQ(pool.Counts().queued, 0u) << "items beyond the lane's share wait in the lane";
  blocked.Open();
  EXPECT_TRUE(WaitUntil([&] { return blocked.runs == kBlocked; }));
  EXPECT_LE(pool.Counts().peakWorkers, kCap);
}

// Items that end at once run on the resident workers: no item waits long enough for another.
TEST(WorkPool, QuickItemsRunOnTheWorkersThereAre) {
  platform::WorkPoolOptions options;
  options.startAfterWait = std::chrono::seconds(30);
  WorkPool pool(options);
  Gate quick;
  constexpr int kItems = 10000;
  for (int i = 0; i < kItems; ++i) pool.Post(quick.Item());
  ASSERT_TRUE(WaitUntil([&] { return quick.runs == kItems; }));
  EXPECT_LE(pool.Counts().peakWorkers, size_t{2});
}

// The scenarios below change the process for good (a thread limit), so each runs in a process
// of its own and prints what went wrong, if anything.
[[noreturn]] void ExitWith(const std::string& failure) {
  std::fprintf(stderr, "%s", failure.c_str());
  std::fflush(stderr);
  std::_Exit(failure.empty() ? 0 : 1);
}

#define EXPECT_IN_OWN_PROCESS(scenario)                                    \
  do {                                                                     \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                        \
    EXPECT_EXIT(ExitWith(scenario()), ::testing::ExitedWithCode(0), "^$"); \
  } while (false)

std::string NoThreadAtAllScenario() {
  if (std::string failure = threadlimit::LimitThreads(0); !failure.empty()) return failure;
  TempFolder folder("orv-pool");  // made after the limit, which may change the user
  platform::logging::Initialize({folder / "pool.log", folder / "debug.log"});
  Gate gate;
  WorkPool pool;
  if (pool.Counts().workers != 0) return "a worker started under the limit";
  if (pool.Post(gate.Item())) return "the item was taken although no thread can run it";
  if (gate.refusals != 1 || gate.runs != 0) return "the item was not handed back";
  if (folder.Read("pool.log").find(":ERROR:") == std::string::npos ||
      folder.Read("pool.log").find("no thread could be started") == std::string::npos) {
    return "no ERROR line: " + folder.Read("pool.log");
  }
  threadlimit::LiftThreadLimit();
  if (!pool.Post(gate.Item())) return "refused after the limit was lifted";
  if (!WaitUntil([&] { return gate.runs == 1; })) return "no thread after the limit was lifted";
  platform::logging::CloseLogFile();
  return {};
}

TEST(WorkPool, ItemIsHandedBackWithAnErrorLineWhenNoThreadCanStart) {
  EXPECT_IN_OWN_PROCESS(NoThreadAtAllScenario);
}

std::string BusyWorkersOnlyScenario() {
  Gate gate;
  WorkPool pool(platform::WorkPoolOptions{2, 50us, 5000ms});
  if (!WaitUntil([&] { return pool.Counts().workers == 2; })) return "resident workers missing";
  if (std::string failure = threadlimit::LimitThreads(0); !failure.empty()) return failure;
  gate.Shut();
  constexpr int kItems = 20;
  // Both workers are held first, so every later item finds them busy (not merely not yet
  // woken) and the pool must try to start a thread for it.
  for (int i = 0; i < 2; ++i) {
    if (!pool.Post(gate.Item())) return "an item was refused while workers exist";
  }
  if (!WaitUntil([&] { return gate.entered == 2; })) return "the workers took nothing";
  for (int i = 2; i < kItems; ++i) {
    if (!pool.Post(gate.Item())) return "an item was refused while workers exist";
  }
  // Threads are started by a thread of the pool's own: its try is waited for.
  if (!WaitUntil([&] { return pool.Counts().failedStarts > 0; })) return "no thread was tried";
  gate.Open();
  if (!WaitUntil([&] { return gate.runs == kItems; })) return "items were lost";
  const auto counts = pool.Counts();
  if (gate.refusals != 0) return "an item was refused";
  if (counts.peakWorkers != 2 || counts.failedStarts == 0) return "threads started under the limit";
  return {};
}

TEST(WorkPool, ItemsWaitForABusyWorkerWhenNoFurtherThreadCanStart) {
  EXPECT_IN_OWN_PROCESS(BusyWorkersOnlyScenario);
}

}  // namespace

// An offered item runs on the poster's thread only while the pool is idle and its lane has room;
// otherwise, and for a second post under the same offer, it is queued as any other.
TEST(WorkPool, AnOfferedItemRunsOnThePosterOnlyWhenThePoolIsIdleAndItsLaneHasRoom) {
  constexpr size_t kCap = 4;
  constexpr size_t kReserve = 2;
  platform::WorkPoolOptions options = CappedAt(kCap);
  options.residentWorkers = 1;
  options.laneReserve = kReserve;
  WorkPool pool(options);
  const std::thread::id poster = std::this_thread::get_id();
  auto ranHere = [&](Gate& gate) {
    std::lock_guard<std::mutex> guard(gate.threadsLock);
    return gate.threads.count(poster) == 1;
  };
  struct Case {
    const char* name;
    uint64_t lane;
    bool queueBusy;   // an item waits in the queue when the offered one is posted
    bool laneFull;    // the lane holds its whole share
    bool workerBusy;  // a worker runs an item
    bool runsHere;
  };
  const Case cases[] = {
      {"idle", 0, false, false, false, true},
      {"idle, a lane with room", 7, false, false, false, true},
      {"an item waits", 0, true, false, false, false},
      {"its lane is full", 7, false, true, false, false},
      {"a worker runs an item", 0, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gate blockers;
    blockers.Shut();
    int blocking = 0;
    if (c.laneFull) {
      for (size_t i = 0; i < kCap - kReserve; ++i, ++blocking) {
        WorkItem item = blockers.Item();
        item.lane = c.lane;
        pool.Post(item);
      }
      ASSERT_TRUE(WaitUntil([&] { return blockers.entered == blocking; }));
    }
    if (c.workerBusy) {
      pool.Post(blockers.Item());
      ++blocking;
      ASSERT_TRUE(WaitUntil([&] { return blockers.entered == blocking; }));
    }
    if (c.queueBusy) {
      // Every worker the cap allows is held, and one more item waits behind them.
      for (size_t i = 0; i <= kCap; ++i, ++blocking) pool.Post(blockers.Item());
      ASSERT_TRUE(WaitUntil([&] { return pool.Counts().queued == 1; }));
    }
    Gate offered;
    WorkItem item = offered.Item();
    item.lane = c.lane;
    Gate second;
    {
      platform::RunNextPostHere here;
      pool.Post(item);
      EXPECT_EQ(here.Ran(), c.runsHere);
      if (c.runsHere) {
        EXPECT_EQ(offered.runs, 1) << "it ran before Post returned";
      }
      // The offer is spent: the next item goes to the pool.
      pool.Post(second.Item());
      EXPECT_FALSE(here.Ran() && !c.runsHere);
    }
    blockers.Open();
    EXPECT_TRUE(WaitUntil(
        [&] { return offered.runs == 1 && second.runs == 1 && blockers.runs == blocking; }));
    EXPECT_EQ(ranHere(offered), c.runsHere);
    EXPECT_FALSE(ranHere(second));
    EXPECT_TRUE(WaitUntil([&] { return pool.Counts().queued == 0 && pool.Counts().running == 0; }));
  }
}

// When an item that ran on its poster ends, the next item its lane held back is queued for the
// workers: no worker is about to look for it, so one is asked for as for any post.
TEST(WorkPool, ALaneItemHeldBackBehindOneRunOnThePosterStillGetsAWorker) {
  constexpr size_t kCap = 4;
  constexpr size_t kReserve = 2;  // the lane may hold 2
  platform::WorkPoolOptions options = CappedAt(kCap);
  options.residentWorkers = 1;
  options.laneReserve = kReserve;
  WorkPool pool(options);
  Gate here, onWorker, heldBack;
  here.Shut();
  onWorker.Shut();
  auto inLane = [](Gate& gate) {
    WorkItem item = gate.Item();
    item.lane = 7;
    return item;
  };
  std::thread poster([&] {
    platform::RunNextPostHere offer;
    pool.Post(inLane(here));
  });
  ASSERT_TRUE(WaitUntil([&] { return here.entered == 1; }));
  pool.Post(inLane(onWorker));
  ASSERT_TRUE(WaitUntil([&] { return onWorker.entered == 1; }));
  pool.Post(inLane(heldBack));  // beyond the lane's share: it waits in the lane
  EXPECT_EQ(pool.Counts().queued, 0u);
  here.Open();
  poster.join();
  EXPECT_TRUE(WaitUntil([&] { return heldBack.runs == 1; }))
      << "the held-back item waited although workers were free to start";
  onWorker.Open();
  EXPECT_TRUE(WaitUntil([&] { return onWorker.runs == 1; }));
}
