/*
 * Wraps pthread creation with a detached attribute, so the thread's handle is never kept or
 * joined. It also counts the processors the process's affinity mask allows, falling back to the
 * machine's count. Both report failure by value, never by exception.
 */
#include "platform/thread_start.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <thread>

namespace platform {

int StartDetachedThread(void* (*body)(void*), void* arg) {
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) return error;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, body, arg);
  // The attributes are destroyed on both outcomes; they are only needed while the thread is being
  // created.
  pthread_attr_destroy(&attributes);
  return error;
}

unsigned UsableProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // More processors than the set holds, or no answer: the machine's count.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace platform
