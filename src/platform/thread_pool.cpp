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
  // A push that cannot start a new thread still queues the job, and a pool thread runs it
  // later: it is queued either way, and must not be freed by the caller.
  g_thread_pool_push(pool, new Job{item, context}, nullptr);
  return true;
}

}  // namespace platform
