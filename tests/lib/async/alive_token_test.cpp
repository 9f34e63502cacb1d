/*
 * Checks that a guard taken from an AliveToken turns false once that token is ended or destroyed,
 * first on bare tokens and then in a coroutine whose object is deleted while it sleeps. A
 * FakeClock decides when the sleep ends, so the deletion falls exactly between suspension and
 * resumption.
 */
#include "lib/async/alive_token.h"
#include "lib/async/fake_clock.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace veltrana::async {
namespace {

TEST(AliveTokenTest, GuardsEndWithTheirTokenAndCopiesGetTheirOwn)
{
    auto token = std::make_unique<AliveToken>();
    const auto guard = token->guard();
    EXPECT_TRUE(guard);
    AliveToken copy(*token);
    const auto copyGuard = copy.guard();
    token.reset();
    EXPECT_FALSE(guard);
    EXPECT_TRUE(copyGuard) << "a copy's guards do not follow the original";
    copy.end();
    EXPECT_FALSE(copyGuard);
    EXPECT_FALSE(copy.guard()) << "an ended token makes no live guards";
}

// An object whose coroutine writes a member after waiting, the way the App's are written.
class Counter
{
public:
    explicit Counter(FakeClock &clock) : _clock(clock) {}
    QCoro::Task<bool> countLater()
    {
        // Taken before the wait and kept in the coroutine's frame, so it can still be read once
        // the Counter, and _alive with it, is gone. After the wait no member may be touched until
        // it has been tested.
        const auto alive = _alive.guard();
        co_await _clock.sleep(std::chrono::seconds(1));
        if (!alive)
            co_return false;
        ++count;
        co_return true;
    }
    int count = 0;

private:
    FakeClock &_clock;
    AliveToken _alive;
};

TEST(AliveTokenTest, ACoroutineLeavesWhenItsObjectIsGoneMeanwhile)
{
    FakeClock clock;
    auto kept = std::make_unique<Counter>(clock);
    auto dropped = std::make_unique<Counter>(clock);
    std::optional<bool> keptResult, droppedResult;
    auto run = [](Counter &counter, std::optional<bool> *result) -> QCoro::Task<> {
        *result = co_await counter.countLater();
    };
    auto a = run(*kept, &keptResult);
    auto b = run(*dropped, &droppedResult);
    // Both coroutines are suspended in their one-second sleep here. Only the guard of the deleted
    // Counter turns false, so the advance gives true for one and false for the other.
    dropped.reset();
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(keptResult, true);
    EXPECT_EQ(kept->count, 1);
    EXPECT_EQ(droppedResult, false);
}

} // namespace
} // namespace veltrana::async
