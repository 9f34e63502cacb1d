#include "backend/server/asio_event_dispatcher.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <spdlog/spdlog.h>

#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace veltrana::backend {

namespace asio = boost::asio;
using boost::system::error_code;
using Steady = std::chrono::steady_clock;

namespace {

// Ready handlers run per pass before Qt's posted events get their turn again.
constexpr int kHandlersPerPass = 256;
// A wait for the reactor at least this long was a wait on an idle loop (see processEvents).
constexpr auto kIdleWait = std::chrono::microseconds(500);

struct LoopTimer
{
    LoopTimer(asio::io_context &context, int id, qint64 interval, Qt::TimerType type, QObject *object)
        : id(id), interval(interval), type(type), object(object), timer(context)
    {
    }
    int id;
    qint64 interval; // milliseconds
    Qt::TimerType type;
    QObject *object;
    asio::steady_timer timer;
    Steady::time_point deadline;
    bool inEvent = false; // a timer is not sent again while its own event runs
};

// The notifiers of one descriptor, by QSocketNotifier::Type (Read, Write, Exception).
struct Watch
{
    Watch(asio::io_context &context, int fd) : fd(fd), descriptor(context) {}
    int fd;
    asio::posix::stream_descriptor descriptor;
    std::array<QSocketNotifier *, 3> notifiers{};
    std::array<bool, 3> waiting{};
    bool usable = true;
};

// What poll() reports for each kind of notifier (a hang-up or an error wakes readers and
// writers, as with Qt's own dispatcher; exception notifiers want urgent data only).
constexpr std::array<short, 3> kPollEvents{POLLIN, POLLOUT, POLLPRI};
constexpr std::array<short, 3> kPollWakes{POLLIN | POLLHUP | POLLERR, POLLOUT | POLLHUP | POLLERR, POLLPRI};
constexpr std::array<asio::posix::descriptor_base::wait_type, 3> kWaits{
    asio::posix::descriptor_base::wait_read, asio::posix::descriptor_base::wait_write,
    asio::posix::descriptor_base::wait_error};

} // namespace

