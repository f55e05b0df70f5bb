#pragma once
// The process-wide pool that runs queued work items. It has no thread limit, because work
// items (plugin calls) may block for a long time. Thread-safe.

namespace platform {

using WorkItem = void (*)(void* context);

// Queues `item(context)` to run once on a pool thread. Returns false when it was not queued.
bool QueueWorkItem(WorkItem item, void* context);

}  // namespace platform
