#include "tools/harness/event_pump.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>

namespace veltrana::harness {

bool pumpUntil(const std::function<bool()> &done, int timeoutMs, int sliceMs)
{
    if (done())
        return true;
    QEventLoop loop;
    const auto check = [&] {
        if (done())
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
    return done();
}

} // namespace veltrana::harness
