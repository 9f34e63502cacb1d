#pragma once

// Waiting with a limit: the first value of a stream, or the end of a task, within a time
// measured on a TimerSource (the process-wide timers() unless one is passed).
//
// firstValue() listens, takes the first value and cancels the listening; withTimeout()
// awaits a task. Both raise TimeoutError when the time runs out first. A task that is
// still running at the time-out goes on in the background (it is never cancelled) and its
// outcome, success or failure, is dropped.
//
// Thread rules: main thread only. The TimerSource must outlive the wait.

#include "lib/async/clock.h"
#include "lib/async/stream.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace veltrana::async {

class TimeoutError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

// One waiting coroutine, resumed once by whichever outcome settles first.
struct FirstOutcome
{
    std::coroutine_handle<> waiter;
    bool settled = false;

    void settle()
    {
        if (settled)
            return;
        settled = true;
        if (auto w = std::exchange(waiter, {}))
            w.resume();
    }
};

struct FirstOutcomeAwaiter
{
    std::shared_ptr<FirstOutcome> state;

    bool await_ready() const noexcept { return state->settled; }
    void await_suspend(std::coroutine_handle<> waiting) noexcept { state->waiter = waiting; }
    void await_resume() const noexcept {}
};

struct TaskOutcome : FirstOutcome
{
    bool finished = false;
    std::exception_ptr error;
};

// Awaits task and settles outcome with its result.
QCoro::Task<> runInto(QCoro::Task<> task, std::shared_ptr<TaskOutcome> outcome);

} // namespace detail

// The first value of stream. Raises TimeoutError when none arrives within timeout, the
// stream's error when it fails first, and std::runtime_error when it ends without a value.
template<typename T>
QCoro::Task<T> firstValue(Stream<T> stream, Duration timeout, TimerSource &timerSource = timers())
{
    struct State : detail::FirstOutcome
    {
        std::optional<T> value;
        std::exception_ptr error;
        bool ended = false;
    };
    auto state = std::make_shared<State>();
    Subscription listening = stream.listen(
        [state](const T &value) {
            if (state->settled)
                return;
            state->value = value;
            state->settle();
        },
        [state](std::exception_ptr error) {
            if (state->settled)
                return;
            state->error = error;
            state->settle();
        },
        [state]() {
            if (state->settled)
                return;
            state->ended = true;
            state->settle();
        });
    TimerHandle timer = timerSource.singleShot(timeout, [state]() { state->settle(); });
    detail::FirstOutcomeAwaiter waiting{state};
    co_await waiting;
    listening.cancel();
    timer.cancel();
    if (state->error)
        std::rethrow_exception(state->error);
    if (state->ended)
        throw std::runtime_error("The stream ended without a value");
    if (!state->value)
        throw TimeoutError("No value arrived in time");
    co_return std::move(*state->value);
}

// Awaits task; raises TimeoutError when it has not ended within timeout, else its own
// failure.
QCoro::Task<> withTimeout(QCoro::Task<> task, Duration timeout, TimerSource &timerSource = timers());

} // namespace veltrana::async
