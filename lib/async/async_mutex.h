#pragma once

// A mutual-exclusion lock for coroutines on the Qt main thread.
//
// lock() completes at once when the mutex is free; otherwise the caller waits in line.
// Waiters get the lock strictly in the order they asked for it (FIFO): on unlock the
// lock passes directly to the first waiter, so nobody can overtake the line. The waiter
// is resumed from the event loop, never on the stack of the releasing code.
//
// A Lock owns the mutex until it is destroyed or unlock() is called. The mutex state is
// shared with its locks and waiters, so destroying the AsyncMutex while it is held is
// safe: the line is still served as locks are released.
//
// Thread rules: main thread only; needs a running Qt event loop to hand the lock over.

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <memory>
#include <type_traits>
#include <utility>

namespace veltrana::async {

namespace detail {
template<typename Task>
struct TaskResult;
template<typename R>
struct TaskResult<QCoro::Task<R>>
{
    using type = R;
};
} // namespace detail

class AsyncMutex
{
    struct State;

public:
    // Ownership of the mutex. Move-only; an empty Lock (default-constructed or moved
    // from) owns nothing.
    class Lock
    {
    public:
        Lock() = default;
        Lock(Lock &&other) noexcept : _state(std::exchange(other._state, nullptr)) {}
        Lock &operator=(Lock &&other) noexcept
        {
            if (this != &other) {
                unlock();
                _state = std::exchange(other._state, nullptr);
            }
            return *this;
        }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;
        ~Lock() { unlock(); }

        // Releases the mutex now (or does nothing when this Lock owns nothing).
        void unlock();
        bool ownsLock() const { return _state != nullptr; }

    private:
        friend class AsyncMutex;
        explicit Lock(std::shared_ptr<State> state) : _state(std::move(state)) {}
        std::shared_ptr<State> _state;
    };

    AsyncMutex();
    AsyncMutex(const AsyncMutex &) = delete;
    AsyncMutex &operator=(const AsyncMutex &) = delete;
    ~AsyncMutex();

    // Waits for the mutex and returns its ownership.
    QCoro::Task<Lock> lock();

    bool isLocked() const;
    // Coroutines waiting in line right now.
    std::size_t waiterCount() const;

    // Runs f (returning a QCoro::Task<R>) while holding the mutex and returns its result;
    // the mutex is released however f ends, and f's exception reaches the caller.
    template<typename F>
    auto withLock(F f) -> std::invoke_result_t<F>
    {
        return _withLock(_state, std::move(f));
    }

private:
    struct State
    {
        bool locked = false;
        std::deque<std::coroutine_handle<>> waiters;
    };

    static QCoro::Task<Lock> _acquire(std::shared_ptr<State> state);

    template<typename F>
    static auto _withLock(std::shared_ptr<State> state, F f) -> std::invoke_result_t<F>
    {
        auto held = co_await _acquire(std::move(state));
        if constexpr (std::is_void_v<typename detail::TaskResult<std::invoke_result_t<F>>::type>) {
            co_await f();
        } else {
            co_return co_await f();
        }
    }

    std::shared_ptr<State> _state;
};

} // namespace veltrana::async
