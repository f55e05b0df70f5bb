#include "platform/allocator_arenas.h"

#include <malloc.h>

#include <cstdlib>
#include <string>

namespace platform {

std::string TunablesWithThreadCache(const std::string& tunables) {
  constexpr char kName[] = "glibc.malloc.tcache_count=";
  // Tunables are name=value pairs separated by ':'.
  if ((":" + tunables).find(std::string(":") + kName) != std::string::npos) return tunables;
  const std::string cache = kName + std::to_string(kThreadCacheBlocks);
  return tunables.empty() ? cache : tunables + ":" + cache;
}

void LimitAllocatorArenas() {
  constexpr char kArenaMax[] = "MALLOC_ARENA_MAX";
  int arenas = kAllocatorArenas;
  if (const char* set = std::getenv(kArenaMax); set != nullptr && *set != '\0') {
    arenas = std::atoi(set);
  } else {
    setenv(kArenaMax, std::to_string(arenas).c_str(), 1);  // read by each child at its start
  }
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  setenv("GLIBC_TUNABLES", TunablesWithThreadCache(tunables ? tunables : "").c_str(), 1);
  // This process's allocator started before main; the environment came too late for it.
  if (arenas > 0) mallopt(M_ARENA_MAX, arenas);
}

}  // namespace platform
