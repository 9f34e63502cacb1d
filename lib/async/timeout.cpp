/*
 * Races a task against a timer: both settle one shared outcome, the first to do so resumes the
 * waiting coroutine, and the flags left in that outcome decide between return, rethrow and
 * TimeoutError.
 */
#include "lib/async/timeout.h"

namespace veltrana::async {

namespace detail {

QCoro::Task<> runInto(QCoro::Task<> task, std::shared_ptr<TaskOutcome> outcome)
{
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // Both fields must be final before settle(), which may resume withTimeout() on this very
    // stack.
    outcome->finished = true;
    outcome->settle();
}

} // namespace detail

QCoro::Task<> withTimeout(QCoro::Task<> task, Duration timeout, TimerSource &timerSource)
{
    auto outcome = std::make_shared<detail::TaskOutcome>();
    // Started at once; dropping the handle detaches it. It catches everything itself.
    (void)detail::runInto(std::move(task), outcome);
    TimerHandle timer;
    if (!outcome->settled)
        timer = timerSource.singleShot(timeout, [outcome]() { outcome->settle(); });
    detail::FirstOutcomeAwaiter waiting{outcome};
    co_await waiting;
    timer.cancel();
    if (!outcome->finished)
        throw TimeoutError("The operation did not end in time");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
}

} // namespace veltrana::async
