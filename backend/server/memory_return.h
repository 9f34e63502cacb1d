#pragma once

// Gives the memory of closed connections back to the system.
//
// An open WebSocket holds some 17 KiB on the heap (its stream and socket state, read
// buffer, coroutine frames and session). When it closes, the C allocator keeps the freed
// blocks for later use instead of returning their pages: a server that once served 2,000
// clients stayed near its peak (some 35 MiB above idle) for good, whatever came after.
// Once `threshold` connections have closed, the free pages of every heap go back to the
// system (releaseFreeHeapPages, lib/support/heap_pages.h) when no connection has closed for
// `delay` (the wave of departures has passed), or `longest` after the threshold was reached
// when they keep coming; the count then starts again. A trim takes a few milliseconds on the engine thread.
//
// Thread rules: the thread with the Qt event loop (the engine thread) only.

#include <QTimer>

#include <chrono>
#include <functional>

namespace veltrana::backend {

class MemoryReturn
{
public:
    using Release = std::function<void()>;

    explicit MemoryReturn(int threshold = 256, std::chrono::milliseconds delay = std::chrono::seconds(1),
                          std::chrono::milliseconds longest = std::chrono::seconds(10),
                          Release release = {}); // default: releaseFreeHeapPages, logged at debug level
    MemoryReturn(const MemoryReturn &) = delete;
    MemoryReturn &operator=(const MemoryReturn &) = delete;

    // A connection has closed.
    void connectionClosed();
    // Closes counted since the last release.
    int pending() const { return _closed; }

private:
    int _threshold;
    std::chrono::milliseconds _longest;
    std::chrono::steady_clock::time_point _reached; // when the count reached the threshold
    int _closed = 0;
    Release _release;
    QTimer _timer;
};

} // namespace veltrana::backend
