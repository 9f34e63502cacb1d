/*
 * Checks how analytics events are named, filtered and delivered. A recording sink takes the place
 * of a real backend: the inherited maybeTrack decides whether an event goes out, and the sink's
 * executeTrack then stores its name and properties, or throws when told to fail. The same sink
 * later sits behind the multi-sink service and behind the service locator, so fan-out and the
 * track functions are seen from the receiving end. A badly named event or a failing sink shows up
 * as false plus an error log entry, not as an exception, so the tests read both the result and the
 * captured log.
 */
#include "app/core/analytics/analytics_service.h"
#include "app/core/locator/sl.h"

#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <stdexcept>

namespace veltrana {
namespace {

using test::await;

// A sink that records what it is asked to send, and can be told to fail.
class RecordingSink final : public AnalyticsService
{
public:
    using AnalyticsService::AnalyticsService;

    // Filled after the fail check in executeTrack, so a failing sink leaves it empty.
    // sentProperties grows in step: the same index means the same event.
    QStringList sent;
    QList<QVariantMap> sentProperties;
    // Recorded before the fail check, so a failing sink still shows that it was asked.
    QStringList calls;
    bool fail = false;

    // The co_return makes this a coroutine, so the exception is kept in the task and comes out
    // where the task is awaited, not at the call.
    QCoro::Task<bool> identify(QString userId) override
    {
        calls << "identify " + userId;
        if (fail)
            throw std::runtime_error("sink down");
        co_return true;
    }
    QCoro::Task<bool> reset() override
    {
        calls << "reset";
        if (fail)
            throw std::runtime_error("sink down");
        co_return true;
    }
    QCoro::Task<bool> setUserProperties(QVariantMap) override
    {
        calls << "setUserProperties";
        if (fail)
            throw std::runtime_error("sink down");
        co_return true;
    }

protected:
    QCoro::Task<bool> executeTrack(const AnalyticsEvent &event) override
    {
        if (fail)
            throw std::runtime_error("sink down");
        sent << event.name();
        sentProperties << event.properties();
        co_return true;
    }
};

// An event class whose name breaks the naming rule.
class BadlyNamedEvent final : public AnalyticsEvent
{
public:
    // The name calls for the class name SignInDoneEvent: space, hyphen and exclamation mark are
    // dropped and "Event" is added. className() returns something else, so the rule is broken.
    BadlyNamedEvent() : AnalyticsEvent(QStringLiteral("Sign-In Done!"), {}) {}
    QString className() const override { return QStringLiteral("BadlyNamedEvent"); }
};

TEST(AnalyticsEventTest, EventsFollowTheNamingRuleAndDropNulls)
{
    EXPECT_TRUE(MobxStoreEvent("AuthStore", "signOut").nameIsInGoodFormat());
    EXPECT_TRUE(ClickedEvent("send").nameIsInGoodFormat());
    EXPECT_TRUE(SignOutSuccessfulEvent().nameIsInGoodFormat());
    const BadlyNamedEvent bad;
    EXPECT_EQ(bad.expectedClassNameFormat(), "SignInDoneEvent");
    EXPECT_FALSE(bad.nameIsInGoodFormat());
    // Underscores go too, and the case of the letters is left as it is.
    EXPECT_EQ(GenericAnalyticsEvent("snake_case name-x").expectedClassNameFormat(), "snakecasenamexEvent");

    // The extra map is laid over the event's own properties: "X" replaces "AuthStore" as
    // storeName, and the null note disappears.
    const MobxStoreEvent event("AuthStore", "signOut",
                               {{"storeName", QStringLiteral("X")}, {"note", QVariant()}, {"count", 2}});
    EXPECT_EQ(event.name(), "Mobx Store");
    EXPECT_EQ(event.properties(),
              (QVariantMap{{"actionName", QStringLiteral("signOut")}, {"storeName", QStringLiteral("X")}, {"count", 2}}));
    EXPECT_EQ(ClickedEvent("send", {{"where", QStringLiteral("composer")}}).properties(),
              (QVariantMap{{"clickableName", QStringLiteral("send")}, {"where", QStringLiteral("composer")}}));
    // QVariantMap keeps its keys sorted, which gives the fixed order actionName, count, storeName
    // whatever the order of insertion.
    EXPECT_EQ(event.toString(), "MobxStoreEvent(Mobx Store, {actionName: signOut, count: 2, storeName: X})");
    EXPECT_TRUE(ClickedEvent("a") == ClickedEvent("a"));
    EXPECT_FALSE(ClickedEvent("a") == ClickedEvent("b"));
}

TEST(AnalyticsServiceTest, MaybeTrackAppliesBlockAndAllowListsAndTheNamingRule)
{
    struct Case
    {
        QStringList allowed;
        QStringList blocked;
        bool clickedSent;
        bool storeSent;
    };
    // The lists hold event names ("Clicked"), not class names. An empty allow list lets everything
    // through, a filled one shuts out "Mobx Store" because it is not listed, and the block list
    // wins when a name is in both.
    const Case cases[] = {
        {{}, {}, true, true},
        {{}, {"Clicked"}, false, true},
        {{"Clicked"}, {}, true, false},
        {{"Clicked"}, {"Clicked"}, false, false},
    };
    for (const auto &c : cases) {
        test::LogCapture log;
        RecordingSink sink(c.allowed, c.blocked, log.logger);
        EXPECT_EQ(await(sink.maybeTrack(ClickedEvent("send"))), c.clickedSent);
        EXPECT_EQ(await(sink.maybeTrack(MobxStoreEvent("AuthStore", "signOut"))), c.storeSent);
    }

    test::LogCapture log;
    RecordingSink sink({}, {}, log.logger);
    EXPECT_FALSE(await(sink.maybeTrack(BadlyNamedEvent())));
    EXPECT_EQ(log.count(spdlog::level::err, "Failed to log event Sign-In Done!"), 1u);
    // A generic event with the very same name passes, because its class name cannot follow from
    // its name. That sent holds one entry shows that the refused event never reached executeTrack.
    EXPECT_TRUE(await(sink.maybeTrack(GenericAnalyticsEvent("Sign-In Done!"))));
    EXPECT_EQ(sink.sent, QStringList{"Sign-In Done!"});

    sink.fail = true;
    EXPECT_FALSE(await(sink.maybeTrack(ClickedEvent("send"))));
    EXPECT_EQ(log.count(spdlog::level::err, "Failed to log event Clicked"), 1u);
}

TEST(MultiAnalyticsServiceTest, ForwardsToEverySinkAndSurvivesFailingOnes)
{
    test::LogCapture log;
    auto failing = std::make_shared<RecordingSink>(QStringList{}, QStringList{}, log.logger);
    failing->fail = true;
    auto working = std::make_shared<RecordingSink>(QStringList{}, QStringList{}, log.logger);
    // The failing sink comes first on purpose: if its exception ended the loop, the working one
    // would receive nothing.
    MultiAnalyticsService multi({}, {}, {failing, working}, log.logger);

    EXPECT_TRUE(await(multi.maybeTrack(ClickedEvent("send"))));
    EXPECT_TRUE(await(multi.identify("u1")));
    EXPECT_TRUE(await(multi.setUserProperties({{"userId", QStringLiteral("u1")}})));
    EXPECT_TRUE(await(multi.reset()));

    EXPECT_EQ(working->sent, QStringList{"Clicked"});
    EXPECT_EQ(working->calls, (QStringList{"identify u1", "setUserProperties", "reset"}));
    EXPECT_EQ(failing->calls, working->calls);
    EXPECT_EQ(log.count(spdlog::level::info, "Tracking event ClickedEvent(Clicked, {clickableName: send})"), 1u);
    EXPECT_EQ(log.count(spdlog::level::info, "Identified user for analytics: u1"), 1u);
    EXPECT_EQ(log.count(spdlog::level::info, "Reset analytics called"), 1u);
    EXPECT_EQ(log.count(spdlog::level::info, "Setting user properties: {userId: u1}"), 1u);
    // One error for each of the four calls above that the failing sink threw from: track,
    // identify, setUserProperties and reset.
    EXPECT_EQ(log.count(spdlog::level::err), 4u);
}

// Empty because its type name is what matters: mobxTrack reports it as storeName.
class WorkspaceStore
{
};

TEST(TrackFunctionsTest, ReportThroughTheRegisteredServiceWithoutWaiting)
{
    // The locator is shared by the whole process, so registrations of earlier tests are cleared
    // first, and this test's sink is removed again at the end.
    sl().resetForTests();
    // Without a registered service nothing reaches the caller.
    EXPECT_NO_THROW(clickTrack("send"));

    test::LogCapture log;
    auto sink = std::make_shared<RecordingSink>(QStringList{}, QStringList{}, log.logger);
    sl().registerSingleton<AnalyticsService>(sink);
    EXPECT_EQ(&analytics(), sink.get());

    mobxTrack(WorkspaceStore(), "selectWorkspace", {{"workspaceId", QStringLiteral("w1")}});
    clickTrack("send");
    genericTrack("Opened Board", {{"boardId", QStringLiteral("b1")}, {"empty", QVariant()}});
    // Nothing above is awaited, so pending events are processed here before the sink is read.
    QCoreApplication::processEvents(QEventLoop::AllEvents);

    EXPECT_EQ(sink->sent, (QStringList{"Mobx Store", "Clicked", "Opened Board"}));
    EXPECT_EQ(sink->sentProperties[0].value("storeName"), "WorkspaceStore");
    EXPECT_EQ(sink->sentProperties[2], (QVariantMap{{"boardId", QStringLiteral("b1")}}));
    sl().resetForTests();
}

} // namespace
} // namespace veltrana
