// The notification rules store against the whole backend in this process (access rules
// on): every change saved whole, stamped with the device's offset from UTC (set here
// through TZ), and read back through the live query.

#include "app/core/locator/sl.h"
#include "app/stores/notification_settings_store.h"

#include "tests/app/stores/recording_store_analytics.h"
#include "tests/app/stores/store_fixture.h"
#include "tests/support/scoped_environment.h"

#include "backend/common/write.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

namespace veltrana {
namespace {

using test::await;
using test::waitUntil;
using Level = ConversationNotificationLevel;

// Changes the zone through TZ and passes the time in, so the result depends on neither the
// machine's zone nor the current date.
TEST(DeviceUtcOffset, WholeMinutesTruncatedTowardZeroAtTheGivenTime)
{
    // Both moments are fixed in UTC, so changing TZ alters the offset but not the moment being
    // asked about.
    const QDateTime winter = QDateTime(QDate(2026, 1, 15), QTime(12, 0), QTimeZone::utc());
    const QDateTime summer = QDateTime(QDate(2026, 7, 15), QTime(12, 0), QTimeZone::utc());
    struct Case
    {
        // In POSIX form the number is what must be added to local time to reach UTC, so its sign
        // is the reverse of the usual one: "<+08>-8" is eight hours ahead, giving 480.
        const char *tz;
        QDateTime at;
        int minutes;
    };
    // The row with 5:45:30 is 345.5 minutes and becomes 345. The last two share one rule with
    // daylight saving from the last Sunday of March to the last Sunday of October, so the same
    // zone gives 60 in January and 120 in July.
    const std::vector<Case> cases{
        {"UTC0", winter, 0},
        {"<+08>-8", winter, 480},
        {"<-05>5", winter, -300},
        {"<+0530>-5:30", winter, 330},
        {"<+0545>-5:45:30", winter, 345},
        {"<-0330>3:30:30", winter, -210}, // -210.5: toward zero, not down
        {"CET-1CEST,M3.5.0,M10.5.0/3", winter, 60},
        {"CET-1CEST,M3.5.0,M10.5.0/3", summer, 120},
    };
    for (const auto &c : cases) {
        test::ScopedEnvironment tz("TZ", std::string(c.tz));
        EXPECT_EQ(deviceUtcOffsetMinutes(c.at), c.minutes) << c.tz << " " << c.at.toString(Qt::ISODate).toStdString();
    }
}

// Stores here act as Bob. Tests compare three views of a change: what the store shows, what the
// backend has stored, and which analytics events were sent.
class NotificationSettingsStoreTest : public ::testing::Test, public test::StoreFixture
{
protected:
    NotificationSettingsStoreTest()
    {
        actAs(bob);
        // Comes after actAs, because a switch of user that resets sl would drop a registration
        // made earlier.
        sl().registerSingleton<AnalyticsService>(analytics);
    }
    // Some tests dispose a store themselves and it is still in _stores, so dispose() is called on
    // it a second time here and has to accept that.
    ~NotificationSettingsStoreTest() override
    {
        for (auto &s : _stores)
            await(s->dispose());
    }

    // A store listening for Bob, once the first settings are in.
    std::shared_ptr<NotificationSettingsStore> listening()
    {
        // `loading` must be true as soon as listen() returns and turns false once the first answer
        // is in. Tests start from there, so a change is not mixed up with the initial read.
        auto s = created();
        s->listen(bob.uid());
        EXPECT_TRUE(s->loading.peek());
        EXPECT_TRUE(waitUntil([&] { return !s->loading.peek(); }));
        return s;
    }
    // Gives a store that has not been told to listen, and so knows no user; listening() builds on
    // it.
    std::shared_ptr<NotificationSettingsStore> created()
    {
        _stores.push_back(NotificationSettingsStore::create());
        return _stores.back();
    }

    // Bob's settings document as stored, decoded; none while there is none.
    std::optional<NotificationSettings> storedSettings()
    {
        // Reads the backend's own copy rather than asking the store, so a test can tell a saved
        // value from one that is merely shown.
        const auto data = stored("users/" + bob.client.uid + "/preferences/notificationSettings");
        if (!data)
            return std::nullopt;
        return records::fromJson<NotificationSettings>(*data);
    }

