#pragma once
// Caps the C library allocator's arenas for this process and, through the environment, for
// every process it starts (the engine's web and network processes). Without a cap each thread
// that allocates may get an arena of its own, whose freed memory the allocator keeps: a long
// session grows with every burst of threads although its live memory stays flat.
//
// Call first thing in main, before any thread starts. A limit the user set is kept.
namespace platform {

constexpr int kAllocatorArenas = 2;

void LimitAllocatorArenas();

}  // namespace platform
