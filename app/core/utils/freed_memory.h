#pragma once

// Giving the memory of a large release back to the system. The C allocator keeps what the
// App frees for later use: after leaving a conversation whose whole history was loaded, the
// program stayed some 115 MiB above what its heap still used. After such a release the owner
// calls returnFreedMemorySoon(); once the release has settled (kFreedMemorySettle later: the
// objects let go with it and the disposals it started have ended) the free pages of every heap
// go back (releaseFreeHeapPages, lib/support/heap_pages.h). Releases within that time give
// one return. It takes a few milliseconds on the main thread, between two frames.
//
// Thread rules: the main thread only.

#include <chrono>
#include <functional>

namespace veltrana {

inline constexpr auto kFreedMemorySettle = std::chrono::milliseconds(500);

void returnFreedMemorySoon();
// Whether a return is waiting for its release to settle.
bool freedMemoryReturnPending();

// Tests: what runs instead of releaseFreeHeapPages (empty: releaseFreeHeapPages again).
void setFreedMemoryReturnForTesting(std::function<void()> release);

} // namespace veltrana
