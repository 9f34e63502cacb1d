/*
 * Checks how a workspace's messages become the rows of an activity feed, and what a store bound to
 * one user and one workspace shows while messages arrive, bindings change and queries fail. The
 * grouping is tested as a plain function over messages built by hand. The other tests send
 * messages through the fixture, then read the store's loading, messages and rows. Answers come in
 * while events are processed, so a test waits for a condition before it compares, and flushes
 * events before it states that nothing arrived.
 */
#include "app/stores/activity_store.h"

#include "tests/app/stores/held_reads.h"
#include "tests/app/stores/store_fixture.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace veltrana {
namespace {

using test::await;
using test::waitUntil;

// The rows as text: "A" for the header of conversation A, "a" for a message of A, with
// "<" when it opens its run and ">" when it closes it.
std::string rowsText(const std::vector<ActivityRow> &rows)
{
    std::string out;
    for (const auto &row : rows) {
        if (!out.empty())
            out += ' ';
        if (const auto *header = std::get_if<ActivityConversationHeader>(&row)) {
            out += header->conversationId.toStdString();
        } else {
            // std::get throws on a row of another kind, so a new row type fails the tests instead
            // of dropping out of the text.
            const auto &item = std::get<ActivityMessage>(row);
            // The lower-case letter tells a message from its header. A run of one message carries
            // both marks, as in "<b>".
            out += (item.isFirst ? "<" : "") + item.message.conversationId.toLower().toStdString()
                   + (item.isLast ? ">" : "");
        }
    }
    return out;
}

TEST(ActivityRows, GroupRunsOfOneConversationAndLeaveOutSystemLinesAndDeletedMessages)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());
    // A feed given as conversation letters, newest first: "A" a message, "A!" a system line,
    // "A-" a deleted message.
    const auto feed = [&](const std::vector<std::string> &items) {
        std::vector<Message> out;
        int age = 0;
        for (const auto &item : items) {
            Message m;
            // The id and the time both come from age, which goes up after the time is set: the
            // first item is "0" at t, the third "2" at t minus 2 seconds.
            m.id = QString::number(age);
            // The letter alone names the conversation, so "A!" and "A-" belong to A like a plain
            // "A".
            m.conversationId = QString::fromStdString(item.substr(0, 1));
            m.createdAt = t.addSecs(-age++);
            m.content = item.ends_with('!') ? MessageContent(SystemMessageContent{"created"})
                                            : MessageContent(TextMessageContent{"hi", {}, {}});
            // A deleted message keeps its text content, so deletedAt alone has to keep it out of
            // the rows.
            if (item.ends_with('-'))
                m.deletedAt = t;
            out.push_back(m);
        }
        return out;
    };
    struct Case
    {
        std::vector<std::string> feed;
        std::string rows;
    };
    // In the first case A gets a second header because B came between. In the next two, what lies
    // between the A messages is left out, so they stay one run. A feed with nothing left to show
    // gives no header either.
    const std::vector<Case> cases{
        {{"A", "A", "B", "A"}, "A <a a> B <b> A <a>"},
        {{"A", "A!", "A"}, "A <a a>"},
        {{"A", "B-", "A"}, "A <a a>"},
        {{}, ""},
        {{"A!", "B!"}, ""},
        {{"B"}, "B <b>"},
    };
    for (const auto &test : cases)
        EXPECT_EQ(rowsText(activityRows(feed(test.feed))), test.rows);

    // The rows are header A, a, a, header B, b, so B's header is at index 3. A header takes the
    // time of the newest message in its run: t for A, and t minus 2 seconds for B, whose message
    // is the third item.
    const auto rows = activityRows(feed({"A", "A", "B"}));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(std::get<ActivityConversationHeader>(rows[0]).lastActivityAt, t);
    EXPECT_EQ(std::get<ActivityConversationHeader>(rows[3]).lastActivityAt, t.addSecs(-2));
}

class ActivityStoreTest : public ::testing::Test, public test::StoreFixture
{
protected:
    ActivityStoreTest() : StoreFixture({.twoTeams = true}) {}

    test::Person &cy = person("cy@example.com");
    test::Person &eve = person("eve@example.com");

    // This body runs before the fixture base is destroyed, so the stores are disposed while what
    // they read from still exists.
    ~ActivityStoreTest() override
    {
        for (auto &store : _stores)
            await(store->dispose());
    }

    std::shared_ptr<ActivityStore> feedOf(test::Person &user, const QString &workspaceId = "w1")
    {
        // The user has to be the acting one before the store is created and bound. Earlier stores
        // go on as their own users, which lets one test follow three feeds at once.
        actAs(user);
        auto store = ActivityStore::create();
        store->bindWorkspace(workspaceId, user.uid());
        _stores.push_back(store);
        return store;
    }

    // The ids of the messages the rows show, sorted (the order is the feed's; the rows
    // themselves are checked above).
    static QStringList shown(const ActivityStore &store)
    {
        QStringList out;
        for (const auto &row : store.rows.get())
            if (const auto *item = std::get_if<ActivityMessage>(&row))
                out << item->message.id;
        out.sort();
        return out;
    }

private:
    std::vector<std::shared_ptr<ActivityStore>> _stores;
};

