#include "platform/thread_start.h"

#include <pthread.h>

namespace platform {

int StartDetachedThread(void* (*body)(void*), void* arg) {
  pthread_attr_t attributes;
  if (const int error = pthread_attr_init(&attributes); error != 0) return error;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, body, arg);
  pthread_attr_destroy(&attributes);
  return error;
}

}  // namespace platform
