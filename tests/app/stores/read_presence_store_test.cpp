#include "app/stores/conversation_read_store.h"
#include "app/stores/conversations_store.h"
#include "app/stores/presence_store.h"

#include "tests/app/stores/store_fixture.h"
#include "tests/app/stores/store_test_support.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace veltrana {
namespace {

using test::await;
using test::waitUntil;
using namespace std::chrono_literals;

const QDateTime kT = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());

TEST(ConversationReadStoreRule, DecidesUnreadFromTheLastMessageAndTheCursor)
{
    test::RegisteredLogCapture log;
    struct Case
    {
        const char *name;
        std::optional<qint64> lastMessageOffsetMs; // after kT; none: no last message
        const char *lastSender;
        std::optional<qint64> cursorOffsetMs; // none: no cursor
        bool unread;
    };
    const std::vector<Case> cases{
        {"no last message", std::nullopt, "other", 0, false},
        {"no last message, no cursor", std::nullopt, "other", std::nullopt, false},
        {"no cursor, someone else wrote last", 0, "other", std::nullopt, true},
        {"no cursor, the user wrote last", 0, "me", std::nullopt, false},
        {"read up to the last message", 0, "other", 0, false},
        {"read a second before it", 0, "other", -1000, true},
        {"read after it", 0, "other", 5000, false},
    };
    auto store = ConversationReadStore::create();
    std::map<QString, ConversationReadCursor> cursors;
    std::vector<Conversation> conversations;
    int expectedUnread = 0;
    for (const auto &test : cases) {
        Conversation c;
        c.id = test.name;
        c.lastMessageSenderId = QString(test.lastSender);
        if (test.lastMessageOffsetMs)
            c.lastMessageAt = kT.addMSecs(*test.lastMessageOffsetMs);
        if (test.cursorOffsetMs)
            cursors[c.id] = ConversationReadCursor{c.id, kT.addMSecs(*test.cursorOffsetMs), std::nullopt};
        conversations.push_back(c);
        expectedUnread += test.unread ? 1 : 0;
    }
    store->cursors.replace(cursors);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(store->isUnread(conversations[i], "me"), cases[i].unread) << cases[i].name;
    EXPECT_EQ(store->unreadConversationCount(conversations, "me"), expectedUnread);
}

class ReadAndPresenceStoreTest : public ::testing::Test, public test::StoreFixture
{
protected:
    ReadAndPresenceStoreTest() : StoreFixture({.twoTeams = true}) {}

    test::Person &cy = person("cy@example.com");
    test::Person &eve = person("eve@example.com");

    ~ReadAndPresenceStoreTest() override
    {
        for (auto &store : _stores)
            await(store->dispose());
    }

    template<typename S>
    std::shared_ptr<S> keep(std::shared_ptr<S> store)
    {
        _stores.push_back(store);
        return store;
    }

    std::optional<QDateTime> lastActive(const test::Person &user, const std::string &workspaceId)
    {
        const auto data = stored("workspaces/" + workspaceId + "/presence/" + user.client.uid);
        if (!data)
            return std::nullopt;
        return dateTimeFromTimestamp(*data->find("lastActiveAt"));
    }

private:
    std::vector<std::shared_ptr<StoreBase>> _stores;
};

