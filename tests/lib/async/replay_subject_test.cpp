/*
 * Checks how ReplaySubject hands values to its listeners: the latest value, if there is one,
 * arrives during listen itself, later ones during add, and closing or destroying the subject ends
 * a listening with a single done. Recorder keeps what arrived in values and counts the ends in
 * dones. Delivery is synchronous, so the expectations follow each call directly, with no event
 * loop turned in between.
 */
#include "lib/async/replay_subject.h"
#include "tests/support/live_values.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace veltrana::async {
namespace {

using Recorder = veltrana::test::Live<std::string>;

TEST(ReplaySubjectTest, NewListenerGetsOnlyTheLatestValueThenLaterOnes)
{
    ReplaySubject<std::string> subject;
    EXPECT_FALSE(subject.hasValue());
    subject.add("a");
    subject.add("b");
    Recorder late;
    auto sub = late.listen(subject.stream());
    EXPECT_EQ(late.values, std::vector<std::string>{"b"});
    subject.add("c");
    EXPECT_EQ(late.values, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(subject.value(), "c");
}

TEST(ReplaySubjectTest, ListenerBeforeAnyValueGetsNothingUntilTheFirstAdd)
{
    ReplaySubject<std::string> subject;
    Recorder early;
    auto sub = early.listen(subject.stream());
    EXPECT_TRUE(early.values.empty());
    subject.add("first");
    EXPECT_EQ(early.values, std::vector<std::string>{"first"});
}

TEST(ReplaySubjectTest, SeededSubjectReplaysTheSeed)
{
    ReplaySubject<std::string> subject(std::string("seed"));
    Recorder r;
    auto sub = r.listen(subject.stream());
    EXPECT_EQ(r.values, std::vector<std::string>{"seed"});
}

TEST(ReplaySubjectTest, EveryListenerSeesEveryValueAndCancelledOnesStop)
{
    ReplaySubject<std::string> subject;
    Recorder a;
    Recorder b;
    auto subA = a.listen(subject.stream());
    auto subB = b.listen(subject.stream());
    subject.add("1");
    subB.cancel();
    // The count drops with the cancel itself, without waiting for the next add.
    EXPECT_EQ(subject.listenerCount(), 1u);
    subject.add("2");
    EXPECT_EQ(a.values, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(b.values, std::vector<std::string>{"1"});
}

TEST(ReplaySubjectTest, ListenerCancellingAnotherDuringDeliverySkipsIt)
{
    ReplaySubject<std::string> subject;
    Recorder second;
    Subscription subSecond;
    // The subject has no value yet, so this listen does not run the callback; it first runs on the
    // add, when subSecond is already set. Having subscribed first, it is served first and cancels
    // the second listening before "x" reaches it.
    auto subFirst = subject.stream().listen([&](const std::string &) { subSecond.cancel(); });
    subSecond = second.listen(subject.stream());
    subject.add("x");
    EXPECT_TRUE(second.values.empty());
}

TEST(ReplaySubjectTest, CloseEndsListeningsAndLateListenersGetLatestThenDone)
{
    ReplaySubject<std::string> subject;
    Recorder early;
    auto sub = early.listen(subject.stream());
    subject.add("last");
    subject.close();
    EXPECT_EQ(early.dones, 1);
    EXPECT_FALSE(sub.isActive());
    Recorder late;
    // A closed subject still replays its latest value to a newcomer and reports done within the
    // same listen.
    auto lateSub = late.listen(subject.stream());
    EXPECT_EQ(late.values, std::vector<std::string>{"last"});
    EXPECT_EQ(late.dones, 1);
    EXPECT_THROW(subject.add("more"), std::logic_error);
    // Closing again is allowed and must not send a second done.
    subject.close();
    EXPECT_EQ(early.dones, 1);
}

TEST(ReplaySubjectTest, ValueBeforeAnyAddThrows)
{
    ReplaySubject<int> subject;
    // Without a seed or an add there is nothing to return, and value() throws rather than giving a
    // default such as 0.
    EXPECT_THROW((void)subject.value(), std::logic_error);
}

TEST(ReplaySubjectTest, StreamOutlivingTheSubjectEndsAtOnce)
{
    Stream<std::string> stream;
    Recorder r;
    Subscription sub;
    {
        ReplaySubject<std::string> subject;
        // The stream is held outside the block, so it outlives the subject, whose destruction ends
        // the running listening just as close() would.
        stream = subject.stream();
        sub = r.listen(stream);
        subject.add("v");
    }
    EXPECT_EQ(r.dones, 1);
    Recorder after;
    // Unlike after close(), "v" is not replayed: a listener that comes after the subject's
    // destruction gets only the done.
    auto subAfter = after.listen(stream);
    EXPECT_TRUE(after.values.empty());
    EXPECT_EQ(after.dones, 1);
}

} // namespace
} // namespace veltrana::async
