/*
 * Pins down the life of a listening on a stream: it starts when listen is called, delivers values
 * while active, and ends through an error, completion, cancellation or the loss of its
 * subscription. The tests push values by hand through an emitter kept by a small source and count
 * how often the producer's teardown runs, which must be once however the listening ends. Direct
 * calls such as next deliver before they return, whereas posted ones need the event loop to be
 * drained first. The last tests repeat these checks through map, whose listening is tied to that
 * of its source.
 */
#include "lib/async/stream.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrana::async {
namespace {

// A hand-driven source: the test holds the emitter of the latest listening and counts
// teardowns.
struct ManualSource
{
    // Empty until the first listen, so a test must listen before it dereferences this. A second
    // listen overwrites it, and the earlier emitter can then no longer be reached from here.
    std::optional<Emitter<int>> emitter;
    int starts = 0;
    int teardowns = 0;

    // Both the start function and the teardown capture this. The source therefore has to outlive
    // its subscriptions, which the tests ensure by declaring it first, so that it is destroyed
    // last.
    Stream<int> stream()
    {
        return Stream<int>([this](Emitter<int> e) -> std::function<void()> {
            ++starts;
            emitter = e;
            return [this]() { ++teardowns; };
        });
    }
};

// Runs what post and postError have queued; without this call, posted deliveries stay pending and
// a test would see nothing.
void drainEvents()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

TEST(StreamTest, DeliversValuesInOrderAndTearsDownOnCancel)
{
    ManualSource source;
    std::vector<int> seen;
    auto sub = source.stream().listen([&](const int &v) { seen.push_back(v); });
    source.emitter->next(1);
    source.emitter->next(2);
    EXPECT_TRUE(sub.isActive());
    sub.cancel();
    source.emitter->next(3);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_FALSE(sub.isActive());
    EXPECT_FALSE(source.emitter->isActive());
    EXPECT_EQ(source.teardowns, 1);
    // Cancelling again must be harmless: the teardown count stays at 1.
    sub.cancel();
    EXPECT_EQ(source.teardowns, 1);
}

TEST(StreamTest, EachListenStartsItsOwnListening)
{
    ManualSource source;
    auto stream = source.stream();
    auto a = stream.listen([](const int &) {});
    auto b = stream.listen([](const int &) {});
    // Listening twice to the same stream object runs the start function twice, so the two
    // listenings share no producer state and cancelling one leaves the other active.
    EXPECT_EQ(source.starts, 2);
    a.cancel();
    EXPECT_EQ(source.teardowns, 1);
    EXPECT_TRUE(b.isActive());
}

TEST(StreamTest, PostedDeliveryIsDroppedWhenCancelledBeforeItRuns)
{
    ManualSource source;
    std::vector<int> seen;
    auto sub = source.stream().listen([&](const int &v) { seen.push_back(v); });
    source.emitter->post(1);
    source.emitter->postError(std::make_exception_ptr(std::runtime_error("late")));
    // Both deliveries are already queued here, so the check for an active listening has to be made
    // when they run and not only when they are posted.
    sub.cancel();
    drainEvents();
    EXPECT_TRUE(seen.empty());
}

TEST(StreamTest, PostedDeliveryArrivesFromTheEventLoop)
{
    ManualSource source;
    std::vector<int> seen;
    auto sub = source.stream().listen([&](const int &v) { seen.push_back(v); });
    source.emitter->post(7);
    EXPECT_TRUE(seen.empty());
    drainEvents();
    EXPECT_EQ(seen, std::vector<int>{7});
}

TEST(StreamTest, CancelFromInsideOnNextStopsFurtherValues)
{
    ManualSource source;
    std::vector<int> seen;
    // Declared before listen so that the callback can capture it by reference; the assignment
    // completes before the first value is sent.
    Subscription sub;
    sub = source.stream().listen([&](const int &v) {
        seen.push_back(v);
        if (v == 2)
            sub.cancel();
    });
    // Values 1 and 2 are seen; the callback cancels while handling 2, so 3 and 4 are dropped.
    for (int i = 1; i <= 4; ++i)
        source.emitter->next(i);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(source.teardowns, 1);
}

TEST(StreamTest, ErrorAndDoneEndTheListeningAndTearDownOnce)
{
    struct Case
    {
        const char *name;
        bool withError;
    };
    for (const Case &c : {Case{"error", true}, Case{"done", false}}) {
        SCOPED_TRACE(c.name);
        ManualSource source;
        std::vector<int> seen;
        int errors = 0;
        int dones = 0;
        std::string message;
        auto sub = source.stream().listen([&](const int &v) { seen.push_back(v); },
                                          [&](std::exception_ptr e) {
                                              ++errors;
                                              // An exception_ptr cannot be inspected directly, so
                                              // it is rethrown to get at its text.
                                              try {
                                                  std::rethrow_exception(e);
                                              } catch (const std::exception &ex) {
                                                  message = ex.what();
                                              }
                                          },
                                          [&]() { ++dones; });
        source.emitter->next(1);
        if (c.withError)
            source.emitter->error(std::make_exception_ptr(std::runtime_error("boom")));
        else
            source.emitter->done();
        // Everything after the end is ignored.
        source.emitter->next(2);
        // A second error, a late done and a cancel all follow the end, yet each counter must stay
        // where the first end left it.
        source.emitter->error(std::make_exception_ptr(std::runtime_error("again")));
        source.emitter->done();
        sub.cancel();
        EXPECT_EQ(seen, std::vector<int>{1});
        EXPECT_EQ(errors, c.withError ? 1 : 0);
        EXPECT_EQ(dones, c.withError ? 0 : 1);
        EXPECT_EQ(message, c.withError ? "boom" : "");
        EXPECT_EQ(source.teardowns, 1);
        EXPECT_FALSE(sub.isActive());
    }
}

TEST(StreamTest, FinishingWhileStartingRunsTheTeardownOnce)
{
    int teardowns = 0;
    int dones = 0;
    // The producer finishes before it has returned its teardown, so at the time of done there is
    // nothing to run yet. The listening must remember that it has ended and run the teardown as
    // soon as it receives it.
    Stream<int> immediate([&](Emitter<int> e) -> std::function<void()> {
        e.next(1);
        e.done();
        return [&]() { ++teardowns; };
    });
    std::vector<int> seen;
    auto sub = immediate.listen([&](const int &v) { seen.push_back(v); }, {}, [&]() { ++dones; });
    EXPECT_EQ(seen, std::vector<int>{1});
    EXPECT_EQ(dones, 1);
    EXPECT_EQ(teardowns, 1);
    EXPECT_FALSE(sub.isActive());
}

TEST(StreamTest, DestroyingTheSubscriptionCancels)
{
    ManualSource source;
    int seen = 0;
    {
        auto sub = source.stream().listen([&](const int &) { ++seen; });
        source.emitter->next(1);
    }
    source.emitter->next(2);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(source.teardowns, 1);
}

TEST(StreamTest, MoveAssigningCancelsTheOldListening)
{
    ManualSource first;
    ManualSource second;
    auto sub = first.stream().listen([](const int &) {});
    // The first listening loses its only owner here and must be cancelled, while the one moved in
    // stays active with its teardown not yet run.
    sub = second.stream().listen([](const int &) {});
    EXPECT_EQ(first.teardowns, 1);
    EXPECT_EQ(second.teardowns, 0);
    EXPECT_TRUE(sub.isActive());
}

TEST(StreamTest, CancelReleasesWhatTheListenerCaptured)
{
    ManualSource source;
    auto token = std::make_shared<int>(0);
    // The weak pointer observes the token without keeping it alive. After token.reset() the
    // callback's copy is the only owner, so expiry proves that cancel destroyed the callback.
    std::weak_ptr<int> watch = token;
    auto sub = source.stream().listen([token](const int &) {});
    token.reset();
    EXPECT_FALSE(watch.expired());
    sub.cancel();
    // The producer still holds its emitter, but no longer the listener's closure.
    ASSERT_TRUE(source.emitter.has_value());
    EXPECT_TRUE(watch.expired());
}

TEST(StreamTest, MapTransformsValuesAndForwardsTheEnd)
{
    ManualSource source;
    std::vector<std::string> seen;
    int dones = 0;
    auto sub = source.stream()
                   .map([](const int &v) { return std::to_string(v * 10); })
                   .listen([&](const std::string &v) { seen.push_back(v); }, {}, [&]() { ++dones; });
    source.emitter->next(1);
    source.emitter->next(2);
    source.emitter->done();
    EXPECT_EQ(seen, (std::vector<std::string>{"10", "20"}));
    EXPECT_EQ(dones, 1);
    EXPECT_EQ(source.teardowns, 1);
}

TEST(StreamTest, CancellingAMappedStreamCancelsTheSource)
{
    ManualSource source;
    // The subscription belongs to the mapped stream, so cancel has to travel up to the source,
    // whose emitter then turns inactive.
    auto sub = source.stream().map([](const int &v) { return v + 1; }).listen([](const int &) {});
    sub.cancel();
    EXPECT_EQ(source.teardowns, 1);
    EXPECT_FALSE(source.emitter->isActive());
}

TEST(StreamTest, MapFunctionThatThrowsEndsWithThatError)
{
    ManualSource source;
    std::vector<int> seen;
    std::string error;
    auto sub = source.stream()
                   .map([](const int &v) {
                       if (v == 2)
                           throw std::runtime_error("cannot map 2");
                       return v;
                   })
                   .listen([&](const int &v) { seen.push_back(v); },
                           [&](std::exception_ptr e) {
                               try {
                                   std::rethrow_exception(e);
                               } catch (const std::exception &ex) {
                                   error = ex.what();
                               }
                           });
    // Value 1 passes unchanged, 2 makes the function throw and ends the listening with that error,
    // and 3 finds no listener any more.
    source.emitter->next(1);
    source.emitter->next(2);
    source.emitter->next(3);
    EXPECT_EQ(seen, std::vector<int>{1});
    EXPECT_EQ(error, "cannot map 2");
    EXPECT_EQ(source.teardowns, 1);
    EXPECT_FALSE(sub.isActive());
}

} // namespace
} // namespace veltrana::async