TEST_F(ReadAndPresenceStoreTest, UnreadMarksFollowTheOtherUsersMessagesAndClearOnRead)
{
    const Conversation general = channel("general", false, {&ann, &bob, &cy});
    actAs(bob);
    auto conversations = keep(ConversationsStore::create());
    conversations->bindWorkspace("w1", bob.uid());
    auto reads = keep(ConversationReadStore::create());
    reads->listenMyCursors(bob.uid());
    // What the messaging home badge would show, followed as it changes.
    rx::Computed<int> unread{"unread", [&] {
                                 return reads->unreadConversationCount(conversations->channels.items(), bob.uid());
                             }};
    std::vector<int> seen;
    auto badge = rx::autorun("badge", [&] { seen.push_back(unread.get()); });
    ASSERT_TRUE(waitUntil([&] { return conversations->channels.peek().size() == 1; }));
    EXPECT_EQ(unread.get(), 0);

    const Message first = send(ann, general, "hi Bob");
    ASSERT_TRUE(waitUntil([&] { return unread.get() == 1; }));

    // Bob reads it.
    await(reads->markRead(bob.uid(), general.id, first.createdAt, first.id));
    ASSERT_TRUE(waitUntil([&] { return unread.get() == 0; }));
    EXPECT_EQ(reads->cursors.peek().at(general.id).lastReadMessageId, first.id);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 0}));

    // Bob's own message leaves it read; Ann's next one marks it again.
    const Message mine = send(bob, general, "hello");
    await(bob.messaging.reads->markRead(bob.uid(), general.id, mine.createdAt, mine.id));
    test::flushEvents();
    EXPECT_EQ(unread.get(), 0);
    send(ann, general, "news");
    ASSERT_TRUE(waitUntil([&] { return unread.get() == 1; }));

    // Ann never read it, but sent the last message: read for her.
    actAs(ann);
    auto annReads = keep(ConversationReadStore::create());
    annReads->listenMyCursors(ann.uid());
    test::flushEvents();
    ASSERT_TRUE(waitUntil([&] { return conversations->byId(general.id)->lastMessageSenderId == ann.uid(); }));
    EXPECT_FALSE(annReads->isUnread(*conversations->byId(general.id), ann.uid()));
    badge.dispose();
    EXPECT_EQ(log.errorCount(), 0u);
}

TEST_F(ReadAndPresenceStoreTest, PresenceTurnsIdleThenOfflineOnTheClockWithoutAnyWrite)
{
    actAs(bob);
    auto store = keep(PresenceStore::create());
    store->bindWorkspace("w1", bob.uid());
    ASSERT_TRUE(waitUntil([&] { return store->presence.peek().count(bob.uid()) == 1; }));
    EXPECT_EQ(store->presenceOf(ann.uid()), PresenceType::offline); // no record yet

    // Ann beats 30 s later (Bob's own beats fall on whole minutes).
    test::advance(clock, 30s, 1s);
    await(ann.messaging.presence->beat("w1", ann.uid()));
    ASSERT_TRUE(waitUntil([&] { return store->presence.peek().count(ann.uid()) == 1; }));

    std::vector<PresenceType> seen;
    auto observer = rx::autorun("avatar", [&] { seen.push_back(store->presenceOf(ann.uid())); });
    int mapChanges = 0;
    auto mapObserver = rx::autorun("map", [&] {
        store->presence.items();
        ++mapChanges;
    });
    EXPECT_EQ(seen, std::vector<PresenceType>{PresenceType::online});

    // Just before 120 s: online. At 120 s: idle, though no presence document changed.
    test::advance(clock, 119s, 1s);
    EXPECT_EQ(seen.back(), PresenceType::online);
    const int changesBefore = mapChanges;
    test::advance(clock, 1s, 1s);
    EXPECT_EQ(seen.back(), PresenceType::idle);
    EXPECT_EQ(mapChanges, changesBefore);

    // At 600 s: offline.
    test::advance(clock, 479s, 1s);
    EXPECT_EQ(seen.back(), PresenceType::idle);
    test::advance(clock, 1s, 1s);
    EXPECT_EQ(seen.back(), PresenceType::offline);
    EXPECT_EQ(store->presenceOf(bob.uid()), PresenceType::online); // Bob keeps beating
    observer.dispose();
    mapObserver.dispose();
}