TEST_F(ActivityStoreTest, APrivateConversationsMessagesReachOnlyItsMembers)
{
    const Conversation general = channel("general", false, {&ann, &bob, &cy});
    const Conversation secret = channel("secret", true, {&ann, &cy});
    const Message forEveryone = send(ann, general, "for everyone");
    const Message betweenUs = send(cy, secret, "between us");
    const Message indeed = send(ann, secret, "indeed");

    auto anns = feedOf(ann);
    auto bobs = feedOf(bob);
    auto cys = feedOf(cy);
    EXPECT_TRUE(anns->loading.peek());
    for (auto *store : {anns.get(), cys.get()})
        ASSERT_TRUE(waitUntil([&] { return store->messages.peek().size() == 3; }));
    // Bob's feed is expected to stay shorter, so the end of loading is awaited here and not a
    // count of three.
    ASSERT_TRUE(waitUntil([&] { return !bobs->loading.peek(); }));
    QStringList all{indeed.id, betweenUs.id, forEveryone.id};
    all.sort();
    EXPECT_EQ(shown(*anns), all);
    EXPECT_EQ(shown(*cys), all);
    EXPECT_EQ(shown(*bobs), QStringList{forEveryone.id});
    // Each row carries the whole message, not only its id.
    QStringList previews;
    for (const auto &row : anns->rows.get())
        if (const auto *item = std::get_if<ActivityMessage>(&row)) {
            EXPECT_TRUE(item->message.senderName && !item->message.senderName->isEmpty());
            EXPECT_TRUE(item->message.createdAt.isValid());
            EXPECT_FALSE(item->message.audienceIds.isEmpty());
            previews << item->message.preview().value_or(QString());
        }
    previews.sort();
    EXPECT_EQ(previews, (QStringList{"between us", "for everyone", "indeed"}));

    // New messages arrive live, still only where they may.
    send(cy, secret, "later");
    // Ann's fourth message proves that the send has come through. Bob's feed then gets a flush in
    // which a wrongly delivered message could still show up.
    ASSERT_TRUE(waitUntil([&] { return shown(*anns).size() == 4; }));
    test::flushEvents();
    EXPECT_EQ(shown(*bobs), QStringList{forEveryone.id});
    EXPECT_EQ(log.errorCount(), 0u);
}

TEST_F(ActivityStoreTest, RebindingEmptiesTheFeedAndTheSameIdsDoNothing)
{
    const Conversation general = channel("general", false, {&ann, &bob});
    send(ann, general, "one");
    auto store = feedOf(bob);
    ASSERT_TRUE(waitUntil([&] { return shown(*store).size() == 1; }));

    // A new subscription would empty the rows and raise loading, as the binding to w2 does next.
    store->bindWorkspace("w1", bob.uid());
    EXPECT_FALSE(store->loading.peek());
    EXPECT_EQ(shown(*store).size(), 1);

    // The old rows go within the call itself, before w2 has answered, so messages of w1 are not
    // shown under w2.
    store->bindWorkspace("w2", bob.uid());
    EXPECT_TRUE(store->rows.get().empty());
    EXPECT_TRUE(store->loading.peek());
    ASSERT_TRUE(waitUntil([&] { return !store->loading.peek(); }));
    EXPECT_EQ(store->boundWorkspaceId.peek(), QString("w2"));

    store->unbind();
    EXPECT_FALSE(store->loading.peek());
    EXPECT_EQ(store->boundWorkspaceId.peek(), std::nullopt);
    send(ann, general, "two");
    test::flushEvents();
    EXPECT_TRUE(store->messages.peek().empty());
}

TEST_F(ActivityStoreTest, ARefusedFeedEndsLoadingEmptyAndTheNextBindingSubscribesAgain)
{
    const Conversation general = channel("general", false, {&ann, &cy});
    send(ann, general, "one");
    // Cy's feed is read through a database whose queries the test can refuse.
    actAs(cy);
    // This object lives in the test body, so the store that reads through it is disposed at the
    // end of the body and is not left to the fixture.
    test::RefusedQueries queries(*cy.client.database);
    sl().resetForTests();
    sl().registerSingleton<spdlog::logger>(log.logger);
    sl().registerSingleton<MessageRepository>(std::make_shared<MessageRepository>(queries, log.logger));
    auto store = ActivityStore::create();
    store->bindWorkspace("w1", cy.uid());
    ASSERT_TRUE(waitUntil([&] { return shown(*store).size() == 1; }));

    // The next feed's queries are refused: it empties at the rebind, the failures are
    // logged (the repository answers the refused halves as empty) and loading ends;
    // nothing is raised.
    queries.refusing = true;
    store->bindWorkspace("w2", cy.uid());
    EXPECT_TRUE(store->loading.peek());
    ASSERT_TRUE(waitUntil([&] { return !store->loading.peek(); }));
    EXPECT_GE(log.printedCount("MessageRepository.listenToWorkspaceMessages error"), 1);
    EXPECT_TRUE(store->messages.peek().empty());

    // The next binding subscribes again.
    queries.refusing = false;
    // The store is still bound to w2, so this is a change of workspace and not the repeated
    // binding that does nothing.
    store->bindWorkspace("w1", cy.uid());
    ASSERT_TRUE(waitUntil([&] { return shown(*store).size() == 1; }));
    EXPECT_FALSE(store->loading.peek());
    await(store->dispose());
}

} // namespace
} // namespace veltrana
