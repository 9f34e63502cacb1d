#pragma once

// Gives the memory of closed connections back to the system.
//
// An open WebSocket holds some 17 KiB on the heap (its stream and socket state, read
// buffer, coroutine frames and session). When it closes, the C allocator keeps the freed
// blocks for later use instead of returning their pages: a server that once served 2,000
// clients stayed at its peak (some 36 MiB above idle) for good, whatever came after. After
// `threshold` connections have closed, the next `delay` gathers the rest of a wave of
// departures, then the free pages of every heap go back to the system (malloc_trim), once;
// the count starts again. A steady trickle of departures costs one trim per `threshold` of
// them; a trim takes a few milliseconds on the engine thread.
//
// Thread rules: the thread with the Qt event loop (the engine thread) only.

#include <QTimer>

#include <chrono>
#include <functional>

namespace veltrana::backend {

// Returns the free pages of every heap to the system.
void releaseFreeHeapPages();

class MemoryReturn
{
public:
    using Release = std::function<void()>;

    explicit MemoryReturn(int threshold = 256, std::chrono::milliseconds delay = std::chrono::seconds(1),
                          Release release = releaseFreeHeapPages);
    MemoryReturn(const MemoryReturn &) = delete;
    MemoryReturn &operator=(const MemoryReturn &) = delete;

    // A connection has closed.
    void connectionClosed();
    // Closes counted since the last release.
    int pending() const { return _closed; }

private:
    int _threshold;
    int _closed = 0;
    Release _release;
    QTimer _timer;
};

} // namespace veltrana::backend
