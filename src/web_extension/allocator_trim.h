#pragma once
// Gives back to the system the memory the C library's allocator holds free, once the process has
// been quiet for a while after work. A page going, a media element stopping or a burst of bridge
// traffic frees a lot at once, and the allocator keeps those pages until asked: an idle web
// process holds tens of MiB less with the trim. Work is noted from any thread; the trim runs on
// the thread of the main context, once per quiet spell that follows work, never while work goes
// on.
#include <glib.h>

#include <chrono>
#include <functional>
#include <mutex>

namespace Orv::WebProcess {

class AllocatorTrim {
 public:
  // `trim` runs on `context`'s thread (the thread-default context when null) once `quiet` has
  // passed after the last work noted.
  AllocatorTrim(std::chrono::milliseconds quiet, std::function<void()> trim,
                GMainContext* context = nullptr);
  ~AllocatorTrim();
  AllocatorTrim(const AllocatorTrim&) = delete;
  AllocatorTrim& operator=(const AllocatorTrim&) = delete;

  // Any thread: work was done, a trim is owed after the next quiet spell.
  void NoteWork();
  // Whether a trim is owed.
  bool Owed() const;

 private:
  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer);

  const gint64 quietMicros_;
  const std::function<void()> trim_;
  GMainContext* const context_;
  mutable std::mutex lock_;
  gint64 lastWork_ = 0;        // monotonic microseconds
  GSource* source_ = nullptr;  // attached while a trim is owed; owned by the context
};

// The web process's own trim (malloc_trim after a few seconds of quiet), on the main context.
// Until it is started, noting work does nothing (as in the tests of the parts that note it).
void StartAllocatorTrims();
void NoteAllocatorWork();
// How many trims the web process's own has made.
unsigned AllocatorTrimsMade();

}  // namespace Orv::WebProcess
