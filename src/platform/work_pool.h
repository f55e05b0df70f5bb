#pragma once
// A pool of threads for work items that may block for a long time (plugin calls).
//
// A few resident workers take items first. After an item they watch the queue for a short
// while before they sleep, yielding the processor meanwhile, so a steady stream of items seldom
// waits for a thread to wake up and the thread an item woke is not held off.
// When every worker is busy, a starter thread starts further workers at once, so an item that
// blocks for seconds never holds up the ones queued after it; such extra workers end after an
// idle spell. The workers stop at a cap (512): beyond it, items wait in order for the next free
// worker, so no caller can make the process start threads without limit. Posting only pushes
// onto the queue: the poster never waits for a thread to start.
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
#include <deque>
#include <mutex>
#include <vector>

namespace platform {

using WorkFunction = void (*)(void* context);

struct WorkItem {
  WorkFunction run = nullptr;
  // Called in place of run when the item gets no thread; may be empty (the item is dropped).
  WorkFunction refused = nullptr;
  void* context = nullptr;
};

struct WorkPoolOptions {
  int residentWorkers = 2;
  // How long a resident worker watches the queue after an item before it sleeps.
  std::chrono::microseconds watchBeforeSleep{50};
  // How long an extra worker waits for another item before it ends.
  std::chrono::milliseconds extraWorkerIdleLife{5000};
  // The most worker threads alive at one time, resident ones included.
  size_t maxWorkers = 512;
};

struct WorkPoolCounts {
  size_t workers = 0;       // worker threads alive
  size_t peakWorkers = 0;   // most worker threads alive at one time
  size_t queued = 0;        // items waiting for a worker
  size_t failedStarts = 0;  // thread starts the system refused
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
  // this thread), because the pool has no thread and none could be started.
  bool Post(const WorkItem& item);

  WorkPoolCounts Counts() const;

 private:
  using Lock = std::unique_lock<std::mutex>;

  static void* ResidentWorkerMain(void* pool);
  static void* ExtraWorkerMain(void* pool);
  static void* StarterMain(void* pool);

  void RunWorker(bool resident);
  void RunStarter();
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
  std::deque<WorkItem> queue_;
  std::atomic<size_t> queued_{0};  // queue_.size(), for workers watching without the lock
  std::atomic<bool> stopping_{false};

  // Guarded by lock_.
  size_t workers_ = 0;
  size_t peakWorkers_ = 0;
  size_t watching_ = 0;  // idle workers that will look at the queue before they sleep
  size_t sleeping_ = 0;
  size_t waking_ = 0;        // sleepers woken for an item that have not yet looked
  size_t starting_ = 0;      // workers asked for that are not running yet
  size_t startsWanted_ = 0;  // of those, the ones the starter has not begun to start
  size_t failedStarts_ = 0;
  bool starterRunning_ = false;
  bool startsFailing_ = false;  // logged once per run of failures
};

// The process-wide pool, started on first use and never destroyed: items may still be running
// while the process exits.
WorkPool& SharedWorkPool();

// Queues `run(context)` on the process-wide pool; see WorkPool::Post.
bool QueueWorkItem(WorkFunction run, void* context, WorkFunction refused = nullptr);

}  // namespace platform
