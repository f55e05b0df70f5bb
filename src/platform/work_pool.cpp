/*
 * Posters push items onto one shared queue under lock_. Resident workers take them, then watch the
 * lock-free queued_ count before they sleep on workPosted_. A single starter thread, woken through
 * startWanted_, decides from the counters and the busySince_ timestamps when extra workers start.
 * watching_, waking_ and starting_ count workers already on their way to the queue, so a post
 * wakes or asks for a thread only when the queue outgrows them. A lane's queued and running items
 * are capped; the rest park in order and are released one per ended item of that lane.
 */
#include "platform/work_pool.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/logging.h"
#include "platform/thread_start.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

void NameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Runs with lock_ released by its caller, so a refused function that posts again cannot deadlock
// on the non-recursive mutex; items without refused are dropped, and one refused function throwing
// is logged while the rest still run.
void HandBack(const std::vector<WorkItem>& items, int error) {
  LOG(ERROR) << "【WorkPool】 no thread could be started (" << std::strerror(error) << "); "
             << items.size() << " queued work item(s) handed back.";
  for (const WorkItem& item : items) {
    if (item.refused == nullptr) continue;
    try {
      item.refused(item.context);
    } catch (...) {
      LOG(ERROR) << "【WorkPool】 a refused work item threw.";
    }
  }
}

// Catches everything, so a throwing item ends neither its worker thread nor, when run inline from
// Post, the posting thread; the exception is only logged.
void RunItem(const WorkItem& item) {
  try {
    item.run(item.context);
  } catch (...) {
    LOG(ERROR) << "【WorkPool】 a work item threw; the worker goes on.";
  }
}

// RunNextPostHere's offer on this thread, and whether an item took it.
thread_local bool t_runHereOffered = false;
// Both flags are thread_local, so an offer made on one thread never lets another thread's post run
// inline.
thread_local bool t_ranHere = false;

// Example: quickWorkers 0 where the affinity allows 8 processors gives 8; quickWorkers 1 with
// residentWorkers 2 gives 2, since the floor is the resident count, and at least 1 even when
// residentWorkers is 0 or negative.
size_t QuickWorkersFor(const WorkPoolOptions& options) {
  size_t quick = options.quickWorkers;
  if (quick == 0) quick = UsableProcessors();
  return std::max(quick, static_cast<size_t>(std::max(options.residentWorkers, 1)));
}

}  // namespace

// Holds lock_ throughout, so every thread started here blocks in RunWorker or RunStarter until the
// constructor has finished its counting; residents are capped at maxWorkers and a negative count
// starts none.
WorkPool::WorkPool(const WorkPoolOptions& options)
    : options_(options), quickWorkers_(QuickWorkersFor(options)) {
  Lock lock(lock_);
  StartStarterLocked();
  const size_t residents =
      std::min(static_cast<size_t>(std::max(options_.residentWorkers, 0)), options_.maxWorkers);
  for (size_t i = 0; i < residents; ++i) {
    // Raised before the start because the new thread lowers it in RunWorker; a refused start takes
    // it back and counts as failed.
    ++starting_;
    if (StartDetachedThread(&WorkPool::ResidentWorkerMain, this) != 0) {
      --starting_;
      ++failedStarts_;
    }
  }
}

// Workers take queued items before they look at stopping_, so the queue drains before they leave;
// whatever remains once no thread is left is handed back.
WorkPool::~WorkPool() {
  Lock lock(lock_);
  stopping_.store(true);
  workPosted_.notify_all();
  startWanted_.notify_all();
  threadEnded_.wait(lock, [this] { return workers_ == 0 && starting_ == 0 && !starterRunning_; });
  HandBackIfNoWorkerLocked(lock, EAGAIN);
}

// Example: 512 workers with a reserve of 32 lets each lane hold 480; a reserve at or above
// maxWorkers still leaves each lane 1, so lane items always get room eventually.
size_t WorkPool::LaneShare() const {
  return options_.maxWorkers > options_.laneReserve ? options_.maxWorkers - options_.laneReserve
                                                    : 1;
}

// The offer is spent even when RunHere declines, so only the first post in a scope can run inline.
// A lane item counts in held as soon as it is queued; once a lane has parked items, later ones
// park behind them, which keeps the lane's order.
bool WorkPool::Post(const WorkItem& item) {
  Lock lock(lock_);
  if (t_runHereOffered) {
    t_runHereOffered = false;
    if (RunHere(lock, item)) return true;
  }
  if (item.lane != 0) {
    Lane& lane = lanes_[item.lane];
    if (!lane.later.empty() || lane.held >= LaneShare()) {
      lane.later.push_back(item);
      return true;
    }
    ++lane.held;
  }
  return EnqueueLocked(lock, item, false);
}

