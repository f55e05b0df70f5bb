#pragma once
// A pool of threads for work items that may block for a long time (plugin calls).
//
// A few resident workers take items first. After an item they watch the queue for a short
// while before they sleep, yielding the processor meanwhile, so a steady stream of items seldom
// waits for a thread to wake up and the thread an item woke is not held off.
// Further workers start only for work that waits: when the oldest queued item has waited a
// short while (`startAfterWait`) with every worker busy, a starter thread counts the workers
// held up (running one item for that long or longer) and starts enough to keep as many
// workers free-running as there are processors, or as many as are held up, whichever is more.
// A burst of quick items thus runs on a few threads, while items that block get threads fast
// (their number doubles each look) up to the cap (512). Extra workers end after an idle spell;
// after a shorter one the starter has the allocator give back the memory the work freed.
// Beyond the cap, items wait in order for the next free worker, so no caller can make the
// process start threads without limit. Posting only pushes onto the queue: the poster never
// waits for a thread to start.
//
// Items may name a lane (the plugin they call). One lane holds at most the cap less a reserve
// (`laneReserve`) of the workers, counting its items that wait in the queue; its further items
// wait in order in the lane until one of its own ends. So a lane whose items all block leaves
// the reserve to the others, and an item of another lane still gets a thread.
//
// A thread that reads work from elsewhere (a channel's reader) may offer to run the next item it
// posts itself (RunNextPostHere): when the pool is idle (nothing queued, no worker running an
// item) and the item's lane has room, the item runs at once on that thread, inside Post, counted
// in its lane. Work that comes in floods keeps going to the workers. That saves a quick item
// the hand-over to a worker; the caller must cope with the item blocking (see
// channel/page_channel.h).
//
// An item that gets no thread waits in the queue for the next free worker. Only when no worker
// exists and none can be started is it handed back through its `refused` function, after an
// ERROR line in the log.
//
// Thread-safety: every member may be called from any thread, also from inside a work item.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace platform {

using WorkFunction = void (*)(void* context);

struct WorkItem {
  WorkFunction run = nullptr;
  // Called in place of run when the item gets no thread; may be empty (the item is dropped).
  WorkFunction refused = nullptr;
  void* context = nullptr;
  // Items of one lane share a part of the cap; 0 is no lane (no share).
  uint64_t lane = 0;
};

struct WorkPoolOptions {
  int residentWorkers = 2;
  // How long a resident worker watches the queue after an item before it sleeps: longer than a
  // page's round trip through the bridge takes between an answer and its next request, so a
  // page that asks again at once finds a worker awake.
  std::chrono::microseconds watchBeforeSleep{150};
  // How long an extra worker waits for another item before it ends.
  std::chrono::milliseconds extraWorkerIdleLife{5000};
  // The most worker threads alive at one time, resident ones included.
  size_t maxWorkers = 512;
  // How long the oldest queued item waits with every worker busy before further workers start,
  // and how long an item runs before its worker counts as held up. Quick items end well within
  // it (an echo call takes microseconds); a look costs the starter one wake-up.
  std::chrono::microseconds startAfterWait{2000};
  // Workers kept running quick items when the queue waits; 0: one per processor it may use.
  size_t quickWorkers = 0;
  // Workers no single lane may hold: left for the items of other lanes.
  size_t laneReserve = 32;
  // After work, how long the pool stays idle before the allocator gives back what it freed.
  std::chrono::milliseconds trimAfterIdle{5000};
};

struct WorkPoolCounts {
  size_t workers = 0;       // worker threads alive
  size_t peakWorkers = 0;   // most worker threads alive at one time
  size_t queued = 0;        // items waiting for a worker
  size_t failedStarts = 0;  // thread starts the system refused
  size_t running = 0;       // items the workers are running
};

class WorkPool {
 public:
  // Starts the resident workers and the starter thread (as many as the system allows).
  explicit WorkPool(const WorkPoolOptions& options = {});
  // Lets the queued items run, then waits for every thread of the pool to end; items that
  // no thread is left to run are handed back. Must not run inside one of the pool's items.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues the item. Returns false when it was handed back at once (its `refused` has run on
  // this thread), because the pool has no thread and none could be started. After
  // RunNextPostHere on this thread, the item may instead have run here.
  bool Post(const WorkItem& item);