    // Runs a change and, when it saved, waits until the store holds what was stored.
    bool change(NotificationSettingsStore &s, QCoro::Task<bool> task)
    {
        // The task comes from calling the store's method, so the change has already begun when
        // this helper is entered; here it is only awaited.
        const bool result = await(std::move(task));
        EXPECT_FALSE(s.saving.peek());
        if (result) {
            // The save's answer and the live query's update can arrive at different moments, hence
            // the wait. A change that answers true without writing, such as a repeated keyword,
            // passes at once because both sides are already equal.
            EXPECT_TRUE(waitUntil([&] { return storedSettings() == s.settings.peek(); })) << s.toString();
        }
        return result;
    }

    // The store events sent so far (action name and extras), after letting them arrive.
    std::vector<QVariantMap> events()
    {
        test::flushEvents();
        std::vector<QVariantMap> out;
        // Each event is copied, so removing keys below leaves the recorded list intact and
        // events() can be called again.
        for (QVariantMap event : analytics->tracked) {
            if (event.value("storeName") != "NotificationSettingsStore")
                continue;
            event.remove("event");
            event.remove("storeName");
            out.push_back(event);
        }
        return out;
    }

    std::shared_ptr<test::RecordingStoreAnalytics> analytics = std::make_shared<test::RecordingStoreAnalytics>();
    // Initialised before the constructor body runs, so the device is eight hours ahead of UTC from
    // the start and saves carry 480 until a test sets another zone.
    test::ScopedEnvironment tz{"TZ", std::string("<+08>-8")};

private:
    std::vector<std::shared_ptr<NotificationSettingsStore>> _stores;
};

TEST_F(NotificationSettingsStoreTest, SavedRulesComeBackAfterARestartStampedWithTheOffset)
{
    auto store = listening();
    // With no document stored the store shows the defaults, and listening alone must not create
    // one.
    EXPECT_EQ(store->settings.peek(), NotificationSettings::defaults());
    EXPECT_FALSE(storedSettings());

    EXPECT_TRUE(change(*store, store->setAllowNotifications(false)));
    EXPECT_TRUE(change(*store, store->setProjectNotifications(false)));
    EXPECT_TRUE(change(*store, store->setThreadReplyNotifications(false)));
    EXPECT_TRUE(change(*store, store->setDirectMessagesAlwaysNotify(false)));
    EXPECT_TRUE(change(*store, store->setMessageLevel(Level::mentions)));
    NotificationSettings expected = NotificationSettings::defaults();
    expected.allowNotifications = false;
    expected.projectNotifications = false;
    expected.threadReplyNotifications = false;
    expected.directMessagesAlwaysNotify = false;
    expected.messageLevel = Level::mentions;
    // Eight hours times 60, from the fixture's zone. No call sets it; each save adds it.
    expected.utcOffsetMinutes = 480;
    EXPECT_EQ(store->settings.peek(), expected);

    // The device moved west: the next save carries the new offset.
    tz.set("<-05>5");
    EXPECT_TRUE(change(*store, store->addKeyword("launch")));
    expected.keywords = {"launch"};
    expected.utcOffsetMinutes = -300;
    // The five earlier changes are still there next to the keyword, because each save writes the
    // whole settings and not only the changed field.
    EXPECT_EQ(store->settings.peek(), expected);

    await(store->dispose());
    auto restarted = listening();
    // The new store has nothing but the stored document to work from, so equality shows that every
    // changed field survives being written and read.
    EXPECT_EQ(restarted->settings.peek(), expected);
    EXPECT_EQ(restarted->levelFor("any"), Level::mentions);
    // One event for each of the six changes, in order. Neither the restart nor listening adds one.
    EXPECT_EQ(events(), (std::vector<QVariantMap>{
                            {{"actionName", "NotificationSettingsStore.setAllowNotifications"}, {"allowed", false}},
                            {{"actionName", "NotificationSettingsStore.setProjectNotifications"}, {"enabled", false}},
                            {{"actionName", "NotificationSettingsStore.setThreadReplyNotifications"}, {"enabled", false}},
                            {{"actionName", "NotificationSettingsStore.setDirectMessagesAlwaysNotify"}, {"enabled", false}},
                            {{"actionName", "NotificationSettingsStore.setMessageLevel"}, {"level", "mentions"}},
                            {{"actionName", "NotificationSettingsStore.addKeyword"}, {"outcome", "added"}, {"keywordCount", 1}},
                        }));
    EXPECT_EQ(log.errorCount(), 0u);
}

// Covers a stored offset that has gone out of date without any change by the user. It is corrected
// only when the record names the zone this device is in.
TEST_F(NotificationSettingsStoreTest, TheStoredOffsetIsKeptCurrentInTheDevicesOwnZone)
{
    tz.set("Europe/Berlin");
    // The rows compare zone names, so the test is pointless unless the device reports its zone
    // under this one.
    ASSERT_EQ(deviceTimeZoneId(), std::optional<QString>("Europe/Berlin"));
    // Berlin is 60 or 120 depending on the date, so the expected value is computed instead of
    // written down.
    const int now = deviceUtcOffsetMinutes(nowForRecord());
    const std::string path = "users/" + bob.client.uid + "/preferences/notificationSettings";
    const struct
    {
        const char *name;
        const char *zone; // none: an older record without a zone
        int offset;
        // If `now` is 60, each row storing now + 60 starts at 120: the Berlin row must end at 60,
        // and the New York row and the one without a zone must keep 120.
        int stored;       // the offset stored once the store has seen the record
    } rows[] = {
        {"the device's zone before a daylight-saving change", "Europe/Berlin", now + 60, now},
        {"the device's zone, current", "Europe/Berlin", now, now},
        {"another device's zone", "America/New_York", now + 60, now + 60},
        {"no zone", nullptr, now + 60, now + 60},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The keyword is there to show that correcting the offset leaves the rest of the record
        // alone.
        backend::Map document{{"keywords", backend::Value(backend::Array{backend::Value("launch")})},
                              {"utcOffsetMinutes", backend::Value(row.offset)}};
        // For an older record the field is left out altogether rather than stored as null.
        if (row.zone)
            document.set("timeZone", backend::Value(row.zone));
        backend.serverStore().commit(backend::CallerContext::system(),
                                     {backend::Write::set(backend::DocumentPath::parse(path), document)});
        auto s = listening();
        // A correction can be waited for, but the absence of one cannot, so the other rows let
        // events run several times to give an unwanted save the chance to show itself.
        if (row.stored != row.offset) {
            EXPECT_TRUE(waitUntil([&] { return storedSettings()->utcOffsetMinutes == row.stored; }));
        } else {
            for (int i = 0; i < 5; ++i)
                test::flushEvents();
            EXPECT_FALSE(s->saving.peek());
        }
        EXPECT_EQ(storedSettings()->utcOffsetMinutes, row.stored);
        EXPECT_EQ(storedSettings()->keywords, QList<QString>{"launch"});
        EXPECT_EQ(storedSettings()->timeZone, row.zone ? std::optional<QString>(row.zone) : std::nullopt);
        // All rows use the same document, so a store left listening would also react to the next
        // row's record.
        await(s->dispose());
    }
    EXPECT_EQ(log.errorCount(), 0u);
}

TEST_F(NotificationSettingsStoreTest, KeywordsAreOneWhateverTheirLetterCaseAndAtMostTwenty)
{
    auto store = listening();
    // Surrounding blanks are removed but the letter case is kept as typed.
    EXPECT_TRUE(change(*store, store->addKeyword("  Launch ")));
    EXPECT_EQ(store->settings.peek().keywords, QList<QString>{"Launch"});

    // The same keyword again, or a blank one, saves nothing (a save would stamp the new
    // offset) and sends no event.
    tz.set("UTC0");
    // Already present counts as success, so the answer is true, whereas a blank keyword answers
    // false. Neither one writes.
    EXPECT_TRUE(change(*store, store->addKeyword("launch  ")));
    EXPECT_FALSE(change(*store, store->addKeyword("   ")));
    // Still the offset from the first save; a write after the switch to UTC0 would have left 0
    // here.
    EXPECT_EQ(storedSettings()->utcOffsetMinutes, 480);

    // Removing takes it away in whatever letter case it is given.
    EXPECT_TRUE(change(*store, store->removeKeyword("LAUNCH")));
    EXPECT_TRUE(store->settings.peek().keywords.isEmpty());
    EXPECT_EQ(storedSettings()->utcOffsetMinutes, 0);

    // Twenty stored: a new one is refused, one of them in other letters is still there.
    for (int i = 0; i < NotificationSettingsStore::kMaxKeywords; ++i)
        ASSERT_TRUE(change(*store, store->addKeyword(QStringLiteral("word%1").arg(i))));
    EXPECT_FALSE(change(*store, store->addKeyword("one more")));
    // "word7" is already stored, so this succeeds even with the list full: the check for a repeat
    // comes before the check of the limit.
    EXPECT_TRUE(change(*store, store->addKeyword("WORD7")));
    EXPECT_EQ(store->settings.peek().keywords.size(), 20);

    const auto sent = events();
    // 23 is the first add, one removal, twenty adds and the refused one. The two repeats and the
    // blank keyword sent nothing. The test stops on a mismatch because fixed positions are read
    // below.
    ASSERT_EQ(sent.size(), 23u);
    EXPECT_EQ(sent[0], (QVariantMap{{"actionName", "NotificationSettingsStore.addKeyword"},
                                    {"outcome", "added"},
                                    {"keywordCount", 1}}));
    EXPECT_EQ(sent[1], (QVariantMap{{"actionName", "NotificationSettingsStore.removeKeyword"}, {"keywordCount", 0}}));
    // Position 21 is the last of the twenty adds, which occupy 2 to 21.
    EXPECT_EQ(sent[21].value("keywordCount"), 20);
    EXPECT_EQ(sent[22], (QVariantMap{{"actionName", "NotificationSettingsStore.addKeyword"}, {"outcome", "limitReached"}}));
    EXPECT_EQ(log.errorCount(), 0u);
}

TEST_F(NotificationSettingsStoreTest, ConversationLevelsMuteOnceAndGoBackToTheGeneralRules)
{
    auto store = listening();
    EXPECT_TRUE(change(*store, store->setConversationLevel("c1", Level::none)));
    // Muting again answers true and must not list the conversation twice.
    EXPECT_TRUE(change(*store, store->setConversationLevel("c1", Level::none)));
    EXPECT_EQ(store->settings.peek().mutedConversationIds, QList<QString>{"c1"});
    EXPECT_EQ(store->levelFor("c1"), Level::none);
    EXPECT_EQ(store->levelFor("c2"), Level::all);

    // Another level lifts the mute; no level hands the conversation back.
    EXPECT_TRUE(change(*store, store->setConversationLevel("c2", Level::mentions)));
    EXPECT_TRUE(change(*store, store->setConversationLevel("c1", Level::all)));
    EXPECT_TRUE(store->settings.peek().mutedConversationIds.isEmpty());
    // Lifting the mute also records Level::all for c1, an explicit choice that is different from
    // having no entry.
    EXPECT_EQ(store->settings.peek().conversationLevels,
              (records::OrderedMap<QString, Level>{{"c1", Level::all}, {"c2", Level::mentions}}));
    EXPECT_TRUE(change(*store, store->setConversationLevel("c1", Level::none)));
    EXPECT_TRUE(change(*store, store->setConversationLevel("c1", std::nullopt)));
    EXPECT_TRUE(store->settings.peek().mutedConversationIds.isEmpty());
    // Clearing the level removes c1 from both places, the muted list and the level map, and leaves
    // c2 untouched.
    EXPECT_EQ(store->settings.peek().conversationLevels, (records::OrderedMap<QString, Level>{{"c2", Level::mentions}}));

    // The general message level follows, and switches messages off only for none.
    EXPECT_TRUE(change(*store, store->setMessageLevel(Level::none)));
    EXPECT_FALSE(store->settings.peek().messageNotifications);
    // c1 has no level of its own and follows the general one, while c2 keeps its own "mentions"
    // even when messages are off in general.
    EXPECT_EQ(store->levelFor("c1"), Level::none);
    EXPECT_EQ(store->levelFor("c2"), Level::mentions);
    EXPECT_TRUE(change(*store, store->setMessageLevel(Level::all)));
    EXPECT_TRUE(store->settings.peek().messageNotifications);
    EXPECT_EQ(store->levelFor("c1"), Level::all);

    std::vector<QString> levels;
    for (const auto &event : events())
        levels.push_back(event.value("level").toString());
    // Eight events for eight changes: the repeated mute is reported although it altered nothing,
    // and handing a conversation back is reported as "default".
    EXPECT_EQ(levels, (std::vector<QString>{"none", "none", "mentions", "all", "none", "default", "none", "all"}));
}

TEST_F(NotificationSettingsStoreTest, QuietHoursAreAddedReplacedAndRemovedByIndex)
{
    tz.set("<-05>5");
    auto store = listening();
    DoNotDisturbSchedule nights;
    // 22:00 to 07:00 is minute 1320 to minute 420, so the end is smaller than the start and the
    // schedule runs past midnight.
    nights.startMinute = 22 * 60;
    nights.endMinute = 7 * 60;
    DoNotDisturbSchedule weekends = nights;
    weekends.weekdays = {6, 7};
    EXPECT_TRUE(change(*store, store->addDndSchedule(nights)));
    EXPECT_TRUE(change(*store, store->addDndSchedule(weekends)));
    EXPECT_EQ(store->settings.peek().dndSchedules, (QList<DoNotDisturbSchedule>{nights, weekends}));
    EXPECT_EQ(storedSettings()->utcOffsetMinutes, -300);

    DoNotDisturbSchedule lunch;
    lunch.startMinute = 12 * 60;
    lunch.endMinute = 13 * 60;
    lunch.enabled = false;
    // Replaces the entry in place; the number of schedules and the position of `weekends` stay the
    // same.
    EXPECT_TRUE(change(*store, store->updateDndSchedule(0, lunch)));
    EXPECT_EQ(store->settings.peek().dndSchedules, (QList<DoNotDisturbSchedule>{lunch, weekends}));

    // An index outside the schedules saves nothing (a save would stamp the new offset).
    tz.set("UTC0");
    // With two schedules the valid indexes are 0 and 1, so these try one below the range, the
    // first one past it and one further out.
    for (const int index : {-1, 2, 5}) {
        EXPECT_FALSE(change(*store, store->updateDndSchedule(index, nights))) << index;
        EXPECT_FALSE(change(*store, store->removeDndSchedule(index))) << index;
    }
    EXPECT_EQ(storedSettings()->utcOffsetMinutes, -300);

    EXPECT_TRUE(change(*store, store->removeDndSchedule(0)));
    EXPECT_EQ(store->settings.peek().dndSchedules, QList<DoNotDisturbSchedule>{weekends});
    // This removal did save, so the offset is now that of UTC0.
    EXPECT_EQ(storedSettings()->utcOffsetMinutes, 0);
    // Only the two adds appear: replacing and removing a schedule send no event. `nights` sets no
    // weekdays and is reported as every day.
    EXPECT_EQ(events(), (std::vector<QVariantMap>{
                            {{"actionName", "NotificationSettingsStore.addDndSchedule"}, {"scheduleCount", 1}, {"everyDay", true}},
                            {{"actionName", "NotificationSettingsStore.addDndSchedule"}, {"scheduleCount", 2}, {"everyDay", false}},
                        }));
}

TEST_F(NotificationSettingsStoreTest, WithoutAUserEveryChangeAnswersFalseYetSendsItsEvent)
{
    auto store = created();
    // Held as functions because calling a method starts its change; this way each one starts in
    // its own turn and is finished before the next.
    const std::vector<std::function<QCoro::Task<bool>()>> changes{
        [&] { return store->save(NotificationSettings::defaults()); },
        [&] { return store->setAllowNotifications(false); },
        [&] { return store->setMessageLevel(Level::none); },
        [&] { return store->setProjectNotifications(false); },
        [&] { return store->setThreadReplyNotifications(false); },
        [&] { return store->setDirectMessagesAlwaysNotify(false); },
        [&] { return store->setConversationLevel("c1", std::nullopt); },
        [&] { return store->addKeyword("launch"); },
        [&] { return store->removeKeyword("launch"); },
        [&] { return store->addDndSchedule({}); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i)
        EXPECT_FALSE(change(*store, changes[i]())) << i;
    // Ten calls give nine events, as the plain save() has none of its own.
    EXPECT_EQ(events().size(), changes.size() - 1);
    EXPECT_FALSE(storedSettings());
    EXPECT_EQ(store->settings.peek(), NotificationSettings::defaults());
    EXPECT_EQ(log.errorCount(), 0u);
}

TEST_F(NotificationSettingsStoreTest, FailuresAreLoggedAndAnswerFalse)
{
    // Ann's rules are not Bob's to read or write.
    auto store = created();
    // The store acts as Bob but is told to listen to Ann's settings, so the backend refuses the
    // read. `loading` must still end, or the wait below would fail.
    store->listen(ann.uid());
    ASSERT_TRUE(waitUntil([&] { return !store->loading.peek(); }));
    EXPECT_EQ(log.count(spdlog::level::err, "NotificationSettingsStore error"), 1u);

    EXPECT_FALSE(change(*store, store->setAllowNotifications(false)));
    // The save is refused too, since it goes to the user given to listen(). Its log text differs
    // from the listening error, so the two are counted apart.
    EXPECT_EQ(log.count(spdlog::level::err, "NotificationSettingsStore.save error"), 1u);
    // The refused value must not remain in the store.
    EXPECT_EQ(store->settings.peek(), NotificationSettings::defaults());
    EXPECT_FALSE(stored("users/" + ann.client.uid + "/preferences/notificationSettings"));
}

} // namespace
} // namespace veltrana
