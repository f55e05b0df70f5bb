#include "scheme/scheme_worker.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Orv::Scheme {
namespace {

gboolean RunJob(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void DeleteJob(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// Always through the queue: g_main_context_invoke would run the job at once on the thread
// that owns the context, so a stream's read-ahead, queued from the worker itself, would read
// the whole answer before its headers go out.
void PostTo(GMainContext* context, std::function<void()> job) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, RunJob, new std::function<void()>(std::move(job)), DeleteJob);
  g_source_attach(source, context);
  g_source_unref(source);
}

SchemeWorker& SchemeWorker::Get() {
  static auto* worker = new SchemeWorker;  // its thread runs until the process ends
  return *worker;
}

SchemeWorker::SchemeWorker() : context_(g_main_context_new()) {
  std::thread([context = context_] {
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    g_main_loop_run(loop);
  }).detach();
}

void SchemeWorker::Post(std::function<void()> job) { PostTo(context_, std::move(job)); }

void SchemeWorker::Run(const std::function<void()>& job) {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  Post([&] {
    job();
    std::lock_guard<std::mutex> guard(lock);
    finished = true;
    done.notify_one();
  });
  std::unique_lock<std::mutex> guard(lock);
  done.wait(guard, [&] { return finished; });
}

}  // namespace Orv::Scheme
