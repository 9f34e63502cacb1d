/*
 * Checks what StoreBase gives every store, using ItemsStore, a small store over fake live queries.
 * Its changes go through run(), which clears the earlier exception, turns busy on, awaits the
 * operation, applies the success step and answers true, or logs and keeps the failure and answers
 * false. Its live lists go through listenInto(), which replaces an earlier subscription and turns
 * each delivery into one action. The later tests dispose the store while changes are still running
 * and check that late results leave its state alone.
 */
#include "app/stores/store_base.h"

#include "app/core/analytics/analytics_service.h"

#include "tests/app/stores/recording_store_analytics.h"
#include "tests/app/stores/store_test_support.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace veltrana {
namespace {

using Items = std::vector<std::string>;
using test::FakeQuery;
using test::RecordingStoreAnalytics;

// A store written the way the real ones are, over fake live queries.
class ItemsStore final : public StoreBase
{
public:
    // The constructor is private, so make_shared cannot reach it and new is used here. Stores live
    // only under a shared_ptr this way, which lets a running change keep its store alive.
    static std::shared_ptr<ItemsStore> create() { return std::shared_ptr<ItemsStore>(new ItemsStore()); }

    // The base class is constructed before these members, so elementName() can already use the
    // name passed to StoreBase.
    rx::ObservableList<std::string> items{elementName("items")};
    rx::ObservableList<std::string> others{elementName("others")};
    rx::Observable<std::string> renamed{elementName("renamed")};

    void listen(const async::Stream<Items> &stream)
    {
        // Turned on before subscribing. The first delivery or an error turns it off again, so both
        // callbacks have to do so.
        loading.set(true);
        listenInto<Items>(
            _itemsSubscription, stream, "listen",
            [this](const Items &value) {
                items.replace(value);
                loading.set(false);
            },
            [this](std::exception_ptr error) {
                // Items are not touched here, so records shown before the error stay visible. The
                // tag built from "listen" appears in the log as "ItemsStore.listen error".
                logFailure(failureTag("listen"), error);
                exception.set(toException(error));
                loading.set(false);
            });
    }

    void listenOthers(const async::Stream<Items> &stream)
    {
        listenInto<Items>(_othersSubscription, stream, "listenOthers", [this](const Items &v) { others.replace(v); });
    }

    // A synchronous action changing two fields.
    void reset()
    {
        // Inside one action the two changes reach observers together. Set one by one, they would
        // make an observer of both fields run twice.
        action("reset", [this] {
            items.clear();
            renamed.set("");
        });
    }

    QCoro::Task<bool> rename(std::function<QCoro::Task<std::string>()> operation)
    {
        // Reported before the operation starts, so the event is sent whether the change succeeds
        // or fails.
        mobxTrack("rename", {{"hasName", true}, {"count", 2}});
        return run("rename", "ItemsStore mutation error", std::move(operation),
                   [this](const std::string &name) { renamed.set(name); });
    }

    QCoro::Task<bool> adopt(std::function<QCoro::Task<std::string>()> operation)
    {
        // The success step can throw here, which lets a test show that an error after a successful
        // operation is handled like one of the operation itself.
        return run("adopt", "ItemsStore mutation error", std::move(operation), [this](const std::string &name) {
            if (name.empty())
                throw std::logic_error("empty name");
            renamed.set(name);
        });
    }

    QCoro::Task<bool> touch(std::function<QCoro::Task<>()> operation)
    {
        // The operation yields no value and there is no success step, so only busy, exception and
        // the returned bool show the outcome.
        return run("touch", "ItemsStore mutation error", std::move(operation));
    }

protected:
    QCoro::Task<> onDispose() override
    {
        // Others first on purpose: the order is the store's own choice.
        return cancelInOrder({&_othersSubscription, &_itemsSubscription});
    }

private:
    ItemsStore() : StoreBase("ItemsStore") {}

