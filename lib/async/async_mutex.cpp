#include "lib/async/async_mutex.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace veltrana::async {

namespace {

// Suspends until the releasing side hands the lock over (it stays marked locked).
struct WaitInLine
{
    std::deque<std::coroutine_handle<>> &line;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { line.push_back(handle); }
    void await_resume() const noexcept {}
};

} // namespace

AsyncMutex::AsyncMutex() : _state(std::make_shared<State>()) {}

AsyncMutex::~AsyncMutex() = default;

bool AsyncMutex::isLocked() const
{
    return _state->locked;
}

std::size_t AsyncMutex::waiterCount() const
{
    return _state->waiters.size();
}

QCoro::Task<AsyncMutex::Lock> AsyncMutex::lock()
{
    return _acquire(_state);
}

QCoro::Task<AsyncMutex::Lock> AsyncMutex::_acquire(std::shared_ptr<State> state)
{
    if (!state->locked) {
        state->locked = true;
    } else {
        WaitInLine wait{state->waiters};
        co_await wait;
        // Ownership was handed to us by the releasing Lock.
    }
    co_return Lock(std::move(state));
}

void AsyncMutex::Lock::unlock()
{
    auto state = std::exchange(_state, nullptr);
    if (!state)
        return;
    if (state->waiters.empty()) {
        state->locked = false;
        return;
    }
    // Hand over: the mutex stays locked on behalf of the first waiter, which resumes
    // from the event loop.
    auto next = state->waiters.front();
    state->waiters.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next]() { next.resume(); }, Qt::QueuedConnection);
}

} // namespace veltrana::async
