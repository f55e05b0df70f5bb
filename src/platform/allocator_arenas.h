#pragma once
// Caps the C library allocator's arenas for this process and, through the environment, for
// every process it starts (the engine's web and network processes). Without a cap each thread
// that allocates may get an arena of its own, whose freed memory the allocator keeps: a long
// session grows with every burst of threads although its live memory stays flat.
//
// The processes it starts also get a larger per-thread cache of freed small blocks
// (glibc.malloc.tcache_count in GLIBC_TUNABLES): with the cap and the default cache their media
// playback took about 3 % more processor time than with an arena per thread, with this cache
// none that shows. The C library reads tunables only when a process starts, so this process
// keeps its default.
//
// Call first thing in main, before any thread starts. A limit or a cache size the user set is
// kept.
#include <string>

namespace platform {

constexpr int kAllocatorArenas = 2;
constexpr int kThreadCacheBlocks = 128;  // per size class; the C library's default is 7

void LimitAllocatorArenas();

// GLIBC_TUNABLES for the processes this one starts, from its own value (empty when unset): the
// thread cache size added unless one is set.
std::string TunablesWithThreadCache(const std::string& tunables);

}  // namespace platform
