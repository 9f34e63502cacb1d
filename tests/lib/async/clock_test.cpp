/*
 * Checks the sources of time: FakeClock, which moves only when advance is called, the override of
 * the process-wide clock and timers, and QtTimerSource on real time. Many FakeClock tests log each
 * firing with its name and the fake time, so one comparison of fired proves both the order and the
 * due times. The QtTimerSource tests wait for real and therefore check how often a callback ran,
 * not when.
 */
#include "lib/async/clock.h"
#include "lib/async/fake_clock.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace veltrana::async {
namespace {

using namespace std::chrono_literals;

class FakeClockTest : public ::testing::Test
{
protected:
    FakeClock clock;
    std::vector<std::string> fired;

    // Milliseconds since the fake clock's start.
    long long elapsed() const
    {
        return std::chrono::duration_cast<Duration>(clock.now() - FakeClock::defaultStart()).count();
    }
    // The callback reads the clock when it fires, not when it is made: a 20 ms timer logs
    // "tie1@20" even inside advance(50ms), because the clock stands at the due time while a
    // callback runs. It holds this, so it must not run after the fixture is gone.
    std::function<void()> record(std::string name)
    {
        return [this, name]() { fired.push_back(name + "@" + std::to_string(elapsed())); };
    }
};

TEST_F(FakeClockTest, TimeStandsStillUntilAdvanced)
{
    const auto start = clock.now();
    EXPECT_EQ(clock.now(), start);
    clock.advance(1500ms);
    EXPECT_EQ(clock.now() - start, 1500ms);
}

TEST_F(FakeClockTest, DueTimersFireInTimeOrderWithNowAtTheirDueTime)
{
    // Each handle is kept in a variable because dropping it would cancel its timer.
    auto late = clock.singleShot(30ms, record("late"));
    auto early = clock.singleShot(10ms, record("early"));
    auto tieFirst = clock.singleShot(20ms, record("tie1"));
    auto tieSecond = clock.singleShot(20ms, record("tie2"));
    auto beyond = clock.singleShot(100ms, record("beyond"));
    clock.advance(50ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"early@10", "tie1@20", "tie2@20", "late@30"}));
    EXPECT_EQ(elapsed(), 50);
    EXPECT_FALSE(early.isActive());
    EXPECT_TRUE(beyond.isActive());
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST_F(FakeClockTest, TimersScheduledByCallbacksFireWithinTheSameAdvance)
{
    TimerHandle chained;
    auto first = clock.singleShot(10ms, [&]() {
        fired.push_back("first@" + std::to_string(elapsed()));
        // Counted from the callback's own time, 10 + 15 = 25 ms. That lies within the 30 ms being
        // advanced, and after the other timer at 20.
        chained = clock.singleShot(15ms, record("chained"));
    });
    auto other = clock.singleShot(20ms, record("other"));
    clock.advance(30ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"first@10", "other@20", "chained@25"}));
}

TEST_F(FakeClockTest, PeriodicTimerFiresEveryIntervalUntilCancelled)
{
    TimerHandle tick = clock.periodic(10ms, record("tick"));
    // 35 ms cover the ticks at 10, 20 and 30; the one due at 40 is still pending when the timer is
    // cancelled.
    clock.advance(35ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"tick@10", "tick@20", "tick@30"}));
    tick.cancel();
    clock.advance(50ms);
    EXPECT_EQ(fired.size(), 3u);
    EXPECT_THROW(clock.periodic(0ms, [] {}), std::invalid_argument);
}

TEST_F(FakeClockTest, CancelledOrDroppedTimersNeverFire)
{
    auto cancelled = clock.singleShot(10ms, record("cancelled"));
    cancelled.cancel();
    {
        // The handle goes out of scope at the closing brace, which cancels the timer before the
        // clock has moved.
        auto dropped = clock.singleShot(10ms, record("dropped"));
    }
    // A callback cancelling a later timer in the same window wins over it.
    TimerHandle victim = clock.singleShot(20ms, record("victim"));
    auto killer = clock.singleShot(15ms, [&]() { victim.cancel(); });
    // A periodic timer may cancel itself from its own callback.
    TimerHandle selfStopping;
    int selfCount = 0;
    // The callback refers to a handle that is assigned only after periodic returns. This works
    // because nothing fires before the advance; the ticks at 5 and 10 ms run, and the second one
    // stops the rest.
    selfStopping = clock.periodic(5ms, [&]() {
        if (++selfCount == 2)
            selfStopping.cancel();
    });
    clock.advance(100ms);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(selfCount, 2);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(FakeClockTest, SleepCompletesWhenTimeReachesIt)
{
    bool woke = false;
    auto task = [](FakeClock *c, bool *flag) -> QCoro::Task<> {
        co_await c->sleep(200ms);
        *flag = true;
    }(&clock, &woke);
    // One millisecond short must not wake the sleeper; the next step lands exactly on 200 ms,
    // which already counts as due.
    clock.advance(199ms);
    EXPECT_FALSE(woke);
    clock.advance(1ms);
    EXPECT_TRUE(woke);
    EXPECT_TRUE(task.isReady());
}

TEST(TimeDefaultsTest, OverrideReplacesTheProcessWideClockAndTimersAndRestoresThem)
{
    Clock *real = &clock();
    TimerSource *realTimers = &timers();
    {
        FakeClock fake;
        // The fake is passed twice because it serves as both clock and timer source. The scope is
        // declared after it and so destroyed first: the real ones are back before the fake is
        // gone.
        ScopedTimeOverride scope(fake, fake);
        EXPECT_EQ(&clock(), &fake);
        EXPECT_EQ(&timers(), &fake);
        EXPECT_EQ(clock().now(), FakeClock::defaultStart());
    }
    EXPECT_EQ(&clock(), real);
    EXPECT_EQ(&timers(), realTimers);
}

TEST(QtTimerSourceTest, SingleShotFiresOnceAndCancelledTimerDoesNot)
{
    QtTimerSource source;
    int fired = 0;
    int cancelledFired = 0;
    auto handle = source.singleShot(1ms, [&]() { ++fired; });
    auto cancelled = source.singleShot(1ms, [&]() { ++cancelledFired; });
    cancelled.cancel();
    // Waiting on the same source lets the real timers run; 20 ms leave the 1 ms timer ample time
    // and would also expose a second firing.
    test::await(source.sleep(20ms));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelledFired, 0);
    EXPECT_FALSE(handle.isActive());
}

TEST(QtTimerSourceTest, PeriodicKeepsFiringUntilCancelledFromItsCallback)
{
    QtTimerSource source;
    int ticks = 0;
    TimerHandle tick;
    tick = source.periodic(1ms, [&]() {
        if (++ticks == 3)
            tick.cancel();
    });
    // Far longer than three intervals, so a timer that survived its own cancel would push ticks
    // past 3.
    test::await(source.sleep(50ms));
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(tick.isActive());
}

} // namespace
} // namespace veltrana::async
