#include "platform/thread_pool.h"

#include <glib.h>

namespace platform {
namespace {

struct Job {
  WorkItem item;
  void* context;
};

void RunJob(gpointer data, gpointer /*userData*/) {
  auto* job = static_cast<Job*>(data);
  const Job copy = *job;
  delete job;
  copy.item(copy.context);
}

GThreadPool* Pool() {
  // Created on first use and kept until the process ends, like the system pool it stands for.
  static GThreadPool* pool = g_thread_pool_new(RunJob, nullptr, -1, FALSE, nullptr);
  return pool;
}

}  // namespace

bool QueueWorkItem(WorkItem item, void* context) {
  GThreadPool* pool = Pool();
  if (pool == nullptr || item == nullptr) return false;
  // A FALSE from the push only says that no new thread could be started: the job is in the
  // queue all the same and runs once a pool thread is free, so it must not be freed here.
  g_thread_pool_push(pool, new Job{item, context}, nullptr);
  return true;
}

}  // namespace platform
