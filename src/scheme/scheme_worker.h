#pragma once
// The one thread that does the work of "orva" requests (store reads, local files, the media
// server), one job after another, on a GLib main context of its own. Started on first use and
// kept until the process ends. Thread-safe.
#include <glib.h>

#include <functional>

namespace Orv::Scheme {

class SchemeWorker {
 public:
  static SchemeWorker& Get();

  // Queues `job` to run on the worker thread (later, also when called from it).
  void Post(std::function<void()> job);
  // Runs `job` on the worker thread and waits for it to finish.
  void Run(const std::function<void()>& job);
  // The worker's main context (sources attached to it run on the worker thread).
  GMainContext* context() const { return context_; }

 private:
  SchemeWorker();
  GMainContext* context_;
};

// Queues `job` to run on the thread that owns `context` (the GTK main thread for the default
// context), later even when the caller is that thread.
void PostTo(GMainContext* context, std::function<void()> job);

}  // namespace Orv::Scheme
