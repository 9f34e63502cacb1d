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
// Large replies (whole query results of megabytes, freed once written) leave the same: the
// allocator keeps blocks of the largest size it has seen freed, so one burst of them kept
// hundreds of megabytes. Once `replyBytes` of replies of at least kLargeReplyBytes have
// been made since the last release, the pages go back in the same way.
//
// Thread rules: the thread with the Qt event loop (the engine thread) only.

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>

namespace veltrana::backend {

class MemoryReturn
{
public:
    using Release = std::function<void()>;

    // A reply below this size is not counted (the allocator gives such blocks back itself
    // until it has seen larger ones freed).
    static constexpr std::int64_t kLargeReplyBytes = 128 * 1024;

    explicit MemoryReturn(int threshold = 256, std::chrono::milliseconds delay = std::chrono::seconds(1),
                          std::chrono::milliseconds longest = std::chrono::seconds(10),
                          Release release = {}, // default: releaseFreeHeapPages, logged at debug level
                          std::int64_t replyBytes = 16 * 1024 * 1024);
    MemoryReturn(const MemoryReturn &) = delete;
    MemoryReturn &operator=(const MemoryReturn &) = delete;

    // What to forget before the pages go back (caches of those that left); none by default.
    void forgetFirst(std::function<void()> forget) { _forget = std::move(forget); }
    // A connection has closed.
    void connectionClosed();
    // A reply of `bytes` has been made.
    void replyMade(std::int64_t bytes);
    // Closes counted since the last release.
    int pending() const { return _closed; }

private:
    // Starts (or, while a wave lasts, restarts) the wait for the release.
    void _due();

    int _threshold;
    std::int64_t _replyThreshold;
    std::int64_t _replyBytes = 0; // of large replies since the last release
    std::chrono::milliseconds _longest;
    std::chrono::steady_clock::time_point _reached; // when the count reached the threshold
    int _closed = 0;
    Release _release;
    std::function<void()> _forget;
    QTimer _timer;
};

} // namespace veltrana::backend