// Returns false only when no thread exists or is starting, so the hand-back has just run the
// item's refused. byWorker skips every wake-up, since the calling worker loops straight back to
// the queue. Example: with one worker watching and none waking or starting, a second queued item
// (size 2 > 1) wakes a sleeper if there is one; otherwise it is left to the starter.
bool WorkPool::EnqueueLocked(Lock& lock, const WorkItem& item, bool byWorker) {
  queue_.push_back({item, Clock::now()});
  // Release pairs with the acquire load in WatchQueue, which reads this count without lock_.
  queued_.store(queue_.size(), std::memory_order_release);
  if (byWorker || queue_.size() <= watching_ + waking_ + starting_) return true;
  if (sleeping_ > waking_) {
    ++waking_;
    workPosted_.notify_one();
    return true;
  }
  // Every worker is busy: the starter looks again once the item has waited.
  if (starterRunning_) {
    // Notified only while the starter sleeps waiting for a post; a starter waiting for a timed
    // look is left alone, since that look comes anyway.
    if (starterAwaitsPost_) {
      starterAwaitsPost_ = false;
      startWanted_.notify_one();
    }
    return true;
  }
  // The starter is only missing when the system refused it before; this is the one place a
  // poster waits for a thread start, since nothing else could ever run the item.
  if (StartStarterLocked()) return true;
  const bool waits = workers_ + starting_ > 0;
  HandBackIfNoWorkerLocked(lock, EAGAIN);
  return waits;
}

// Runs only when nothing is queued, no worker is inside an item and the pool is not stopping. The
// lane's slot is held for the run so that concurrent posts to the lane park; lock_ is released so
// the item may post in turn.
bool WorkPool::RunHere(Lock& lock, const WorkItem& item) {
  if (!queue_.empty() || running_ > 0 || stopping_.load()) return false;
  if (item.lane != 0) {
    Lane& lane = lanes_[item.lane];
    if (!lane.later.empty() || lane.held >= LaneShare()) return false;
    ++lane.held;
  }
  ranSinceTrim_ = true;
  t_ranHere = true;
  lock.unlock();
  RunItem(item);
  lock.lock();
  // No worker is about to look at the queue for the lane's next item: it is posted anew.
  if (item.lane != 0) LaneItemEndedLocked(lock, item.lane, false);
  return true;
}

// An unknown lane is ignored. The freed slot passes straight to the lane's oldest parked item, so
// held stays the same and order is kept; a lane left with nothing held or parked is erased, so
// lanes_ does not grow with every lane id used.
void WorkPool::LaneItemEndedLocked(Lock& lock, uint64_t laneId, bool byWorker) {
  const auto found = lanes_.find(laneId);
  if (found == lanes_.end()) return;
  Lane& lane = found->second;
  --lane.held;
  if (!lane.later.empty()) {
    const WorkItem next = lane.later.front();
    lane.later.pop_front();
    ++lane.held;
    EnqueueLocked(lock, next, byWorker);
  } else if (lane.held == 0) {
    lanes_.erase(found);
  }
}

WorkPoolCounts WorkPool::Counts() const {
  Lock lock(lock_);
  return {workers_, peakWorkers_, queue_.size(), failedStarts_, running_};
}

void* WorkPool::ResidentWorkerMain(void* pool) {
  NameThisThread("orv-pool");
  static_cast<WorkPool*>(pool)->RunWorker(true);
  return nullptr;
}

void* WorkPool::ExtraWorkerMain(void* pool) {
  NameThisThread("orv-pool-extra");
  static_cast<WorkPool*>(pool)->RunWorker(false);
  return nullptr;
}

void* WorkPool::StarterMain(void* pool) {
  NameThisThread("orv-pool-start");
  static_cast<WorkPool*>(pool)->RunStarter();
  return nullptr;
}

