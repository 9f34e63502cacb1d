/*
 * Times a single malloc_trim(0) with the steady clock, so setting the system's wall clock cannot
 * distort the answer.
 */
#include "lib/support/heap_pages.h"

#include <malloc.h>

namespace veltrana {

std::chrono::microseconds releaseFreeHeapPages()
{
    const auto start = std::chrono::steady_clock::now();
    ::malloc_trim(0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

} // namespace veltrana
