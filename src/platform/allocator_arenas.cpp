#include "platform/allocator_arenas.h"

#include <malloc.h>

#include <cstdlib>
#include <string>

namespace platform {

void LimitAllocatorArenas() {
  constexpr char kArenaMax[] = "MALLOC_ARENA_MAX";
  int arenas = kAllocatorArenas;
  if (const char* set = std::getenv(kArenaMax); set != nullptr && *set != '\0') {
    arenas = std::atoi(set);
  } else {
    setenv(kArenaMax, std::to_string(arenas).c_str(), 1);  // read by each child at its start
  }
  // This process's allocator started before main; the environment came too late for it.
  if (arenas > 0) mallopt(M_ARENA_MAX, arenas);
}

}  // namespace platform
