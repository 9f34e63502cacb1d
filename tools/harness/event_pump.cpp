/*
 * Turns the event loop by hand while the caller blocks: the condition is tested before the clock,
 * so one that already holds returns true without processing any event.
 */
#include "tools/harness/event_pump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace veltrana::harness {

bool pumpUntil(const std::function<bool()> &done, int timeoutMs, int sliceMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, sliceMs);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

} // namespace veltrana::harness
