#include "platform/reserved_memory.h"

#include <sys/mman.h>

namespace platform {

void* ReserveMemory(size_t bytes) {
  // No swap is reserved up front: pages are committed as they are first written.
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

void ReleaseMemory(void* memory, size_t bytes) {
  if (memory != nullptr) munmap(memory, bytes);
}

}  // namespace platform
