#pragma once
// Memory that is only committed where it is written: a large buffer of which a caller touches
// a little costs the touched pages, not its size.
#include <cstddef>

namespace platform {

// Readable, writable, zero-filled memory of at least `bytes` bytes, or null when the address
// space cannot be had (for example under an address-space limit).
void* ReserveMemory(size_t bytes);
// Gives back what ReserveMemory returned for the same `bytes`.
void ReleaseMemory(void* memory, size_t bytes);

}  // namespace platform
