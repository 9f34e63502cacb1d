#pragma once

// Giving freed memory back to the system. The C allocator keeps the blocks a program frees
// for later use instead of returning their pages, so a process that once held a lot (a
// server's wave of connections, a long conversation's history) stays near its peak resident
// size for good; after such a release, this hands the free pages of every heap back
// (malloc_trim). It takes a few milliseconds. In a program linked with mimalloc (the backend
// executable), malloc_trim reaches only what the C library's allocator holds; mimalloc hands
// back the pages freed into it by itself, a moment after they are freed.
//
// Thread rules: any thread.

#include <chrono>

namespace veltrana {

// Returns the free pages of every heap to the system; answers how long it took.
std::chrono::microseconds releaseFreeHeapPages();

} // namespace veltrana
