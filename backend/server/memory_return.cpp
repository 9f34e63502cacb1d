/*
 * Counts closed connections and the bytes of large replies; either count reaching its threshold
 * starts one shared single-shot timer, whose end clears both counts and releases the pages.
 */
#include "backend/server/memory_return.h"

#include "lib/support/heap_pages.h"

#include <spdlog/spdlog.h>

#include <chrono>

namespace veltrana::backend {

MemoryReturn::MemoryReturn(int threshold, std::chrono::milliseconds delay, std::chrono::milliseconds longest,
                           Release release, std::int64_t replyBytes)
    : _threshold(threshold < 1 ? 1 : threshold)
    , _replyThreshold(replyBytes < 1 ? 1 : replyBytes)
    , _longest(longest)
    , _release(release ? std::move(release) : [] {
        const auto took = releaseFreeHeapPages();
        spdlog::debug("returned the free heap pages in {:.2f} ms", double(took.count()) / 1000.0);
    })
{
    _timer.setSingleShot(true);
    _timer.setInterval(delay);
    QObject::connect(&_timer, &QTimer::timeout, [this] {
        _closed = 0;
        _replyBytes = 0;
        // Goes before the release, so that the heap pages it frees can go back in the same pass.
        if (_forget)
            _forget();
        _release();
    });
}

void MemoryReturn::connectionClosed()
{
    if (++_closed < _threshold)
        return;
    _due();
}

void MemoryReturn::replyMade(std::int64_t bytes)
{
    // A small reply also leaves a running wait as it is.
    if (bytes < kLargeReplyBytes)
        return;
    _replyBytes += bytes;
    if (_replyBytes >= _replyThreshold)
        _due();
}

void MemoryReturn::_due()
{
    const auto now = std::chrono::steady_clock::now();
    // With the default 1 s delay and 10 s longest, a call at 9.9 s still restarts the wait, so the
    // release comes by about 10.9 s.
    if (!_timer.isActive())
        _reached = now;
    else if (now - _reached >= _longest)
        return; // departures keep coming: the release is due anyway
    _timer.start(); // (again): once they stop for the delay
}

} // namespace veltrana::backend
