#pragma once

// Driving code that waits on the fake clock (lib/async/fake_clock.h) from a test: queued
// event-loop work runs between the clock's steps, so deliveries and timers interleave as
// they would in real time.

#include "lib/async/fake_clock.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace veltrana::test {

using namespace std::chrono_literals;

// Runs whatever is queued on the event loop (posted deliveries, lock hand-overs) without
// moving time.
inline void flushEvents()
{
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Moves the fake clock forward by `total` in steps, running queued work after each.
inline void advance(async::FakeClock &clock, async::Duration total, async::Duration step = 10ms)
{
    flushEvents();
    for (async::Duration moved{0}; moved < total; moved += step) {
        clock.advance(std::min(step, total - moved));
        flushEvents();
    }
}

// Real time a step on the fake clock may wait for work that does not run on it (threads,
// files, child processes), on a machine as busy as it gets.
inline constexpr int kRealTimeLimitMs = 30'000;

// Moves the fake clock forward in steps, running queued work after each, until done() holds.
// Once `fakeLimit` has passed on the fake clock, the clock goes on only as fast as real time
// does, for up to kRealTimeLimitMs: work that runs outside the clock (a thread, a file, a
// process) takes what it takes on a busy machine, and what follows it on the clock still
// comes. Whether done() held.
inline bool advanceUntil(async::FakeClock &clock, const std::function<bool()> &done, async::Duration fakeLimit = 60s,
                         async::Duration step = 10ms)
{
    flushEvents();
    for (async::Duration moved{0}; !done() && moved < fakeLimit; moved += step) {
        clock.advance(std::min(step, fakeLimit - moved));
        flushEvents();
    }
    const int stepMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(step).count());
    for (int waited = 0; !done() && waited < kRealTimeLimitMs; waited += stepMs) {
        if (waitUntil(done, stepMs))
            break;
        clock.advance(step);
        flushEvents();
    }
    return done();
}

// Runs task to its end: queued work first, then time moves on the fake clock in steps
// until it ends (at most `limit` of fake time; then up to kRealTimeLimitMs of real time).
// Rethrows the task's failure.
template<typename T>
T drive(async::FakeClock &clock, QCoro::Task<T> task, async::Duration limit = 60s)
{
    auto outcome = std::make_shared<detail::AwaitOutcome<T>>();
    auto runner = detail::runToEnd<T>(std::move(task), outcome, nullptr);
    if (!advanceUntil(clock, [&] { return outcome->finished; }, limit))
        throw std::runtime_error("the task did not end within the time limit");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

} // namespace veltrana::test
