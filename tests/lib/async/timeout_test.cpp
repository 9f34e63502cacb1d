/*
 * Checks waits that are bounded in time: the first value of a stream, and the outcome of a task.
 * Each wait is wrapped in a coroutine that writes how it ended into a string, so a test can move
 * the fake clock step by step and read the string in between without blocking. Besides the
 * outcome, the tests check that a finished wait leaves no listener on the subject and no timer on
 * the clock.
 */
#include "lib/async/fake_clock.h"
#include "lib/async/replay_subject.h"
#include "lib/async/timeout.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace veltrana::async {
namespace {

using namespace std::chrono_literals;

// Where a started wait ended: "value <v>", "timeout", "error <text>", or "" while running.
template<typename T>
QCoro::Task<> record(QCoro::Task<T> task, std::string *outcome)
{
    // An awaited void task has no value to print, hence the compile-time branch. The handler for
    // TimeoutError stands before the general one, so that a timeout gets its own word instead of
    // an error text.
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            *outcome = "done";
        } else {
            *outcome = "value " + std::to_string(co_await std::move(task));
        }
    } catch (const TimeoutError &) {
        *outcome = "timeout";
    } catch (const std::exception &e) {
        *outcome = std::string("error ") + e.what();
    }
}

TEST(TimeoutTest, FirstValueTakesAReplayedValueAtOnce)
{
    FakeClock clock;
    ReplaySubject<int> subject(7);
    std::string outcome;
    auto run = record(firstValue(subject.stream(), 3s, clock), &outcome);
    EXPECT_EQ(outcome, "value 7");
    EXPECT_EQ(subject.listenerCount(), 0u);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(TimeoutTest, FirstValueWaitsUntilTheLimitAndNoLonger)
{
    FakeClock clock;
    ReplaySubject<int> subject;
    std::string outcome;
    auto late = record(firstValue(subject.stream(), 3s, clock), &outcome);
    // One millisecond short of the limit, so the wait must still be running and can take the value
    // 4.
    clock.advance(2999ms);
    EXPECT_EQ(outcome, "");
    subject.add(4);
    EXPECT_EQ(outcome, "value 4");

    std::string second;
    auto timedOut = record(firstValue(subject.stream().map([](int v) { return v; }), 3s, clock), &second);
    EXPECT_EQ(second, "value 4"); // replayed

    ReplaySubject<int> silent;
    std::string third;
    auto never = record(firstValue(silent.stream(), 3s, clock), &third);
    // This wait started when the clock stood at 2999 ms, so its limit falls at 5999 ms, exactly
    // where this step ends.
    clock.advance(3s);
    EXPECT_EQ(third, "timeout");
    EXPECT_EQ(silent.listenerCount(), 0u); // the listening ended with the wait
}

TEST(TimeoutTest, FirstValueReportsAStreamThatFailsOrEnds)
{
    FakeClock clock;
    std::string failed;
    // The stream fails while it is being started, before the wait has suspended, and returns an
    // empty teardown.
    auto a = record(firstValue(Stream<int>([](Emitter<int> out) -> std::function<void()> {
                                   out.error(std::make_exception_ptr(std::runtime_error("broken")));
                                   return {};
                               }),
                               3s, clock),
                    &failed);
    EXPECT_EQ(failed, "error broken");

    std::string ended;
    ReplaySubject<int> closed;
    closed.close();
    auto b = record(firstValue(closed.stream(), 3s, clock), &ended);
    EXPECT_EQ(ended, "error The stream ended without a value");
}

QCoro::Task<> sleepThen(FakeClock *clock, Duration d, bool fail)
{
    co_await clock->sleep(d);
    if (fail)
        throw std::runtime_error("failed late");
}

TEST(TimeoutTest, WithTimeoutPassesTheTaskOutcomeOrGivesUp)
{
    FakeClock clock;
    std::string finished;
    auto a = record(withTimeout(sleepThen(&clock, 1s, false), 3s, clock), &finished);
    clock.advance(1s);
    EXPECT_EQ(finished, "done");

    std::string failed;
    auto b = record(withTimeout(sleepThen(&clock, 1s, true), 3s, clock), &failed);
    clock.advance(1s);
    EXPECT_EQ(failed, "error failed late");

    std::string slow;
    auto c = record(withTimeout(sleepThen(&clock, 5s, true), 3s, clock), &slow);
    // The task needs 5 s but the limit is 3 s, so the timeout wins; the 2 s that follow let the
    // abandoned task reach its throw.
    clock.advance(3s);
    EXPECT_EQ(slow, "timeout");
    clock.advance(2s); // the task ends in the background; its failure goes nowhere
    EXPECT_EQ(slow, "timeout");
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

} // namespace
} // namespace veltrana::async
