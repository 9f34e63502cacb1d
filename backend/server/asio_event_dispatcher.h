#pragma once

// Qt's event dispatcher on an Asio io_context, for the backend's engine thread.
//
// The thread whose Qt event loop runs on this dispatcher runs the io_context: Qt's timers
// are Asio timers, its socket notifiers wait in Asio's epoll, and a posted event wakes the
// loop through the io_context. The network front can then serve its sockets on the
// engine's own thread, so a frame goes from its socket through the engine to the sockets
// it concerns with no hand-off between threads and one epoll wait for everything.
//
// Qt's events (timers, socket notifiers, posted events) are sent from processEvents()
// itself, never from inside an Asio handler, so a slot may run a nested event loop.
// Asio handlers of the io_context must not: they run inside the io_context's run.
//
// Install it for the main thread before the QCoreApplication exists
// (QCoreApplication::setEventDispatcher, which hands it over). Every method but wakeUp()
// and interrupt() is for the dispatcher's own thread.

#include <QAbstractEventDispatcher>

#include <memory>

namespace boost::asio {
class io_context;
}

namespace veltrana::backend {

class AsioEventDispatcher final : public QAbstractEventDispatcher
{
public:
    explicit AsioEventDispatcher(QObject *parent = nullptr);
    ~AsioEventDispatcher() override;

    // The io_context this dispatcher's thread runs.
    boost::asio::io_context &context();
    // The calling thread's dispatcher when it is one of these, else null.
    static AsioEventDispatcher *current();

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;
    void closingDown() override;

    struct Impl;

private:
    std::unique_ptr<Impl> _impl;
};

} // namespace veltrana::backend
