/*
 * Checks the reactive library by counting callback runs and recording the values callbacks saw. A
 * typical test builds sources, attaches a reaction, writes to a source and compares the record.
 * Outside an action, reactions finish before the write returns, so expectations can follow it
 * directly; inside one, they wait for the outermost action to end. The Disposer returned for a
 * reaction keeps it alive, so tests hold it in a local. The error sink and the spy are set through
 * global functions and hold references to test locals, so they are reset before those locals go
 * away.
 */
#include "lib/rx/rx.h"

#include "lib/async/spawn.h"
#include "tests/support/test_support.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace rx = veltrana::rx;

namespace {

// Collects what reactions report to the process error sink.
class ErrorSinkGuard
{
public:
    // The sink holds this object's address, so the guard must stay where it was built while
    // reactions can fail. Entries read "context: description", which lets tests search for either
    // the reaction's name or the exception's text.
    ErrorSinkGuard()
    {
        veltrana::async::setErrorSink([this](std::exception_ptr e, const std::string &context) {
            contexts.push_back(context + ": " + veltrana::async::describeException(e));
        });
    }
    // Installs an empty sink so that later errors cannot write into the destroyed vector. A second
    // guard alive at the same time would lose its sink here too.
    ~ErrorSinkGuard() { veltrana::async::setErrorSink({}); }
    std::vector<std::string> contexts;
};

TEST(RxObservable, EqualWriteNotifiesNobody)
{
    rx::Observable<int> value("T.value", 1);
    int runs = 0;
    auto d = rx::autorun("T.watch", [&] {
        (void)value.get();
        ++runs;
    });
    // Creating an autorun outside an action runs it at once, which accounts for the first run and
    // collects its dependencies.
    EXPECT_EQ(runs, 1);
    value.set(1);
    EXPECT_EQ(runs, 1);
    value.set(2);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(value.peek(), 2);
}

TEST(RxAction, NestedBatchesNotifyOnceAtOutermostEnd)
{
    rx::Observable<int> a("T.a", 0);
    rx::Observable<int> b("T.b", 0);
    std::vector<std::pair<int, int>> seen;
    auto d = rx::autorun("T.watch", [&] { seen.emplace_back(a.get(), b.get()); });
    {
        rx::Action outer("T.outer");
        a.set(1);
        rx::runInAction("T.inner", [&] {
            b.set(1);
            a.set(2);
        });
        // The vector still holds just the {0, 0} from the autorun's creation, although three
        // writes have already happened.
        EXPECT_EQ(seen.size(), 1u) << "inner action end must not notify";
        b.set(2);
    }
    ASSERT_EQ(seen.size(), 2u);
    // Four writes in two nested levels lead to one extra run, which sees the last value of each
    // source; {1, 0}, {1, 1} and {2, 1} never show.
    EXPECT_EQ(seen.back(), std::make_pair(2, 2));
}

TEST(RxAction, ReactionsRunWhenActionThrows)
{
    rx::Observable<int> a("T.a", 0);
    int runs = 0;
    auto d = rx::autorun("T.watch", [&] {
        (void)a.get();
        ++runs;
    });
    // The exception must pass through to the caller, but the action still has to end on the way
    // out. Otherwise the write of 5 would stay unannounced and runs would remain 1.
    EXPECT_THROW(rx::runInAction("T.fail",
                                 [&] {
                                     a.set(5);
                                     throw std::runtime_error("x");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(runs, 2);
}

TEST(RxAction, ReadsInsideActionAreNotTrackedByCaller)
{
    rx::Observable<int> a("T.a", 0);
    rx::Observable<int> b("T.b", 0);
    int runs = 0;
    auto d = rx::autorun("T.watch", [&] {
        (void)a.get();
        // Reads b in two ways that must not subscribe the surrounding autorun: inside an action
        // and inside untracked. If either one leaked a dependency, the later write to b would
        // raise runs to 2.
        rx::runInAction("T.peek", [&] { (void)b.get(); });
        (void)rx::untracked([&] { return b.get(); });
        ++runs;
    });
    b.set(1);
    EXPECT_EQ(runs, 1);
    a.set(1);
    EXPECT_EQ(runs, 2);
}

// Two computed values share one source and meet again in a third. Naive propagation would compute
// the bottom node twice per write, once for each side, and show a half-updated sum in between.
TEST(RxComputed, DiamondComputesEachNodeOncePerChange)
{
    rx::Observable<int> source("T.source", 1);
    int leftRuns = 0, rightRuns = 0, bottomRuns = 0;
    rx::Computed<int> left("T.left", [&] {
        ++leftRuns;
        return source.get() + 1;
    });
    rx::Computed<int> right("T.right", [&] {
        ++rightRuns;
        return source.get() * 2;
    });
    rx::Computed<int> bottom("T.bottom", [&] {
        ++bottomRuns;
        return left.get() + right.get();
    });
    std::vector<int> seen;
    auto d = rx::autorun("T.watch", [&] { seen.push_back(bottom.get()); });
    EXPECT_EQ(std::make_tuple(leftRuns, rightRuns, bottomRuns), std::make_tuple(1, 1, 1));
    source.set(2);
    EXPECT_EQ(std::make_tuple(leftRuns, rightRuns, bottomRuns), std::make_tuple(2, 2, 2));
    // With source 1 the sum is (1 + 1) + (1 * 2) = 4, and with source 2 it is (2 + 1) + (2 * 2) =
    // 7. A mixed value such as 3 + 2 = 5 would mean that one side was stale.
    EXPECT_EQ(seen, (std::vector<int>{4, 7}));
}

TEST(RxComputed, ReaderOfSourceAndDerivedValueSeesNoGlitch)
{
    rx::Observable<int> a("T.a", 1);
    rx::Computed<int> twice("T.twice", [&] { return a.get() * 2; });
    std::vector<std::pair<int, int>> seen;
    // Depends on a both directly and through the computed value. The pair must always match, so
    // {2, 2} would be a stale read, and a repeated pair would mean one write ran the reader twice.
    auto d = rx::autorun("T.watch", [&] { seen.emplace_back(a.get(), twice.get()); });
    a.set(2);
    a.set(3);
    const std::vector<std::pair<int, int>> expected = {{1, 2}, {2, 4}, {3, 6}};
    EXPECT_EQ(seen, expected);
}

TEST(RxComputed, RecomputesOnlyWhenADependencyReallyChanged)
{
    rx::Observable<int> number("T.number", 2);
    int parityRuns = 0, labelRuns = 0, watchRuns = 0;
    rx::Computed<bool> even("T.even", [&] {
        ++parityRuns;
        return number.get() % 2 == 0;
    });
    rx::Computed<std::string> label("T.label", [&] {
        ++labelRuns;
        return std::string(even.get() ? "even" : "odd");
    });
    auto d = rx::autorun("T.watch", [&] {
        (void)label.get();
        ++watchRuns;
    });
    number.set(4); // parity unchanged: label and watcher stay
    // The parity function has to run again to find out that 4 is even like 2. Its result is equal,
    // so the change stops there and nothing further down is recomputed.
    EXPECT_EQ(parityRuns, 2);
    EXPECT_EQ(labelRuns, 1);
    EXPECT_EQ(watchRuns, 1);
    // Now parity flips from true to false, so the label becomes "odd" and the change travels the
    // whole chain.
    number.set(5);
    EXPECT_EQ(labelRuns, 2);
    EXPECT_EQ(watchRuns, 2);
    EXPECT_EQ(label.get(), "odd");
    EXPECT_EQ(labelRuns, 2) << "read outside a reader while observed uses the cache";
}

TEST(RxComputed, ReadInsideActionIsFresh)
{
    // Observed and unobserved, the computed value sees the writes made so far in the action.
    for (bool observed : {false, true}) {
        SCOPED_TRACE(observed ? "observed" : "unobserved");
        rx::Observable<int> a("T.a", 1);
        rx::Computed<int> twice("T.twice", [&] { return a.get() * 2; });
        // An empty Disposer stands for the unobserved case. It is declared after the sources, so
        // the autorun is gone before they are destroyed.
        rx::Disposer d;
        if (observed)
            d = rx::autorun("T.watch", [&] { (void)twice.get(); });
        rx::runInAction("T.act", [&] {
            EXPECT_EQ(twice.get(), 2);
            a.set(5);
            // Reactions are still held back here, so the fresh 10 can only come from the read
            // itself recomputing the value.
            EXPECT_EQ(twice.get(), 10);
            a.set(6);
            EXPECT_EQ(twice.get(), 12);
        });
        // Reading inside the action must not leave an unobserved value subscribed, nor detach an
        // observed one.
        EXPECT_EQ(twice.isObserved(), observed);
    }
}

// A read in mid-action brings the computed value up to date before its readers have been told.
// Later writes must mark it stale again, and the readers must still run at the end even though the
// value was already recomputed.
TEST(RxComputed, WritesAfterAPullInsideOneActionStillReachReaders)
{
    rx::Observable<int> a("T.a", 0);
    rx::Computed<int> twice("T.twice", [&] { return a.get() * 2; });
    std::vector<int> viaComputed, direct;
    auto d1 = rx::autorun("T.viaComputed", [&] { viaComputed.push_back(twice.get()); });
    auto d2 = rx::autorun("T.direct", [&] { direct.push_back(a.get()); });
    rx::runInAction("T.act", [&] {
        for (int i = 1; i <= 3; ++i) {
            a.set(i);
            EXPECT_EQ(twice.get(), 2 * i);
        }
    });
    // Runs a second action without reads in between, to show that the pulls in the first one left
    // no state behind that blocks later notifications.
    rx::runInAction("T.again", [&] {
        a.set(10);
        a.set(11);
    });
    // The entries are the start value, 2 * 3 and 2 * 11. The intermediate 2, 4 and 20 must not
    // appear, because readers run once per action.
    EXPECT_EQ(viaComputed, (std::vector<int>{0, 6, 22}));
    EXPECT_EQ(direct, (std::vector<int>{0, 3, 11}));
}

TEST(RxComputed, UnobservedComputesAfreshAndObservedCaches)
{
    int runs = 0;
    int plain = 1; // not observable: shows whether the function ran
    // Reads no observable, so nothing can ever invalidate it; a changed result therefore shows
    // that the function ran again, not that a dependency fired.
    rx::Computed<int> c("T.c", [&] {
        ++runs;
        return plain;
    });
    EXPECT_EQ(c.get(), 1);
    plain = 2;
    EXPECT_EQ(c.get(), 2);
    EXPECT_EQ(runs, 2);
    {
        // Observing the value computes it a third time, with plain still 2, and from then on the
        // result is cached.
        auto d = rx::autorun("T.watch", [&] { (void)c.get(); });
        plain = 3;
        EXPECT_EQ(c.get(), 2) << "cached while observed";
        EXPECT_EQ(runs, 3);
    }
    // Leaving the block drops the last observer, and the cache goes with it, so the next read runs
    // the function and finds 3.
    EXPECT_FALSE(c.isObserved());
    EXPECT_EQ(c.get(), 3);
}

// An exception inside a computed value is handed to whoever reads it. The dependency on a must be
// recorded even though the function threw, or the write of 4 could not bring the autorun back with
// 100 / 4 = 25.
TEST(RxComputed, ErrorsReachReadersAndRecover)
{
    rx::Observable<int> a("T.a", 0);
    rx::Computed<int> inverse("T.inverse", [&] {
        if (a.get() == 0)
            throw std::domain_error("zero");
        return 100 / a.get();
    });
    EXPECT_THROW(inverse.get(), std::domain_error);
    std::vector<std::string> seen;
    auto d = rx::autorun("T.watch", [&] {
        try {
            seen.push_back(std::to_string(inverse.get()));
        } catch (const std::domain_error &e) {
            seen.push_back(e.what());
        }
    });
    a.set(4);
    EXPECT_EQ(seen, (std::vector<std::string>{"zero", "25"}));
}

TEST(RxComputed, CycleIsReportedNotHung)
{
    std::function<int()> body;
    rx::Computed<int> self("T.self", [&] { return body(); });
    // Assigned only once self exists, since the two refer to each other. This works because
    // constructing a Computed does not run its function; the first get does.
    body = [&] { return self.get() + 1; };
    // Reading itself must be detected on re-entry, as plain recursion would exhaust the stack.
    EXPECT_THROW(self.get(), rx::CycleError);
}

// Dependencies are collected anew on each run, so the branch not taken is neither observed nor
// able to trigger anything.
TEST(RxComputed, DependenciesFollowBranches)
{
    rx::Observable<bool> useA("T.useA", true);
    rx::Observable<int> a("T.a", 1);
    rx::Observable<int> b("T.b", 2);
    rx::Computed<int> pick("T.pick", [&] { return useA.get() ? a.get() : b.get(); });
    int runs = 0;
    auto d = rx::autorun("T.watch", [&] {
        (void)pick.get();
        ++runs;
    });
    EXPECT_FALSE(b.isObserved());
    b.set(3);
    EXPECT_EQ(runs, 1);
    // By now b holds 3, so pick goes from 1 to 3 and the watcher runs. Had b still equalled a, the
    // result would be unchanged and runs would stay 1.
    useA.set(false);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(a.isObserved());
    EXPECT_TRUE(b.isObserved());
    a.set(10);
    EXPECT_EQ(runs, 2);
}

TEST(RxReaction, FireImmediatelyAndEquals)
{
    // One row holds the options, the values written in order, and the values the effect should
    // receive.
    struct Case
    {
        const char *name;
        bool fireImmediately;
        bool caseInsensitive;
        std::vector<std::string> writes;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"lazy", false, false, {"a", "b", "b"}, {"a", "b"}},
        {"immediate", true, false, {"a", "b"}, {"", "a", "b"}},
        {"custom equality skips same text", false, true, {"A", "a", "B"}, {"A", "B"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rx::Observable<std::string> text("T.text");
        std::vector<std::string> fired;
        // Leaving equals empty selects the default comparison. In the lazy row the second "b" is
        // an equal write, so it reaches no effect.
        rx::ReactionOptions<std::string> options{.fireImmediately = c.fireImmediately, .equals = {}};
        // The observable itself still treats "A" and "a" as different and notifies; this
        // comparison on the reaction's value then stops the effect.
        if (c.caseInsensitive)
            options.equals = [](const std::string &x, const std::string &y) {
                return QString::fromStdString(x).compare(QString::fromStdString(y), Qt::CaseInsensitive) == 0;
            };
        auto d = rx::reaction(
            "T.reaction", [&] { return text.get(); }, [&](const std::string &v) { fired.push_back(v); }, options);
        for (const auto &w : c.writes)
            text.set(w);
        EXPECT_EQ(fired, c.expected);
    }
}

TEST(RxReaction, EffectIsUntrackedAndItsWritesAreSeen)
{
    rx::Observable<int> input("T.input", 0);
    rx::Observable<int> other("T.other", 0);
    rx::Observable<int> doubled("T.doubled", 0);
    int effects = 0;
    // The first function is tracked and decides when to fire; the second receives its result and
    // runs untracked. No effect runs at creation, because fireImmediately is not requested.
    auto mirror = rx::reaction(
        "T.mirror", [&] { return input.get(); },
        [&](const int &v) {
            ++effects;
            (void)other.get(); // not a dependency: the effect is untracked
            doubled.set(v * 2);
        });
    std::vector<int> seen;
    auto watch = rx::autorun("T.watch", [&] { seen.push_back(doubled.get()); });
    // The effect writes 6 to doubled while reactions are being run, and the watcher must still see
    // it before this call returns.
    input.set(3);
    other.set(1);
    EXPECT_EQ(effects, 1);
    EXPECT_EQ(seen, (std::vector<int>{0, 6}));
}

// The autorun invalidates itself by writing what it has just read. It settles because the second
// run reads 5, skips the write and so triggers nothing more.
TEST(RxReaction, AutorunWritingWhatItReadsSettles)
{
    rx::Observable<int> value("T.value", 7);
    int runs = 0;
    auto clamp = rx::autorun("T.clamp", [&] {
        ++runs;
        if (value.get() > 5)
            value.set(5);
    });
    EXPECT_EQ(value.peek(), 5);
    value.set(9);
    EXPECT_EQ(value.peek(), 5);
    // At most two runs belong to the creation with 7 and two to the write of 9: one to clamp and
    // one to confirm. The bound leaves room for an implementation that needs fewer.
    EXPECT_LE(runs, 4);
}

TEST(RxReaction, ReactionsThatNeverSettleAreStoppedAndReported)
{
    ErrorSinkGuard sink;
    rx::Observable<int> a("T.a", 0);
    rx::Observable<int> b("T.b", 0);
    auto ping = rx::autorun("T.ping", [&] { b.set(a.get() + 1); });
    // Closes the loop: each autorun writes one more than it read, so the values keep growing and
    // no run ever ends in an equal write.
    auto pong = rx::autorun("T.pong", [&] { a.set(b.get() + 1); });
    ASSERT_EQ(sink.contexts.size(), 1u);
    EXPECT_NE(sink.contexts[0].find("did not settle"), std::string::npos);
    // Stopping the loop must put the runtime back to rest. A batch left open would hold back later
    // reactions.
    EXPECT_EQ(rx::detail::runtime().batchDepth, 0);
    EXPECT_FALSE(rx::detail::runtime().flushing);
    // Both still react afterwards (one more bounded round of ping-pong).
    a.set(-100);
    EXPECT_EQ(sink.contexts.size(), 2u);
}

TEST(RxReaction, DisposesItselfInItsEffect)
{
    rx::Observable<int> value("T.value", 0);
    std::vector<int> fired;
    // This form of the effect also receives its own reaction, so it can stop it without access to
    // the Disposer.
    auto d = rx::reaction(
        "T.once", [&] { return value.get(); },
        [&](const int &v, rx::Reaction &self) {
            fired.push_back(v);
            // Disposes the reaction while its effect is on the stack; the write of 2 then finds no
            // reader.
            self.dispose();
        });
    value.set(1);
    value.set(2);
    EXPECT_EQ(fired, (std::vector<int>{1}));
    EXPECT_FALSE(value.isObserved());
}

TEST(RxReaction, DroppingTheLastOwnerDuringItsRunIsSafe)
{
    rx::Observable<int> value("T.value", 0);
    int runs = 0;
    rx::Disposer d;
    // The first run happens before d is assigned, so it must not take the dropping branch;
    // starting from 0 ensures that. The second run destroys the last owner, and the library has to
    // keep the running function alive until it returns.
    d = rx::autorun("T.drop", [&] {
        ++runs;
        if (value.get() == 1)
            d = rx::Disposer(); // frees the handle while running
    });
    value.set(1);
    value.set(2);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(value.isObserved());
}

TEST(RxReaction, FailingReactionIsReportedAndOthersRun)
{
    // Declared before the reactions, so it is destroyed after them and can still receive their
    // errors.
    ErrorSinkGuard sink;
    rx::Observable<int> value("T.value", 0);
    int good = 0;
    auto bad = rx::autorun("T.bad", [&] {
        if (value.get() == 1)
            throw std::runtime_error("boom");
    });
    auto ok = rx::autorun("T.good", [&] {
        (void)value.get();
        ++good;
    });
    value.set(1);
    // One run comes from the creation and one from the write of 1, so the exception in the other
    // autorun did not cut the round short.
    EXPECT_EQ(good, 2);
    ASSERT_EQ(sink.contexts.size(), 1u);
    EXPECT_NE(sink.contexts[0].find("T.bad"), std::string::npos);
    EXPECT_NE(sink.contexts[0].find("boom"), std::string::npos);
    value.set(2); // the failed reaction kept its dependencies
    EXPECT_EQ(good, 3);
}

TEST(RxReaction, DisposersStopEverything)
{
    rx::Observable<int> value("T.value", 0);
    rx::Computed<int> plusOne("T.plusOne", [&] { return value.get() + 1; });
    int autoruns = 0, reactions = 0, whens = 0;
    {
        // The three kinds of reaction live in an inner scope, so leaving it disposes them through
        // their Disposers alone.
        auto a = rx::autorun("T.a", [&] {
            (void)plusOne.get();
            ++autoruns;
        });
        auto r = rx::reaction("T.r", [&] { return plusOne.get(); }, [&](const int &) { ++reactions; });
        auto w = rx::when("T.w", [&] { return value.get() > 10; }, [&] { ++whens; });
        EXPECT_TRUE(value.isObserved());
        EXPECT_TRUE(plusOne.isObserved());
    }
    EXPECT_FALSE(value.isObserved());
    EXPECT_FALSE(plusOne.isObserved());
    // The value 20 would satisfy the when predicate and change plusOne, so any reaction that
    // survived would show up in its counter.
    value.set(20);
    // The single autorun run dates from its creation; the other two had no reason to fire before
    // they were disposed.
    EXPECT_EQ(std::make_tuple(autoruns, reactions, whens), std::make_tuple(1, 0, 0));
}

TEST(RxReaction, SourcesMayDieBeforeTheirReaders)
{
    int runs = 0;
    // Held by pointer so that the sources can be destroyed while the autorun that read them is
    // still alive.
    auto value = std::make_unique<rx::Observable<int>>("T.value", 1);
    auto computed = std::make_unique<rx::Computed<int>>("T.computed", [&] { return value->get() + 1; });
    rx::Observable<int> other("T.other", 0);
    auto d = rx::autorun("T.watch", [&] {
        // The autorun runs again after the reset, so it has to check the pointer before following
        // it.
        if (computed)
            (void)computed->get();
        (void)other.get();
        ++runs;
    });
    value.reset(); // the computed value forgets it
    // Has to go before the next run, because its function would dereference the value pointer that
    // is now null.
    computed.reset();
    other.set(1); // the autorun still follows what is left
    EXPECT_EQ(runs, 2);
}

TEST(RxReaction, DisposedInsideBatchDoesNotRun)
{
    rx::Observable<int> value("T.value", 0);
    int runs = 0;
    auto d = rx::autorun("T.a", [&] {
        (void)value.get();
        ++runs;
    });
    rx::runInAction("T.act", [&] {
        // The write queues the autorun and the dispose that follows must cancel it, so the end of
        // the action finds nothing to run.
        value.set(1);
        d.dispose();
    });
    EXPECT_EQ(runs, 1);
}

TEST(RxReaction, AutorunCreatedInsideActionRunsAtItsEnd)
{
    rx::Observable<int> value("T.value", 0);
    std::vector<int> seen;
    // Declared outside the action, because a Disposer local to the lambda would dispose the
    // autorun before its first run.
    rx::Disposer d;
    rx::runInAction("T.act", [&] {
        d = rx::autorun("T.a", [&] { seen.push_back(value.get()); });
        // The first run is put off like any other reaction, so it sees 4 and never the starting 0.
        EXPECT_TRUE(seen.empty());
        value.set(4);
    });
    EXPECT_EQ(seen, (std::vector<int>{4}));
}

TEST(RxWhen, FiresOnceAtOnceOrLater)
{
    struct Case
    {
        // The first row goes below the threshold and back up to 7, and the second writes 4 after
        // 9, so both would count a second fire if the reaction stayed active.
        int initial;
        std::vector<int> writes;
        int expectedFires;
    };
    const std::vector<Case> cases = {
        {5, {6, 1, 7}, 1},  // holds at once
        {0, {1, 3, 9, 4}, 1}, // holds from the second write on
        {0, {1, 2}, 0},     // never holds
    };
    for (const auto &c : cases) {
        rx::Observable<int> value("T.value", c.initial);
        int fires = 0;
        auto d = rx::when("T.when", [&] { return value.get() >= 3; }, [&] { ++fires; });
        for (int w : c.writes)
            value.set(w);
        EXPECT_EQ(fires, c.expectedFires);
        // After firing, the source must have no reader left. A when that never held is still
        // waiting and keeps observing, so that row is skipped.
        if (c.expectedFires > 0) {
            EXPECT_FALSE(value.isObserved());
        }
    }
}

TEST(RxWhen, AwaitableResumesAfterPredicateHolds)
{
    rx::Observable<bool> ready("T.ready", false);
    bool resumed = false;
    // The coroutine reaches its captures through this lambda object, not through copies in its own
    // frame, so the lambda must stay a named local until the task is done.
    auto waiter = [&]() -> QCoro::Task<> {
        co_await rx::when("T.whenReady", [&] { return ready.get(); });
        resumed = true;
    };
    // The predicate turns true from the event loop, after the waiter has already suspended.
    QTimer::singleShot(5, [&] { ready.set(true); });
    veltrana::test::await(waiter());
    EXPECT_TRUE(resumed);
    EXPECT_FALSE(ready.isObserved());

    // Already true: no suspension at all.
    bool direct = false;
    auto immediate = [&]() -> QCoro::Task<> {
        co_await rx::when("T.whenReady", [&] { return ready.get(); });
        direct = true;
    };
    auto task = immediate();
    // Checked before anything awaits the task: it started on the call and ran to its end, which is
    // possible only if the awaited condition did not suspend.
    EXPECT_TRUE(direct);
    veltrana::test::await(std::move(task));
}

TEST(RxCollections, InPlaceChangesNotifyEqualOnesDoNot)
{
    rx::ObservableList<int> list("T.list");
    rx::ObservableMap<std::string, int> map("T.map");
    rx::ObservableSet<std::string> set("T.set");
    int runs = 0;
    // Reads just the sizes, yet it must also run for changes that keep the size, such as replacing
    // one list element or a map value.
    auto d = rx::autorun("T.watch", [&] {
        (void)list.size();
        (void)map.size();
        (void)set.size();
        ++runs;
    });
    struct Step
    {
        const char *what;
        std::function<void()> change;
        bool notifies;
    };
    // The steps share the three collections, so their order matters. The list, for example, goes
    // from {1} to {1, 2}, {5, 2}, {9, 5, 2}, back to {5, 2} and then empty, which makes the second
    // clear a change of nothing.
    const std::vector<Step> steps = {
        {"list push", [&] { list.push_back(1); }, true},
        {"list replace equal", [&] { list.replace({1}); }, false},
        {"list replace", [&] { list.replace({1, 2}); }, true},
        {"list set equal", [&] { list.set(0, 1); }, false},
        {"list set", [&] { list.set(0, 5); }, true},
        {"list insert", [&] { list.insert(0, 9); }, true},
        {"list remove", [&] { list.removeAt(0); }, true},
        {"list clear", [&] { list.clear(); }, true},
        {"list clear empty", [&] { list.clear(); }, false},
        {"map set", [&] { map.set("a", 1); }, true},
        {"map set equal", [&] { map.set("a", 1); }, false},
        {"map set other value", [&] { map.set("a", 2); }, true},
        {"map erase missing", [&] { map.erase("zz"); }, false},
        {"map erase", [&] { map.erase("a"); }, true},
        {"set insert", [&] { set.insert("x"); }, true},
        {"set insert present", [&] { set.insert("x"); }, false},
        {"set toggle off", [&] { set.toggle("x"); }, true},
        {"set toggle on", [&] { set.toggle("x"); }, true},
        {"set erase", [&] { set.erase("x"); }, true},
        {"set erase missing", [&] { set.erase("x"); }, false},
        {"set replace", [&] { set.replace({"p", "q"}); }, true},
        {"set replace equal", [&] { set.replace({"q", "p"}); }, false},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        const int before = runs;
        step.change();
        // Requires exactly one run for each real change, so a single call that notified twice
        // would fail as well.
        EXPECT_EQ(runs - before, step.notifies ? 1 : 0);
    }
    EXPECT_EQ(map.get("a"), std::nullopt);
    EXPECT_TRUE(set.contains("p"));
}

#ifndef NDEBUG
// Built only without NDEBUG, since the check under test is an assertion and a release build has
// nothing that would stop the process.
TEST(RxThreadDeathTest, UseOffTheMainThreadIsAsserted)
{
    // This style runs the test program afresh for the child process instead of just forking, which
    // suits a test that involves threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    rx::Observable<int> value("T.value", 0);
    EXPECT_DEATH(
        {
            std::thread worker([&] { value.set(1); });
            worker.join();
        },
        "main thread");
}
#endif

TEST(RxSpy, ReportsNamedEvents)
{
    std::vector<std::pair<rx::SpyKind, std::string>> events;
    // The name is copied into a string of its own, so the record does not depend on the event
    // after the call.
    rx::setSpy([&](const rx::SpyEvent &e) { events.emplace_back(e.kind, std::string(e.name)); });
    {
        rx::Observable<int> value("_TestStore.value", 0);
        auto d = rx::autorun("_TestStore.watch", [&] { (void)value.get(); });
        rx::runInAction("_TestStore.bump", [&] { value.set(1); });
    }
    // The spy refers to the local events vector and must be removed before that goes out of scope.
    rx::setSpy({});
    using K = rx::SpyKind;
    // The action is reported ahead of the change made inside it, and the reaction comes last
    // because it waits for the action to end. The first entry is the autorun's run at creation.
    const std::vector<std::pair<rx::SpyKind, std::string>> expected = {
        {K::Reaction, "_TestStore.watch"},
        {K::Action, "_TestStore.bump"},
        {K::Change, "_TestStore.value"},
        {K::Reaction, "_TestStore.watch"},
    };
    EXPECT_EQ(events, expected);
}

// The timer lives in the coroutine frame and so survives the suspension. The short delay forces a
// real return to the event loop, which the async action test relies on.
QCoro::Task<int> delayedValue(int value)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    co_await qCoro(timer).waitForTimeout();
    co_return value;
}

// Suspends once before throwing, so the failure reaches the awaiting coroutine on a later
// resumption.
QCoro::Task<int> failingLater()
{
    co_await delayedValue(0);
    throw std::runtime_error("late failure");
}

TEST(RxAsyncAction, EachStretchBetweenAwaitsIsOneAction)
{
    rx::Observable<int> a("T.a", 0);
    rx::Observable<int> b("T.b", 0);
    std::vector<std::pair<int, int>> seen;
    auto d = rx::autorun("T.watch", [&] { seen.emplace_back(a.get(), b.get()); });
    auto body = [&]() -> QCoro::Task<> {
        // Groups writes from here to the next await. Awaiting through this object ends the group
        // before the coroutine suspends and opens a new one when it resumes.
        rx::AsyncAction action("T.load");
        a.set(1);
        b.set(1);
        const int v = co_await action.await(delayedValue(7));
        a.set(v);
        b.set(v);
        try {
            // The new group must also be open when the await resumes by throwing, so that the two
            // writes in the handler count as one change.
            co_await action.await(failingLater());
        } catch (const std::runtime_error &) {
            a.set(8);
            b.set(8);
        }
    };
    veltrana::test::await(body());
    // Each pair after the first stands for one stretch. Without grouping, half-written states such
    // as {1, 0} or {7, 1} would appear in between.
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {1, 1}, {7, 7}, {8, 8}};
    EXPECT_EQ(seen, expected);
    // An unbalanced open or close around a suspension would leave the depth off zero and affect
    // reactions that have nothing to do with this coroutine.
    EXPECT_EQ(veltrana::rx::detail::runtime().batchDepth, 0);
}

} // namespace
