/*
 * Runs a release of free heap pages once, a short while after it was asked for, through one
 * single-shot timer that all requests share.
 */
#include "app/core/utils/freed_memory.h"

#include "lib/support/heap_pages.h"

#include <QTimer>

namespace veltrana {

namespace {

std::function<void()> &freedMemoryRelease()
{
    static std::function<void()> release;
    return release;
}

QTimer &freedMemoryTimer()
{
    static QTimer *timer = [] {
        auto *made = new QTimer(); // lives as long as the process
        made->setSingleShot(true);
        made->setInterval(kFreedMemorySettle);
        QObject::connect(made, &QTimer::timeout, [] {
            if (const auto &release = freedMemoryRelease())
                release();
            else
                releaseFreeHeapPages();
        });
        return made;
    }();
    return *timer;
}

} // namespace

void returnFreedMemorySoon()
{
    QTimer &timer = freedMemoryTimer();
    // A running timer is not restarted: requests at 0 and 300 ms give one release at 500 ms, and
    // steady requests cannot put it off.
    if (!timer.isActive())
        timer.start();
}

bool freedMemoryReturnPending()
{
    return freedMemoryTimer().isActive();
}

void setFreedMemoryReturnForTesting(std::function<void()> release)
{
    freedMemoryRelease() = std::move(release);
}

} // namespace veltrana