// Each worker owns one busySince_ entry for its whole life: the epoch while idle, or the start of
// its current item, which the starter reads to count held-up workers. The queue is checked before
// stopping_, so a stopping pool still drains.
void WorkPool::RunWorker(bool resident) {
  Lock lock(lock_);
  // The thread was counted in starting_ by whoever started it.
  --starting_;
  peakWorkers_ = std::max(peakWorkers_, ++workers_);
  const BusySince::iterator busySince = busySince_.emplace(busySince_.end());
  for (;;) {
    if (!queue_.empty()) {
      const WorkItem item = queue_.front().item;
      queue_.pop_front();
      queued_.store(queue_.size(), std::memory_order_relaxed);
      *busySince = Clock::now();
      ranSinceTrim_ = true;
      ++running_;
      lock.unlock();
      RunItem(item);
      lock.lock();
      --running_;
      *busySince = {};
      if (item.lane != 0) LaneItemEndedLocked(lock, item.lane);
      continue;
    }
    if (stopping_.load()) break;
    // Counted in watching_ while it watches without lock_, so a post neither wakes a sleeper nor
    // starts a thread for an item this worker will take.
    if (resident) {
      ++watching_;
      lock.unlock();
      WatchQueue();
      lock.lock();
      --watching_;
      if (!queue_.empty() || stopping_.load()) continue;
    }
    if (!SleepForWork(lock, resident)) break;
  }
  busySince_.erase(busySince);
  --workers_;
  threadEnded_.notify_all();
}

// Residents wait with no time limit and never end here. An extra worker ends only when its idle
// life ran out, no wake-up call is pending and the queue is still empty. Example: a timed-out
// extra worker that finds waking_ at 1 answers that call and stays.
bool WorkPool::SleepForWork(Lock& lock, bool resident) {
  ++sleeping_;
  bool timedOut = false;
  if (resident) {
    workPosted_.wait(lock);
  } else {
    timedOut = workPosted_.wait_for(lock, options_.extraWorkerIdleLife) == std::cv_status::timeout;
  }
  --sleeping_;
  // Any sleeper that wakes answers a pending wake-up call; which one does not matter.
  if (waking_ > 0) {
    --waking_;
    return true;
  }
  return !(timedOut && queue_.empty());
}

// Yields while it watches: the thread this worker's item has just woken (the main loop taking
// an answer) is often queued behind it on this CPU, and a busy spin would hold it off for the
// whole watch.
void WorkPool::WatchQueue() const {
  // Reads only atomics, so it runs without lock_; it returns at the first queued item, on stop, or
  // at the deadline, after at least one yield.
  const auto deadline = Clock::now() + options_.watchBeforeSleep;
  for (;;) {
    if (queued_.load(std::memory_order_acquire) != 0 || stopping_.load()) return;
    sched_yield();
    if (Clock::now() >= deadline) return;
  }
}

// Busy here means a busySince_ entry other than the epoch, as RunWorker sets it around each item.
bool WorkPool::IdleLocked() const {
  if (!queue_.empty() || stopping_.load()) return false;
  for (const Clock::time_point since : busySince_) {
    if (since != Clock::time_point{}) return false;
  }
  return true;
}

// Sleepers are woken before any start, one per uncovered item, with another look after
// startAfterWait. Nothing starts at the cap, while a failing start is still pending, or before the
// oldest item has waited startAfterWait. Example: quickWorkers_ 4, four workers held up and 10
// queued gives wanted 4 and running 0, so 4 start; next look 8 are held up and up to 8 start,
// limited by uncovered items and the cap.
size_t WorkPool::StartsWantedLocked(Clock::time_point now, Clock::time_point* nextLook) {
  *nextLook = Clock::time_point::max();
  const size_t coming = watching_ + waking_ + starting_;
  if (queue_.size() <= coming) return 0;
  const size_t uncovered = queue_.size() - coming;
  if (sleeping_ > waking_) {
    const size_t wakes = std::min(uncovered, sleeping_ - waking_);
    waking_ += wakes;
    for (size_t i = 0; i < wakes; ++i) workPosted_.notify_one();
    *nextLook = now + options_.startAfterWait;
    return 0;
  }
  if (workers_ + starting_ >= options_.maxWorkers) return 0;  // a free worker takes it
  // While starts fail, one attempt per post is enough; the item waits for a busy worker.
  if (startsFailing_ && starting_ > 0) return 0;
  const Clock::time_point waitsFrom = queue_.front().postedAt;
  if (now - waitsFrom < options_.startAfterWait) {
    *nextLook = waitsFrom + options_.startAfterWait;
    return 0;
  }
  size_t heldUp = 0;
  for (const Clock::time_point since : busySince_) {
    if (since != Clock::time_point{} && now - since >= options_.startAfterWait) ++heldUp;
  }
  // As many free-running workers as processors for quick items, and as many as are held up
  // for blocking ones, so that their number doubles each look.
  const size_t wanted = std::max(quickWorkers_, heldUp);
  // Held-up workers do not count as running, starting ones do, since they will take items soon.
  const size_t running = workers_ - heldUp + starting_;
  size_t starts = wanted > running ? wanted - running : 0;
  starts = std::min({starts, uncovered, options_.maxWorkers - workers_ - starting_});
  if (startsFailing_) starts = std::min<size_t>(starts, 1);
  if (starts == 0) *nextLook = now + options_.startAfterWait;
  return starts;
}

