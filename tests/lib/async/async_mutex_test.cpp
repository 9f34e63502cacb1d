/*
 * Checks the queueing of AsyncMutex: a free mutex is taken at once, waiters are served in the
 * order they asked, and withLock releases when its body returns or throws. Holds are timed by a
 * FakeClock, while a release reaches the next waiter through the Qt event loop. Tests with timed
 * holds therefore turn both in each step: advance the clock to end a hold, then settle() to pass
 * the lock on.
 */
#include "lib/async/async_mutex.h"
#include "lib/async/fake_clock.h"

#include "tests/support/test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace veltrana::async {
namespace {

using namespace std::chrono_literals;

// The lock lives in the coroutine's frame and is released when the coroutine ends, after the "out"
// event. The name is taken by value because the coroutine outlives the caller's temporary string;
// the mutex, clock and events must outlive the coroutine.
QCoro::Task<> holdFor(AsyncMutex *mutex, FakeClock *clock, Duration hold, std::string name,
                      std::vector<std::string> *events)
{
    auto lock = co_await mutex->lock();
    events->push_back(name + " in");
    co_await clock->sleep(hold);
    events->push_back(name + " out");
}

// Runs the queued hand-overs (one event-loop pass each; spare passes cost nothing).
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

TEST(AsyncMutexTest, FreeMutexLocksAtOnceAndUnlocksWithTheLock)
{
    AsyncMutex mutex;
    auto task = mutex.lock();
    ASSERT_TRUE(task.isReady());
    {
        auto lock = test::await(std::move(task));
        EXPECT_TRUE(lock.ownsLock());
        EXPECT_TRUE(mutex.isLocked());
    }
    EXPECT_FALSE(mutex.isLocked());
}

TEST(AsyncMutexTest, WaitersGetTheLockInTheOrderTheyAsked)
{
    AsyncMutex mutex;
    FakeClock clock;
    std::vector<std::string> events;
    // The first holder sleeps longest; the others must still queue behind it in order,
    // never overlapping.
    auto a = holdFor(&mutex, &clock, 30ms, "a", &events);
    auto b = holdFor(&mutex, &clock, 5ms, "b", &events);
    auto c = holdFor(&mutex, &clock, 1ms, "c", &events);
    auto d = holdFor(&mutex, &clock, 0ms, "d", &events);
    // A task runs as soon as it is created, up to its first real wait, so a already holds the
    // mutex and the other three are queued before the clock moves.
    EXPECT_EQ(mutex.waiterCount(), 3u);
    // The 30 ms of a take three steps. Only the settle() after them lets b in, so its 5 ms end in
    // the fourth step, and those of c in the fifth; ten steps leave room for d.
    for (int step = 0; step < 10; ++step) {
        clock.advance(10ms);
        settle();
    }
    EXPECT_EQ(events, (std::vector<std::string>{"a in", "a out", "b in", "b out", "c in", "c out", "d in", "d out"}));
    EXPECT_FALSE(mutex.isLocked());
    EXPECT_EQ(mutex.waiterCount(), 0u);
}

TEST(AsyncMutexTest, ReleasedLockIsNotTakenByALateComerAheadOfTheLine)
{
    AsyncMutex mutex;
    std::vector<std::string> order;
    auto first = test::await(mutex.lock());
    // The lambda captures nothing and takes pointers instead: it is a temporary destroyed at the
    // end of this statement, while its coroutine is still suspended and would read captures
    // through it.
    auto waiter = [](AsyncMutex *m, std::vector<std::string> *out) -> QCoro::Task<> {
        auto lock = co_await m->lock();
        out->push_back("waiter");
    }(&mutex, &order);
    first.unlock();
    // The hand-over is pending on the event loop; a late comer must queue behind it.
    EXPECT_TRUE(mutex.isLocked());
    auto late = [](AsyncMutex *m, std::vector<std::string> *out) -> QCoro::Task<> {
        auto lock = co_await m->lock();
        out->push_back("late");
    }(&mutex, &order);
    // One call serves both: the first coroutine releases the lock as it ends, which queues the
    // next hand-over for a following pass.
    settle();
    EXPECT_EQ(order, (std::vector<std::string>{"waiter", "late"}));
    EXPECT_FALSE(mutex.isLocked());
}

TEST(AsyncMutexTest, WithLockReturnsTheResultAndReleasesOnFailure)
{
    AsyncMutex mutex;
    int value = test::await(mutex.withLock([]() -> QCoro::Task<int> { co_return 5; }));
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(mutex.isLocked());

    EXPECT_THROW(test::await(mutex.withLock([]() -> QCoro::Task<> {
                     throw std::runtime_error("inside");
                     // Not reached, but it makes the lambda a coroutine, so the exception travels
                     // through the awaited task instead of leaving the plain call.
                     co_return;
                 })),
                 std::runtime_error);
    EXPECT_FALSE(mutex.isLocked());
}

TEST(AsyncMutexTest, WithLockSerialisesCriticalSections)
{
    AsyncMutex mutex;
    FakeClock clock;
    int inside = 0;
    int maxInside = 0;
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < 5; ++i) {
        tasks.push_back(mutex.withLock([&]() -> QCoro::Task<> {
            ++inside;
            maxInside = std::max(maxInside, inside);
            // Suspending while inside is raised gives another body the chance to enter; an overlap
            // would push maxInside to 2 or more.
            co_await clock.sleep(1ms);
            --inside;
        }));
    }
    for (int step = 0; step < 10; ++step) {
        clock.advance(1ms);
        settle();
    }
    for (auto &t : tasks)
        EXPECT_TRUE(t.isReady());
    EXPECT_EQ(maxInside, 1);
    EXPECT_EQ(inside, 0);
}

} // namespace
} // namespace veltrana::async
