#include "common/as_task.h"

#include <memory>

#include "platform/thread_pool.h"

namespace base {
namespace {

void RunOnPool(void* context) { AsTask::ThreadProc(context); }

}  // namespace

unsigned AsTask::ThreadProc(void* context) {
  std::unique_ptr<AsTask> task(static_cast<AsTask*>(context));
  task->Run();
  return 0;
}

bool AsTask::Queue(AsTask* task) {
  if (platform::QueueWorkItem(RunOnPool, task)) return true;
  delete task;
  return false;
}

}  // namespace base
