#include "platform/work_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>

#include "platform/logging.h"
#include "platform/thread_start.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

void NameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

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

void RunItem(const WorkItem& item) {
  try {
    item.run(item.context);
  } catch (...) {
    LOG(ERROR) << "【WorkPool】 a work item threw; the worker goes on.";
  }
}

}  // namespace

WorkPool::WorkPool(const WorkPoolOptions& options) : options_(options) {
  Lock lock(lock_);
  StartStarterLocked();
  const size_t residents =
      std::min(static_cast<size_t>(std::max(options_.residentWorkers, 0)), options_.maxWorkers);
  for (size_t i = 0; i < residents; ++i) {
    ++starting_;
    if (StartDetachedThread(&WorkPool::ResidentWorkerMain, this) != 0) {
      --starting_;
      ++failedStarts_;
    }
  }
}

WorkPool::~WorkPool() {
  Lock lock(lock_);
  stopping_.store(true);
  starting_ -= startsWanted_;
  startsWanted_ = 0;
  workPosted_.notify_all();
  startWanted_.notify_all();
  threadEnded_.wait(lock, [this] { return workers_ == 0 && starting_ == 0 && !starterRunning_; });
  HandBackIfNoWorkerLocked(lock, EAGAIN);
}

bool WorkPool::Post(const WorkItem& item) {
  Lock lock(lock_);
  queue_.push_back(item);
  queued_.store(queue_.size(), std::memory_order_release);
  if (queue_.size() <= watching_ + waking_ + starting_) return true;
  if (sleeping_ > waking_) {
    ++waking_;
    workPosted_.notify_one();
    return true;
  }
  // At the cap, the item waits in line for a worker to come free.
  if (workers_ + starting_ >= options_.maxWorkers) return true;
  // While starts fail, one attempt at a time is enough; the item waits for a busy worker.
  if (startsFailing_ && starting_ > 0) return true;
  ++starting_;
  ++startsWanted_;
  // The starter is only missing when the system refused it before; this is the one place a
  // poster waits for a thread start, since nothing else could ever run the item.
  if (starterRunning_ || StartStarterLocked()) {
    startWanted_.notify_one();
    return true;
  }
  --starting_;
  --startsWanted_;
  const bool waits = workers_ + starting_ > 0;
  HandBackIfNoWorkerLocked(lock, EAGAIN);
  return waits;
}

WorkPoolCounts WorkPool::Counts() const {
  Lock lock(lock_);
  return {workers_, peakWorkers_, queue_.size(), failedStarts_};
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

void WorkPool::RunWorker(bool resident) {
  Lock lock(lock_);
  --starting_;
  peakWorkers_ = std::max(peakWorkers_, ++workers_);
  for (;;) {
    if (!queue_.empty()) {
      const WorkItem item = queue_.front();
      queue_.pop_front();
      queued_.store(queue_.size(), std::memory_order_relaxed);
      lock.unlock();
      RunItem(item);
      lock.lock();
      continue;
    }
    if (stopping_.load()) break;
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
  --workers_;
  threadEnded_.notify_all();
}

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
  const auto deadline = Clock::now() + options_.watchBeforeSleep;
  for (;;) {
    if (queued_.load(std::memory_order_acquire) != 0 || stopping_.load()) return;
    sched_yield();
    if (Clock::now() >= deadline) return;
  }
}

void WorkPool::RunStarter() {
  Lock lock(lock_);
  for (;;) {
    startWanted_.wait(lock, [this] { return startsWanted_ > 0 || stopping_.load(); });
    if (stopping_.load()) break;
    --startsWanted_;
    lock.unlock();
    const int error = StartDetachedThread(&WorkPool::ExtraWorkerMain, this);
    lock.lock();
    if (error == 0) {
      startsFailing_ = false;
      continue;
    }
    --starting_;
    ++failedStarts_;
    if (!startsFailing_) {
      startsFailing_ = true;
      lock.unlock();
      LOG(WARNING) << "【WorkPool】 no further thread could be started (" << std::strerror(error)
                   << "); work waits for a busy worker.";
      lock.lock();
    }
    HandBackIfNoWorkerLocked(lock, error);
  }
  starterRunning_ = false;
  threadEnded_.notify_all();
}

bool WorkPool::StartStarterLocked() {
  if (StartDetachedThread(&WorkPool::StarterMain, this) != 0) {
    ++failedStarts_;
    return false;
  }
  starterRunning_ = true;
  return true;
}

void WorkPool::HandBackIfNoWorkerLocked(Lock& lock, int error) {
  if (workers_ + starting_ > 0 || queue_.empty()) return;
  std::vector<WorkItem> items(queue_.begin(), queue_.end());
  queue_.clear();
  queued_.store(0, std::memory_order_relaxed);
  lock.unlock();
  HandBack(items, error);
  lock.lock();
}

WorkPool& SharedWorkPool() {
  static auto* pool = new WorkPool;
  return *pool;
}

bool QueueWorkItem(WorkFunction run, void* context, WorkFunction refused) {
  if (run == nullptr) return false;
  return SharedWorkPool().Post({run, refused, context});
}

}  // namespace platform
