#include "backend/server/memory_return.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <malloc.h>

namespace veltrana::backend {

void releaseFreeHeapPages()
{
    const auto start = std::chrono::steady_clock::now();
    ::malloc_trim(0);
    spdlog::debug("returned the free heap pages in {:.2f} ms",
                  std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

MemoryReturn::MemoryReturn(int threshold, std::chrono::milliseconds delay, std::chrono::milliseconds longest,
                           Release release)
    : _threshold(threshold < 1 ? 1 : threshold)
    , _longest(longest)
    , _release(std::move(release))
{
    _timer.setSingleShot(true);
    _timer.setInterval(delay);
    QObject::connect(&_timer, &QTimer::timeout, [this] {
        _closed = 0;
        _release();
    });
}

void MemoryReturn::connectionClosed()
{
    if (++_closed < _threshold)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!_timer.isActive())
        _reached = now;
    else if (now - _reached >= _longest)
        return; // departures keep coming: the release is due anyway
    _timer.start(); // (again): once they stop for the delay
}

} // namespace veltrana::backend
