#include "web_extension/allocator_trim.h"

#include <malloc.h>

#include <atomic>
#include <utility>

namespace Orv::WebProcess {
namespace {

struct TrimSource {
  GSource base;
  AllocatorTrim* owner;
};

// Long enough that a page's steady traffic (requests every second or two) never trims, short
// enough that an idle process has given its memory back within seconds.
constexpr std::chrono::seconds kQuiet{5};

std::atomic<AllocatorTrim*> g_processTrim{nullptr};
std::atomic<unsigned> g_trimsMade{0};

}  // namespace

AllocatorTrim::AllocatorTrim(std::chrono::milliseconds quiet, std::function<void()> trim,
                             GMainContext* context)
    : quietMicros_(std::chrono::duration_cast<std::chrono::microseconds>(quiet).count()),
      trim_(std::move(trim)),
      context_(context ? g_main_context_ref(context) : g_main_context_ref_thread_default()) {}

AllocatorTrim::~AllocatorTrim() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (source_) g_source_destroy(source_);
    source_ = nullptr;
  }
  g_main_context_unref(context_);
}

void AllocatorTrim::NoteWork() {
  std::lock_guard<std::mutex> guard(lock_);
  lastWork_ = g_get_monotonic_time();
  if (source_) return;  // its dispatch looks at the last work and waits on when it is due
  static GSourceFuncs funcs = {nullptr, nullptr, &AllocatorTrim::Dispatch,
                               nullptr, nullptr, nullptr};
  source_ = g_source_new(&funcs, sizeof(TrimSource));
  reinterpret_cast<TrimSource*>(source_)->owner = this;
  g_source_set_static_name(source_, "allocator trim");
  g_source_set_priority(source_, G_PRIORITY_LOW);
  g_source_set_ready_time(source_, lastWork_ + quietMicros_);
  g_source_attach(source_, context_);
  g_source_unref(source_);  // the context holds it until it is destroyed
}

bool AllocatorTrim::Owed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return source_ != nullptr;
}

gboolean AllocatorTrim::Dispatch(GSource* source, GSourceFunc, gpointer) {
  AllocatorTrim* self = reinterpret_cast<TrimSource*>(source)->owner;
  {
    std::lock_guard<std::mutex> guard(self->lock_);
    const gint64 due = self->lastWork_ + self->quietMicros_;
    if (g_get_monotonic_time() < due) {
      g_source_set_ready_time(source, due);  // work came meanwhile
      return G_SOURCE_CONTINUE;
    }
    self->source_ = nullptr;  // work from now on owes another trim
  }
  self->trim_();
  return G_SOURCE_REMOVE;
}

void StartAllocatorTrims() {
  if (g_processTrim.load()) return;
  // Lives as long as the process, as the extension does.
  static auto* trim = new AllocatorTrim(
      kQuiet,
      [] {
        malloc_trim(0);
        ++g_trimsMade;
      },
      g_main_context_default());
  g_processTrim.store(trim);
}

void NoteAllocatorWork() {
  if (AllocatorTrim* trim = g_processTrim.load(std::memory_order_acquire)) trim->NoteWork();
}

unsigned AllocatorTrimsMade() { return g_trimsMade.load(); }

}  // namespace Orv::WebProcess
