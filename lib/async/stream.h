#pragma once

// Single-threaded streams for the Qt main thread.
//
// A Stream<T> is a cheap, copyable description of a source of values. Each call to
// listen() starts one independent listening: the stream's start function receives an
// Emitter for it and returns a teardown function. listen() returns a Subscription;
// cancelling it (or destroying it) runs the teardown once and guarantees that none of
// the listener's callbacks is called afterwards, including deliveries that the producer
// had already queued on the event loop with Emitter::post().
//
// Thread rules: everything here is used from the thread that owns the Qt application
// object; nothing is thread-safe.

#include <QCoreApplication>
#include <QMetaObject>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace veltrana::async {

namespace detail {

class ListenStateBase
{
public:
    virtual ~ListenStateBase() = default;

    bool active = true;
    // How many deliveries are running on the stack right now; the listener's callbacks
    // are released once the listening has ended and none is running.
    int delivering = 0;
    std::function<void()> teardown;

    void cancel()
    {
        if (!active)
            return;
        active = false;
        if (auto t = std::exchange(teardown, nullptr))
            t();
        releaseIfIdle();
    }

    // Drops the listener's callbacks (and whatever they captured) after the end, so
    // that a producer still holding an emitter keeps nothing of the listener alive.
    void releaseIfIdle()
    {
        if (!active && delivering == 0)
            releaseCallbacks();
    }

protected:
    virtual void releaseCallbacks() = 0;
};

template<typename T>
class ListenState final : public ListenStateBase
{
public:
    std::function<void(const T &)> onNext;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;

protected:
    void releaseCallbacks() override
    {
        onNext = nullptr;
        onError = nullptr;
        onDone = nullptr;
    }
};

// Marks a delivery in progress for the lifetime of the guard.
class DeliveryGuard
{
public:
    explicit DeliveryGuard(std::shared_ptr<ListenStateBase> state) : _state(std::move(state)) { ++_state->delivering; }
    DeliveryGuard(const DeliveryGuard &) = delete;
    DeliveryGuard &operator=(const DeliveryGuard &) = delete;
    ~DeliveryGuard()
    {
        --_state->delivering;
        _state->releaseIfIdle();
    }

private:
    std::shared_ptr<ListenStateBase> _state;
};

} // namespace detail

// The handle of one listening. Move-only; destroying it cancels.
class Subscription
{
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<detail::ListenStateBase> state) : _state(std::move(state)) {}
    Subscription(Subscription &&) noexcept = default;
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            _state = std::move(other._state);
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { cancel(); }

    // Stops the listening at once: the teardown runs now, no callback runs after this.
    void cancel()
    {
        if (auto s = std::exchange(_state, nullptr))
            s->cancel();
    }

    // True until cancelled or until the stream finished (done or error).
    bool isActive() const { return _state && _state->active; }

private:
    std::shared_ptr<detail::ListenStateBase> _state;
};

// What a stream's producer uses to deliver to one listener. Copyable; every copy
// speaks to the same listening. Calls after cancel, done or error are ignored.
template<typename T>
class Emitter
{
public:
    explicit Emitter(std::shared_ptr<detail::ListenState<T>> state) : _state(std::move(state)) {}

    bool isActive() const { return _state && _state->active; }

    // True when both emitters speak to the same listening.
    bool sameListening(const Emitter &other) const { return _state == other._state; }

    // Delivers at once, on the caller's stack.
    void next(const T &value) const
    {
        if (!isActive() || !_state->onNext)
            return;
        detail::DeliveryGuard guard(_state);
        _state->onNext(value);
    }

    // Ends the listening with an error; the teardown runs.
    void error(std::exception_ptr error) const
    {
        if (!isActive())
            return;
        auto state = _state;
        auto onError = state->onError;
        state->cancel();
        if (onError)
            onError(error);
    }

    // Ends the listening normally; the teardown runs.
    void done() const
    {
        if (!isActive())
            return;
        auto state = _state;
        auto onDone = state->onDone;
        state->cancel();
        if (onDone)
            onDone();
    }

    // Queues a delivery on the event loop; it is dropped if the listening has been
    // cancelled by the time it runs.
    void post(T value) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self = *this, v = std::move(value)]() { self.next(v); },
            Qt::QueuedConnection);
    }

    void postError(std::exception_ptr e) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self = *this, e]() { self.error(e); }, Qt::QueuedConnection);
    }

private:
    std::shared_ptr<detail::ListenState<T>> _state;
};

template<typename T>
class Stream
{
public:
    using value_type = T;
    // Starts one listening and returns its teardown (may be empty).
    using StartFunction = std::function<std::function<void()>(Emitter<T>)>;

    Stream() = default;
    explicit Stream(StartFunction start) : _start(std::make_shared<StartFunction>(std::move(start))) {}

    bool isValid() const { return _start != nullptr; }

    Subscription listen(std::function<void(const T &)> onNext,
                        std::function<void(std::exception_ptr)> onError = {},
                        std::function<void()> onDone = {}) const
    {
        auto state = std::make_shared<detail::ListenState<T>>();
        state->onNext = std::move(onNext);
        state->onError = std::move(onError);
        state->onDone = std::move(onDone);
        if (_start) {
            auto teardown = (*_start)(Emitter<T>(state));
            if (state->active)
                state->teardown = std::move(teardown);
            else if (teardown)
                teardown(); // finished or cancelled while starting
        }
        return Subscription(state);
    }

    // A stream of f(value) for every value of this one. An exception thrown by f ends
    // the mapped listening with that error (the source listening is cancelled).
    template<typename F, typename U = std::decay_t<std::invoke_result_t<F, const T &>>>
    Stream<U> map(F f) const
    {
        auto source = *this;
        return Stream<U>([source, f = std::move(f)](Emitter<U> out) -> std::function<void()> {
            auto sub = std::make_shared<Subscription>(source.listen(
                [out, f](const T &v) {
                    std::optional<U> mapped;
                    try {
                        mapped.emplace(f(v));
                    } catch (...) {
                        out.error(std::current_exception());
                        return;
                    }
                    out.next(*mapped);
                },
                [out](std::exception_ptr e) { out.error(e); },
                [out]() { out.done(); }));
            return [sub]() { sub->cancel(); };
        });
    }

private:
    std::shared_ptr<StartFunction> _start;
};

} // namespace veltrana::async
