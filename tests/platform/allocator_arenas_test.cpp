/*
 * Checks TunablesWithThreadCache on colon-separated glibc tunables. It appends tcache_count set to
 * kThreadCacheBlocks unless a glibc.malloc.tcache_count entry is already present. An entry such as
 * "xtcache_count" does not count as present, and an empty input yields the entry alone.
 */
#include "platform/allocator_arenas.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AllocatorArenasTest, TheThreadCacheIsAddedUnlessOneIsSet) {
  const std::string cache =
      "glibc.malloc.tcache_count=" + std::to_string(platform::kThreadCacheBlocks);
  const struct {
    std::string set;
    std::string passed;
  } cases[] = {
      {"", cache},
      {"glibc.malloc.arena_max=4", "glibc.malloc.arena_max=4:" + cache},
      {"glibc.malloc.tcache_count=7", "glibc.malloc.tcache_count=7"},
      {"glibc.malloc.check=3:glibc.malloc.tcache_count=0",
       "glibc.malloc.check=3:glibc.malloc.tcache_count=0"},
      {"glibc.malloc.xtcache_count=3", "glibc.malloc.xtcache_count=3:" + cache},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::TunablesWithThreadCache(c.set), c.passed) << c.set;
  }
}

}  // namespace
