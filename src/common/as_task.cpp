/*
 * Connects AsTask objects to the platform work pool. Each Queue call hands the pool a heap context
 * and two procedures: one that runs the task and one for when the pool will not run it. Whichever
 * procedure the pool calls takes ownership of the context and frees it.
 */
#include "common/as_task.h"

#include <memory>

#include "platform/work_pool.h"

namespace base {
namespace {

// A task together with what replaces it when the pool has no thread for it.
struct QueuedTask {
  std::unique_ptr<AsTask> task;
  std::function<void()> refused;
};

// Moves ownership of the task into ThreadProc, which frees it after Run returns or while an
// exception unwinds through it.
void RunOnPool(void* context) { AsTask::ThreadProc(context); }

void DeleteUnrun(void* context) { delete static_cast<AsTask*>(context); }

void RunQueued(void* context) {
  std::unique_ptr<QueuedTask> queued(static_cast<QueuedTask*>(context));
  // The task is released from the wrapper first, so ThreadProc alone deletes it; the wrapper is
  // freed when this function returns.
  AsTask::ThreadProc(queued->task.release());
}

void RefuseQueued(void* context) {
  std::unique_ptr<QueuedTask> queued(static_cast<QueuedTask*>(context));
  // The unrun task is deleted before `refused` runs; an empty `refused` is skipped.
  queued->task.reset();
  if (queued->refused) queued->refused();
}

}  // namespace

unsigned AsTask::ThreadProc(void* context) {
  std::unique_ptr<AsTask> task(static_cast<AsTask*>(context));
  task->Run();
  return 0;
}

bool AsTask::Queue(AsTask* task) { return platform::QueueWorkItem(RunOnPool, task, DeleteUnrun); }

bool AsTask::Queue(AsTask* task, std::function<void()> refused, uint64_t lane) {
  auto* queued = new QueuedTask{std::unique_ptr<AsTask>(task), std::move(refused)};
  return platform::QueueWorkItem(RunQueued, queued, RefuseQueued, lane);
}

}  // namespace base