    async::Subscription _itemsSubscription;
    async::Subscription _othersSubscription;
};

// The value is taken by copy because the coroutine uses it after the wait, when the caller's
// argument may be gone. The short wait makes sure the result arrives only after the caller has
// gone on.
QCoro::Task<std::string> answerLater(std::string value)
{
    co_await test::sleepMs(1);
    co_return value;
}

// A template, so that the error is thrown with its own type. The tests use it with exceptions, a
// std::string and an int.
template<typename E>
QCoro::Task<std::string> failLater(E error)
{
    co_await test::sleepMs(1);
    throw error;
}

TEST(StoreBase, NamesFollowTheLogicClass)
{
    auto store = ItemsStore::create();
    EXPECT_EQ(store->storeName(), "ItemsStore");
    EXPECT_EQ(store->logicName(), "_ItemsStore");
    EXPECT_EQ(store->items.name(), "_ItemsStore.items");
    EXPECT_EQ(store->busy.name(), "_ItemsStore.busy");
    EXPECT_EQ(store->exception.name(), "_ItemsStore.exception");
}

// A store whose reported actions carry the operation alone.
class BareNamesStore final : public StoreBase
{
public:
    // With ActionNames::bare, operationName() returns the operation as it is, without the store's
    // name in front.
    BareNamesStore() : StoreBase("SessionStore", ActionNames::bare) {}
};

TEST(StoreBase, OperationNamesFollowOneRule)
{
    auto qualified = ItemsStore::create();
    auto bare = std::make_shared<BareNamesStore>();
    struct Case
    {
        // Held as a reference to the base class, so both kinds of store fit into one table. The
        // stores have to outlive the table.
        const StoreBase &store;
        const char *operation;
        const char *name;
    };
    const Case cases[] = {
        {*qualified, "rename", "ItemsStore.rename"},
        {*qualified, "setMessageLevel", "ItemsStore.setMessageLevel"},
        {*bare, "signOut", "signOut"},
        {*bare, "init", "init"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.store.operationName(c.operation), c.name) << c.operation;
}

TEST(StoreBase, TextFormListsEntriesInOrder)
{
    // Entries are joined by a comma and a line break, and the text ends in a line break and four
    // spaces. An empty list leaves just that ending.
    EXPECT_EQ(StoreBase::textForm({{"workspaces", "[]"}, {"loading", "false"}, {"hasWorkspace", "false"}}),
              "workspaces: [],\nloading: false,\nhasWorkspace: false\n    ");
    EXPECT_EQ(StoreBase::textForm({}), "\n    ");
}

TEST(StoreBase, SynchronousActionIsNamedAndNotifiesOnce)
{
    auto store = ItemsStore::create();
    std::vector<std::string> actions;
    // The spy applies to the whole process and writes to a local vector, so it is taken off again
    // right after reset().
    rx::setSpy([&](const rx::SpyEvent &e) {
        if (e.kind == rx::SpyKind::Action)
            actions.emplace_back(e.name);
    });
    store->items.replace({"a"});
    store->renamed.set("x");
    int renders = 0;
    // The first run happens on creation, so a count of 2 means that reset() caused exactly one
    // more. A count of 3 would mean that each field notified on its own.
    auto watch = rx::autorun("T.render", [&] {
        (void)store->items.size();
        (void)store->renamed.get();
        ++renders;
    });
    store->reset();
    rx::setSpy({});
    EXPECT_EQ(renders, 2);
    EXPECT_EQ(actions, std::vector<std::string>{"_ItemsStore.reset"});
}

TEST(StoreBase, ChangePattern)
{
    struct Case
    {
        const char *name;
        std::function<QCoro::Task<std::string>()> operation;
        bool expected;
        std::optional<std::string> message; // of `exception` afterwards
        std::string renamed;
    };
    // The table covers each kind of failure: an exception keeps its message, a thrown text becomes
    // the message, and the int 42, which has none, gives "unknown error". The last operation
    // throws before it returns a task, so run() has to catch errors from the call itself as well
    // as from the await.
    const std::vector<Case> cases = {
        {"success runs the success step", [] { return answerLater("new name"); }, true, std::nullopt, "new name"},
        {"an exception is kept as it is", [] { return failLater(std::invalid_argument("Failed to rename")); }, false,
         "Failed to rename", ""},
        {"a thrown text becomes a plain exception", [] { return failLater(std::string("just text")); }, false,
         "just text", ""},
        {"anything else is described", [] { return failLater(42); }, false, "unknown error", ""},
        {"a synchronous throw is caught too", []() -> QCoro::Task<std::string> { throw std::runtime_error("sync"); },
         false, "sync", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so the counts below cover that case alone.
        test::RegisteredLogCapture log;
        auto store = ItemsStore::create();
        std::vector<bool> busySeen;
        auto watch = rx::autorun("T.busy", [&] { busySeen.push_back(store->busy.get()); });
        const bool ok = test::await(store->rename(c.operation));
        EXPECT_EQ(ok, c.expected);
        EXPECT_EQ(store->exceptionMessage(), c.message);
        EXPECT_EQ(store->renamed.peek(), c.renamed);
        // Observers see `busy` on while the operation is awaited; a synchronous failure
        // ends inside the first stretch, so they never see it on.
        const bool synchronous = std::string(c.name).find("synchronous") != std::string::npos;
        EXPECT_EQ(busySeen.back(), false);
        // A waiting operation gives false, true, false, so there are more than two values and the
        // second is true. The synchronous failure never shows true, and the expression falls back
        // to false.
        EXPECT_EQ(busySeen.size() > 2 ? busySeen[1] : false, !synchronous);
        EXPECT_EQ(log.printedCount("ItemsStore mutation error"), c.expected ? 0 : 1);
        if (c.message) {
            EXPECT_EQ(log.printedCount(*c.message), 1);
        }
    }
}

TEST(StoreBase, ChangeClearsAnEarlierFailureBeforeTheOperationStarts)
{
    test::RegisteredLogCapture log;
    auto store = ItemsStore::create();
    EXPECT_FALSE(test::await(store->rename([] { return failLater(std::runtime_error("first")); })));
    ASSERT_TRUE(store->exception.peek());
    bool sawCleared = false;
    // This function is not a coroutine, so it looks at the store at the very moment run() calls
    // it. By then the exception of the first change is cleared and busy is on.
    EXPECT_TRUE(test::await(store->rename([&] {
        sawCleared = !store->exception.peek() && store->busy.peek();
        return answerLater("ok");
    })));
    EXPECT_TRUE(sawCleared);
    EXPECT_FALSE(store->exception.peek());
}

TEST(StoreBase, FailingSuccessStepCountsAsFailureAndClearsBusy)
{
    test::RegisteredLogCapture log;
    auto store = ItemsStore::create();
    // The operation succeeds with an empty text and only then does the success step throw. The
    // answer is still false, and busy does not stay on.
    const bool ok = test::await(store->adopt([] { return answerLater(""); }));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(store->busy.peek());
    EXPECT_EQ(store->exceptionMessage(), "empty name");
    EXPECT_EQ(log.printedCount("ItemsStore mutation error"), 1);
}

TEST(StoreBase, VoidOperationsFollowThePatternToo)
{
    test::RegisteredLogCapture log;
    auto store = ItemsStore::create();
    EXPECT_TRUE(test::await(store->touch([]() -> QCoro::Task<> { co_await test::sleepMs(1); })));
    // Here the error comes after the wait, so it reaches run() through the awaited task and not
    // through the call.
    EXPECT_FALSE(test::await(store->touch([]() -> QCoro::Task<> {
        co_await test::sleepMs(1);
        throw std::runtime_error("not-found");
    })));
    EXPECT_EQ(store->exceptionMessage(), "not-found");
    EXPECT_FALSE(store->busy.peek());
}

TEST(StoreBase, ResubscribingCancelsThePreviousSubscriptionFirst)
{
    std::vector<std::string> log;
    FakeQuery<Items> query("items", log);
    auto store = ItemsStore::create();
    store->listen(query.stream());
    EXPECT_TRUE(store->loading.peek());
    query.deliver({"a"});
    EXPECT_FALSE(store->loading.peek());
    store->listen(query.stream());
    // The order matters: the first listening is cancelled before the second starts, so the two are
    // never active together and a delivery is not taken twice.
    EXPECT_EQ(log, (std::vector<std::string>{"listen items#1", "cancel items#1", "listen items#2"}));
    query.deliver({"b", "c"}); // the old listening drops it, the new one takes it
    EXPECT_EQ(store->items.peek(), (Items{"b", "c"}));
}

TEST(StoreBase, StreamErrorIsLoggedWithItsTag)
{
    test::RegisteredLogCapture captured;
    std::vector<std::string> log;
    FakeQuery<Items> query("items", log);
    auto store = ItemsStore::create();
    store->listen(query.stream());
    query.deliver({"a"});
    // The delivery before this had already turned loading off. The error is logged once, and the
    // list keeps its last content.
    query.fail("backend gone");
    EXPECT_EQ(captured.printedCount("ItemsStore.listen error"), 1);
    EXPECT_FALSE(store->loading.peek());
    EXPECT_EQ(store->items.peek(), (Items{"a"})) << "records already shown stay";
}

TEST(StoreBase, EachDeliveryIsOneAction)
{
    std::vector<std::string> log;
    FakeQuery<Items> query("items", log);
    auto store = ItemsStore::create();
    store->listen(query.stream());
    int renders = 0;
    auto watch = rx::autorun("T.render", [&] {
        (void)store->items.size();
        (void)store->loading.get();
        ++renders;
    });
    // The callback changes two observed fields, yet only one run is added to the one on creation,
    // which makes 2.
    query.deliver({"a"}); // items and loading change together
    EXPECT_EQ(renders, 2);
}

TEST(StoreBase, DisposeCancelsInOrderAndLateResultsChangeNothing)
{
    test::RegisteredLogCapture captured;
    std::vector<std::string> log;
    FakeQuery<Items> items("items", log);
    FakeQuery<Items> others("others", log);
    auto store = ItemsStore::create();
    store->listen(items.stream());
    store->listenOthers(others.stream());
    items.deliver({"kept"});

    // Both changes are started before the disposal and finish after it, one with a value and one
    // with an error.
    auto pendingSuccess = store->rename([] { return answerLater("too late"); });
    auto pendingFailure = store->rename([] { return failLater(std::runtime_error("late failure")); });
    // Drops the entries of the two listenings, so that the comparison holds only the
    // cancellations, in the order onDispose() chose.
    log.clear();
    test::await(store->dispose());
    EXPECT_EQ(log, (std::vector<std::string>{"cancel others#1", "cancel items#1"}));
    EXPECT_TRUE(store->isDisposed());

    std::weak_ptr<ItemsStore> weak = store;
    store.reset(); // the running changes keep it alive
    EXPECT_FALSE(weak.expired());
    // Once both changes have ended, nothing holds the store any more and the weak pointer expires.
    // Had a finished change kept its reference, the store would stay alive.
    test::await(std::move(pendingSuccess));
    EXPECT_FALSE(test::await(std::move(pendingFailure)));
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(captured.printedCount("ItemsStore mutation error"), 1) << "a late failure is still logged";
}

TEST(StoreBase, LateResultAfterDisposeLeavesStateAlone)
{
    test::RegisteredLogCapture captured;
    std::vector<std::string> log;
    FakeQuery<Items> items("items", log);
    auto store = ItemsStore::create();
    store->listen(items.stream());
    items.deliver({"kept"});
    auto pending = store->rename([] { return failLater(std::runtime_error("late")); });
    test::await(store->dispose());
    test::await(store->dispose()); // a second dispose does nothing
    // Waits until the late failure has really arrived. Checked earlier, the exception would be
    // empty simply because the operation was still running.
    test::await(std::move(pending));
    items.deliver({"ignored"});
    EXPECT_EQ(store->renamed.peek(), "");
    EXPECT_FALSE(store->exception.peek());
    EXPECT_EQ(store->items.peek(), (Items{"kept"}));
}

TEST(StoreBase, MobxTrackReachesTheAnalyticsServiceAndNeverFailsTheStore)
{
    test::RegisteredLogCapture log;
    auto analytics = std::make_shared<RecordingStoreAnalytics>();
    // The service is made to fail on purpose: the change must still answer true and set its value,
    // because a tracking error stays out of the store's own result.
    analytics->fail = true;
    sl().registerSingleton<AnalyticsService>(analytics);
    auto store = ItemsStore::create();
    EXPECT_TRUE(test::await(store->rename([] { return answerLater("x"); })));
    QCoreApplication::processEvents();
    ASSERT_EQ(analytics->tracked.size(), 1u);
    // The two properties passed to mobxTrack() sit next to the event, the store name and the
    // action name, and the action name is the qualified one from operationName().
    EXPECT_EQ(analytics->tracked[0], (QVariantMap{{"event", "Mobx Store"},
                                                  {"storeName", "ItemsStore"},
                                                  {"actionName", "ItemsStore.rename"},
                                                  {"hasName", true},
                                                  {"count", 2}}));
    EXPECT_EQ(store->renamed.peek(), "x");
}

} // namespace
} // namespace veltrana
