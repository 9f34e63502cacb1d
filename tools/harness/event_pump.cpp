#include "tools/harness/event_pump.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>

namespace veltrana::harness {

bool pumpUntil(const std::function<bool()> &done, int timeoutMs, int sliceMs)
{
    // done() may act when it holds (take the frame it found, say): once it returned true it
    // is never asked again, and it is never asked from inside itself.
    bool held = done();
    if (held)
        return true;
    QEventLoop loop;
    bool asking = false;
    const auto check = [&] {
        if (held || asking)
            return;
        asking = true;
        held = done();
        asking = false;
        if (held)
            loop.quit();
    };
    QTimer poll;
    poll.setInterval(sliceMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start();
    QTimer deadline; // not QTimer::singleShot: that one would outlive the wait
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    QMetaObject::Connection idle;
    if (auto *dispatcher = QAbstractEventDispatcher::instance())
        idle = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, check);
    loop.exec();
    QObject::disconnect(idle);
    check(); // a last look when the time ran out
    return held;
}

} // namespace veltrana::harness