TEST_F(ReadAndPresenceStoreTest, HeartbeatFollowsTheBindingAndTheApplicationLifeCycle)
{
    actAs(bob);
    auto store = keep(PresenceStore::create());
    const QDateTime start = nowForRecord();
    EXPECT_FALSE(store->observesLifecycle());
    store->bindWorkspace("w1", bob.uid());
    EXPECT_TRUE(store->observesLifecycle());
    ASSERT_TRUE(waitUntil([&] { return lastActive(bob, "w1") == start; }));

    // The same ids again: no beat, the same timer.
    test::advance(clock, 30s, 1s);
    store->bindWorkspace("w1", bob.uid());
    test::flushEvents();
    EXPECT_EQ(lastActive(bob, "w1"), start);
    test::advance(clock, 30s, 1s);
    ASSERT_TRUE(waitUntil([&] { return lastActive(bob, "w1") == start.addSecs(60); }));

    // Another workspace: a beat there at once, and the 60 s timer starts again.
    test::advance(clock, 10s, 1s);
    store->bindWorkspace("w2", bob.uid());
    ASSERT_TRUE(waitUntil([&] { return lastActive(bob, "w2") == start.addSecs(70); }));
    test::advance(clock, 59s, 1s);
    EXPECT_EQ(lastActive(bob, "w1"), start.addSecs(60));
    EXPECT_EQ(lastActive(bob, "w2"), start.addSecs(70));
    test::advance(clock, 1s, 1s);
    ASSERT_TRUE(waitUntil([&] { return lastActive(bob, "w2") == start.addSecs(130); }));

    // Other states than the foreground: no beat; back in the foreground 5 s after the
    // last beat: none either (at most one a minute).
    test::advance(clock, 5s, 1s);
    store->didChangeAppLifecycleState(AppLifecycleState::paused);
    store->didChangeAppLifecycleState(AppLifecycleState::resumed);
    test::flushEvents();
    EXPECT_EQ(lastActive(bob, "w2"), start.addSecs(130));

    // Unbound: the map empties and neither a tick nor a resume writes.
    store->unbind();
    EXPECT_FALSE(store->observesLifecycle());
    EXPECT_TRUE(store->presence.peek().empty());
    test::advance(clock, 180s, 1s);
    store->didChangeAppLifecycleState(AppLifecycleState::resumed);
    test::flushEvents();
    EXPECT_EQ(lastActive(bob, "w2"), start.addSecs(130));
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // A workspace Cy is not in: logged, nothing raised.
    actAs(cy);
    store->bindWorkspace("w2", cy.uid());
    ASSERT_TRUE(waitUntil([&] { return log.printedCount("PresenceStore error") == 1; }));
    EXPECT_TRUE(store->presence.peek().empty());
}

TEST_F(ReadAndPresenceStoreTest, WindowFocusWritesThePresenceAtMostOnceAMinute)
{
    // Timers of their own: the wall clock moves on while the heartbeat stays asleep, as
    // when the computer sleeps.
    async::FakeClock heartbeats;
    async::ScopedTimeOverride time{clock, heartbeats};
    actAs(bob);
    auto store = keep(PresenceStore::create());
    const QDateTime start = nowForRecord();
    store->bindWorkspace("w1", bob.uid());
    ASSERT_TRUE(waitUntil([&] { return lastActive(bob, "w1") == start; }));

    // Switching between windows: every focus-in resumes the application, none writes
    // within a minute of the last beat.
    for (int i = 0; i < 30; ++i) {
        test::advance(clock, 1s, 1s);
        store->didChangeAppLifecycleState(AppLifecycleState::inactive);
        store->didChangeAppLifecycleState(AppLifecycleState::resumed);
    }
    test::flushEvents();
    EXPECT_EQ(lastActive(bob, "w1"), start);

    // Back after more than a minute without a beat: one at once, then none again.
    test::advance(clock, 40s, 1s);
    store->didChangeAppLifecycleState(AppLifecycleState::resumed);
    ASSERT_TRUE(waitUntil([&] { return lastActive(bob, "w1") == start.addSecs(70); }));
    test::advance(clock, 5s, 1s);
    store->didChangeAppLifecycleState(AppLifecycleState::resumed);
    test::flushEvents();
    EXPECT_EQ(lastActive(bob, "w1"), start.addSecs(70));
}

TEST_F(ReadAndPresenceStoreTest, AFailedCursorsQueryIsLoggedAndKeepsTheCursors)
{
    const Conversation general = channel("general", false, {&ann, &bob, &cy});
    actAs(bob);
    auto reads = keep(ConversationReadStore::create());
    reads->listenMyCursors(bob.uid());
    await(bob.messaging.reads->markRead(bob.uid(), general.id, kT, std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return reads->cursors.peek().size() == 1; }));

    // Someone else's cursors: refused, logged once; what was shown stays.
    reads->listenMyCursors(cy.uid());
    ASSERT_TRUE(waitUntil([&] { return log.printedCount("ConversationReadStore error") == 1; }));
    EXPECT_EQ(reads->cursors.peek().size(), 1u);
}

} // namespace
} // namespace veltrana