// With nothing to look at, it waits for a post: at most trimAfterIdle if an item ran since the
// last trim, and then, with the pool idle, calls malloc_trim outside lock_. Starts are made one at
// a time with lock_ released, so posts go on meanwhile.
void WorkPool::RunStarter() {
  Lock lock(lock_);
  while (!stopping_.load()) {
    Clock::time_point nextLook;
    const size_t starts = StartsWantedLocked(Clock::now(), &nextLook);
    if (starts == 0) {
      if (nextLook == Clock::time_point::max()) {
        starterAwaitsPost_ = true;
        const bool idleSpell =
            ranSinceTrim_ &&
            startWanted_.wait_for(lock, options_.trimAfterIdle) == std::cv_status::timeout;
        if (!ranSinceTrim_) startWanted_.wait(lock);
        starterAwaitsPost_ = false;
        if (idleSpell && IdleLocked()) {
          // Gives back what the work freed, once per idle spell, on no caller's time.
          ranSinceTrim_ = false;
          lock.unlock();
          malloc_trim(0);
          lock.lock();
        }
      } else {
        startWanted_.wait_until(lock, nextLook);
      }
      continue;
    }
    starting_ += starts;
    for (size_t started = 0; started < starts; ++started) {
      lock.unlock();
      const int error =
          stopping_.load() ? ECANCELED : StartDetachedThread(&WorkPool::ExtraWorkerMain, this);
      lock.lock();
      if (error == 0) {
        startsFailing_ = false;
        continue;
      }
      // Example: starts 4 and the third start fails (started 2): starting_ drops by 2, and the two
      // workers already started lower it themselves.
      starting_ -= starts - started;
      if (error == ECANCELED) break;
      ++failedStarts_;
      if (!startsFailing_) {
        startsFailing_ = true;
        lock.unlock();
        LOG(WARNING) << "【WorkPool】 no further thread could be started (" << std::strerror(error)
                     << "); work waits for a busy worker.";
        lock.lock();
      }
      // A failure with no worker alive or coming would leave the queue to no one, so its items are
      // handed back now.
      HandBackIfNoWorkerLocked(lock, error);
      // Tried again when the next post finds every worker busy.
      if (!stopping_.load()) {
        starterAwaitsPost_ = true;
        startWanted_.wait(lock);
        starterAwaitsPost_ = false;
      }
      break;
    }
  }
  starterRunning_ = false;
  threadEnded_.notify_all();
}

// starterRunning_ is set only on success; EnqueueLocked tries the start again when it finds it
// unset.
bool WorkPool::StartStarterLocked() {
  if (StartDetachedThread(&WorkPool::StarterMain, this) != 0) {
    ++failedStarts_;
    return false;
  }
  starterRunning_ = true;
  return true;
}

// Lane-parked items are handed back too and lanes_ is cleared, so no held count outlives its
// items; queued_ is zeroed for watching workers.
void WorkPool::HandBackIfNoWorkerLocked(Lock& lock, int error) {
  if (workers_ + starting_ > 0 || queue_.empty()) return;
  std::vector<WorkItem> items;
  for (const Queued& queued : queue_) items.push_back(queued.item);
  for (auto& [id, lane] : lanes_) items.insert(items.end(), lane.later.begin(), lane.later.end());
  queue_.clear();
  lanes_.clear();
  queued_.store(0, std::memory_order_relaxed);
  lock.unlock();
  HandBack(items, error);
  lock.lock();
}

// Allocated once and never deleted, so the destructor, which waits for every pool thread, never
// runs at exit; construction of the local static happens once even with concurrent first calls.
WorkPool& SharedWorkPool() {
  static auto* pool = new WorkPool;
  return *pool;
}

// Only sets this thread's flags; Post consults and clears the offer.
RunNextPostHere::RunNextPostHere() {
  t_runHereOffered = true;
  t_ranHere = false;
}

// Withdraws an unspent offer, so a post after the scope is queued normally.
RunNextPostHere::~RunNextPostHere() {
  t_runHereOffered = false;
  t_ranHere = false;
}

bool RunNextPostHere::Ran() const { return t_ranHere; }

// A null run is refused before the shared pool is touched, so that pool is never created for it.
bool QueueWorkItem(WorkFunction run, void* context, WorkFunction refused, uint64_t lane) {
  if (run == nullptr) return false;
  return SharedWorkPool().Post({run, refused, context, lane});
}

}  // namespace platform