  WorkPoolCounts Counts() const;

 private:
  using Lock = std::unique_lock<std::mutex>;

  static void* ResidentWorkerMain(void* pool);
  static void* ExtraWorkerMain(void* pool);
  static void* StarterMain(void* pool);

  struct Queued {
    WorkItem item;
    std::chrono::steady_clock::time_point postedAt;
  };
  struct Lane {
    size_t held = 0;             // items of the lane queued or running
    std::deque<WorkItem> later;  // items beyond its share, in order
  };
  using BusySince = std::list<std::chrono::steady_clock::time_point>;

  void RunWorker(bool resident);
  void RunStarter();
  // Queues the item and sees that a worker will take it; `byWorker`: a worker about to look.
  bool EnqueueLocked(Lock& lock, const WorkItem& item, bool byWorker);
  // Runs the item on the posting thread when nothing is queued and its lane has room.
  bool RunHere(Lock& lock, const WorkItem& item);
  // An item of `lane` ended: the lane's next item, if any, joins the queue (`byWorker`: the
  // caller is a worker about to look at it).
  void LaneItemEndedLocked(Lock& lock, uint64_t lane, bool byWorker = true);
  // Workers the starter should start now; else sets `nextLook` (max: wait for a post).
  size_t StartsWantedLocked(std::chrono::steady_clock::time_point now,
                            std::chrono::steady_clock::time_point* nextLook);
  size_t LaneShare() const;
  // No item queued or running.
  bool IdleLocked() const;
  // Sleeps until woken; false when an extra worker's idle spell ran out.
  bool SleepForWork(Lock& lock, bool resident);
  void WatchQueue() const;
  bool StartStarterLocked();
  // Hands back every queued item when no worker exists or is coming; unlocks while doing so.
  void HandBackIfNoWorkerLocked(Lock& lock, int error);

  const WorkPoolOptions options_;
  mutable std::mutex lock_;
  std::condition_variable workPosted_;   // sleeping workers
  std::condition_variable startWanted_;  // the starter
  std::condition_variable threadEnded_;  // the destructor
  std::deque<Queued> queue_;
  std::unordered_map<uint64_t, Lane> lanes_;
  // When each worker's running item began; the epoch while it has none.
  BusySince busySince_;
  size_t quickWorkers_;
  std::atomic<size_t> queued_{0};  // queue_.size(), for workers watching without the lock
  std::atomic<bool> stopping_{false};

  // Guarded by lock_.
  size_t workers_ = 0;
  size_t peakWorkers_ = 0;
  size_t watching_ = 0;  // idle workers that will look at the queue before they sleep
  size_t sleeping_ = 0;
  size_t running_ = 0;   // items the workers are running
  size_t waking_ = 0;    // sleepers woken for an item that have not yet looked
  size_t starting_ = 0;  // workers asked for that are not running yet
  size_t failedStarts_ = 0;
  bool starterRunning_ = false;
  bool starterAwaitsPost_ = false;
  bool ranSinceTrim_ = false;   // an item ran since the allocator last gave memory back  // the
                                // starter sleeps until a post finds every worker busy
  bool startsFailing_ = false;  // logged once per run of failures
};

// The process-wide pool, started on first use and never destroyed: items may still be running
// while the process exits.
WorkPool& SharedWorkPool();

// The next item this thread posts to any pool may run on this thread (see WorkPool::Post), as
// long as the returned scope lives; once an item was posted, the offer is spent.
class RunNextPostHere {
 public:
  RunNextPostHere();
  ~RunNextPostHere();
  RunNextPostHere(const RunNextPostHere&) = delete;
  RunNextPostHere& operator=(const RunNextPostHere&) = delete;
  // Whether the item posted in the scope ran here.
  bool Ran() const;
};

// Queues `run(context)` on the process-wide pool; see WorkPool::Post.
bool QueueWorkItem(WorkFunction run, void* context, WorkFunction refused = nullptr,
                   uint64_t lane = 0);

}  // namespace platform