struct AsioEventDispatcher::Impl
{
    // Declared first: destroyed after the timers and descriptors that use it.
    asio::io_context context{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{asio::make_work_guard(context)};
    std::unordered_map<int, std::shared_ptr<LoopTimer>> timers;
    std::unordered_map<int, std::shared_ptr<Watch>> watches; // by descriptor
    // What the handlers noticed, sent from processEvents().
    std::vector<std::weak_ptr<LoopTimer>> firedTimers;
    std::vector<std::pair<std::weak_ptr<Watch>, int>> readySockets;
    std::atomic<bool> wakePending{false};
    std::atomic<bool> interrupted{false};
    // The thread that runs the passes, and how many of its passes are under way (nested
    // loops make more than one). Events posted on that thread during a pass need no wake-up
    // through the io_context: the pass sees them before it would wait (ownWake).
    std::atomic<std::thread::id> owner{};
    int depth = 0;
    bool ownWake = false;
    // The last pass of an event loop sent Qt's events and left the io_context to this one.
    bool handlersOwed = false;

    void armTimer(const std::shared_ptr<LoopTimer> &timer)
    {
        timer->timer.expires_at(timer->deadline);
        timer->timer.async_wait([this, weak = std::weak_ptr<LoopTimer>(timer)](error_code ec) {
            auto fired = weak.lock();
            if (ec || !fired)
                return;
            // The next period starts from this deadline; one missed entirely is skipped.
            const auto now = Steady::now();
            fired->deadline += std::chrono::milliseconds(fired->interval);
            if (fired->deadline < now)
                fired->deadline = now + std::chrono::milliseconds(fired->interval);
            armTimer(fired);
            firedTimers.push_back(fired);
        });
    }

    void armWatch(const std::shared_ptr<Watch> &watch, int type)
    {
        if (!watch->usable || watch->waiting[type] || !watch->notifiers[type])
            return;
        // Asio waits for the next change of readiness; a descriptor already ready would
        // never see one, so it is asked first.
        pollfd probe{watch->fd, kPollEvents[type], 0};
        if (::poll(&probe, 1, 0) > 0 && (probe.revents & kPollWakes[type]) != 0) {
            readySockets.emplace_back(watch, type);
            return;
        }
        watch->waiting[type] = true;
        watch->descriptor.async_wait(kWaits[type], [this, weak = std::weak_ptr<Watch>(watch), type](error_code ec) {
            auto ready = weak.lock();
            if (!ready)
                return;
            ready->waiting[type] = false;
            if (!ec)
                readySockets.emplace_back(ready, type);
        });
    }

    bool sendTimers()
    {
        if (firedTimers.empty())
            return false;
        std::vector<std::weak_ptr<LoopTimer>> fired;
        fired.swap(firedTimers);
        for (const auto &weak : fired) {
            auto timer = weak.lock();
            // Killed meanwhile, or its id given to a new timer: nothing to send.
            if (!timer || timer->inEvent)
                continue;
            auto it = timers.find(timer->id);
            if (it == timers.end() || it->second != timer)
                continue;
            timer->inEvent = true;
            QTimerEvent event(timer->id);
            QCoreApplication::sendEvent(timer->object, &event);
            timer->inEvent = false;
        }
        return true;
    }

    bool sendSockets()
    {
        if (readySockets.empty())
            return false;
        std::vector<std::pair<std::weak_ptr<Watch>, int>> ready;
        ready.swap(readySockets);
        for (const auto &[weak, type] : ready) {
            auto watch = weak.lock();
            if (!watch || !watch->notifiers[type])
                continue;
            QEvent event(QEvent::SockAct);
            QCoreApplication::sendEvent(watch->notifiers[type], &event);
            // The slot may have disabled or deleted the notifier.
            auto it = watches.find(watch->fd);
            if (it != watches.end() && it->second == watch)
                armWatch(watch, type);
        }
        return true;
    }

    void release(Watch &watch)
    {
        if (watch.usable)
            watch.descriptor.release(); // never closes: the descriptor is its owner's
        watch.usable = false;
    }
};

AsioEventDispatcher::AsioEventDispatcher(QObject *parent)
    : QAbstractEventDispatcher(parent), _impl(std::make_unique<Impl>())
{
}

AsioEventDispatcher::~AsioEventDispatcher()
{
    closingDown();
}

asio::io_context &AsioEventDispatcher::context()
{
    return _impl->context;
}

AsioEventDispatcher *AsioEventDispatcher::current()
{
    return dynamic_cast<AsioEventDispatcher *>(QAbstractEventDispatcher::instance());
}

bool AsioEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    Impl &d = *_impl;
    d.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++d.depth;
    const auto leave = qScopeGuard([&d] { --d.depth; });
    d.interrupted = false;
    // Whether events were posted for this pass, on this thread or woken from another.
    const bool posted = d.ownWake;
    d.ownWake = false;
    emit awake();
    QCoreApplication::sendPostedEvents();
    bool handled = d.sendTimers();
    handled = d.sendSockets() || handled;
    if (d.interrupted)
        return handled;

    // Every turn of the io_context ends in a poll of its reactor (an epoll_wait that finds
    // nothing when the turn had work). An event loop calls again at once, so a pass that
    // sent Qt's events leaves the handlers to that next pass, which then runs them whatever
    // it sends: the reactor is asked once for both, and neither side waits more than a pass.
    const bool looping = flags.testFlag(QEventLoop::WaitForMoreEvents) && flags.testFlag(QEventLoop::EventLoopExec);
    if ((handled || posted) && looping && !d.handlersOwed) {
        d.handlersOwed = true;
        return true;
    }
    d.handlersOwed = false;

    const bool wait = flags.testFlag(QEventLoop::WaitForMoreEvents) && !handled && d.firedTimers.empty()
        && d.readySockets.empty();
    std::size_t ran = 0;
    try {
        bool more = true;
        if (wait) {
            emit aboutToBlock();
            // An event posted meanwhile on this thread (ownWake) is sent by the next pass.
            if (!d.ownWake) {
                const auto waitFrom = Steady::now();
                ran = d.context.run_one();
                // An idle loop woken by a handler that left Qt work (a request for the
                // engine, a timer, a socket notifier) sends that work first: the reactor was
                // asked once this pass, and asking it again now would mostly find nothing (one
                // descriptor woke an idle loop), an empty epoll_wait for every message. Any
                // handler the wake-up readied besides is at the front of the io_context's
                // queue, and the next pass that turns to the io_context runs it before the
                // reactor is asked again. A loop that is not idle (the wait was short) runs on
                // as below, so that what one poll of the reactor finds is read, and reaches
                // the engine, together.
                const bool qtWork = d.ownWake || !d.firedTimers.empty() || !d.readySockets.empty();
                more = !(qtWork && Steady::now() - waitFrom >= kIdleWait);
            }
        }
        while (more && ran < std::size_t(kHandlersPerPass) && d.context.poll_one() > 0)
            ++ran;
    } catch (const std::exception &error) {
        spdlog::error("event loop handler failed: {}", error.what());
        ran = std::max<std::size_t>(ran, 1);
    }
    if (d.context.stopped())
        d.context.restart();
    handled = d.sendTimers() || handled;
    handled = d.sendSockets() || handled;
    return handled || ran > 0 || d.ownWake;
}

void AsioEventDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    Impl &d = *_impl;
    const int fd = int(notifier->socket());
    const int type = int(notifier->type());
    auto &watch = d.watches[fd];
    if (!watch) {
        watch = std::make_shared<Watch>(d.context, fd);
        error_code ec;
        watch->descriptor.assign(fd, ec);
        if (ec) {
            spdlog::warn("cannot watch descriptor {}: {}", fd, ec.message());
            watch->usable = false;
        }
    }
    watch->notifiers[std::size_t(type)] = notifier;
    d.armWatch(watch, type);
}

void AsioEventDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    Impl &d = *_impl;
    auto it = d.watches.find(int(notifier->socket()));
    if (it == d.watches.end())
        return;
    auto &watch = *it->second;
    auto &slot = watch.notifiers[std::size_t(notifier->type())];
    if (slot != notifier)
        return;
    slot = nullptr;
    if (watch.notifiers[0] || watch.notifiers[1] || watch.notifiers[2])
        return; // a wait of its kind still pending finds no notifier and ends there
    d.release(watch);
    d.watches.erase(it);
}

void AsioEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object)
{
    Impl &d = *_impl;
    auto timer = std::make_shared<LoopTimer>(d.context, timerId, std::max<qint64>(0, interval), timerType, object);
    timer->deadline = Steady::now() + std::chrono::milliseconds(timer->interval);
    d.timers[timerId] = timer;
    d.armTimer(timer);
}

bool AsioEventDispatcher::unregisterTimer(int timerId)
{
    Impl &d = *_impl;
    auto it = d.timers.find(timerId);
    if (it == d.timers.end())
        return false;
    it->second->timer.cancel();
    d.timers.erase(it);
    return true;
}

bool AsioEventDispatcher::unregisterTimers(QObject *object)
{
    Impl &d = *_impl;
    bool found = false;
    for (auto it = d.timers.begin(); it != d.timers.end();) {
        if (it->second->object == object) {
            it->second->timer.cancel();
            it = d.timers.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found;
}

QList<QAbstractEventDispatcher::TimerInfo> AsioEventDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> list;
    for (const auto &[id, timer] : _impl->timers)
        if (timer->object == object)
            list.append(TimerInfo(id, int(timer->interval), timer->type));
    return list;
}

int AsioEventDispatcher::remainingTime(int timerId)
{
    auto it = _impl->timers.find(timerId);
    if (it == _impl->timers.end())
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->second->deadline - Steady::now());
    return int(std::max<std::int64_t>(0, left.count()));
}

void AsioEventDispatcher::wakeUp()
{
    Impl &d = *_impl;
    // From the loop's own thread during a pass (a handler's or a slot's post): that pass
    // does not wait, and the next one sends the event.
    if (d.owner.load(std::memory_order_relaxed) == std::this_thread::get_id() && d.depth > 0) {
        d.ownWake = true;
        return;
    }
    // One wake-up at a time: it runs before the next pass over the posted events.
    if (d.wakePending.exchange(true))
        return;
    asio::post(d.context, [impl = &d] {
        impl->wakePending = false;
        impl->ownWake = true;
    });
}

void AsioEventDispatcher::interrupt()
{
    _impl->interrupted = true;
    wakeUp();
}

void AsioEventDispatcher::closingDown()
{
    Impl &d = *_impl;
    for (auto &[id, timer] : d.timers)
        timer->timer.cancel();
    d.timers.clear();
    for (auto &[fd, watch] : d.watches)
        d.release(*watch);
    d.watches.clear();
    d.firedTimers.clear();
    d.readySockets.clear();
}

} // namespace veltrana::backend
