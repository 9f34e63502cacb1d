/*
 * Drives a messages store against a backend running in the same process and checks what a screen
 * would see: the window of messages, its loading and failure state, the bound conversation and the
 * answer of each action. A typical test writes as the server or as Bob, binds Ann's store with
 * listen and waits until the live queries have brought the change. Actions are coroutines whose
 * bool answer is awaited, while state that has to change within a call is read right after it with
 * no wait. The store finds its repositories through sl, so what is registered there when it is
 * called decides which database it reaches. Messages the store sends are told apart in time by
 * advancing the fake clock between sends.
 */
#include "app/stores/messages_store.h"

#include "app/core/utils/freed_memory.h"

#include "lib/rx/reaction.h"
#include "tests/app/stores/held_reads.h"
#include "tests/app/stores/store_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace veltrana {
namespace {

using test::await;
using test::waitUntil;

// GoogleTest builds a new object of this class for each TEST_F, so channels, registrations and
// captured log lines start afresh. The exact counts of logged errors below rely on that.
class MessagesStoreTest : public ::testing::Test, public test::StoreFixture
{
protected:
    MessagesStoreTest() : StoreFixture({.acme = true}) {}
};

// The window has a limit that grows by 60, and hasMore is true while the window is as full as its
// limit. The test also pins down that fetchMore is ignored while a window is loading and when the
// history has ended.
TEST_F(MessagesStoreTest, TheWindowGrowsByAPageUntilTheConversationIsLoaded)
{
    const Conversation c = newChannel("history");
    seedMessages(c, 130);
    auto store = open(c);
    // Read with no wait after open, so listen itself has to raise the flag. Otherwise a screen
    // could take the still empty list for an empty conversation.
    EXPECT_TRUE(store->loading.peek()) << "waiting for the first window";

    struct Step
    {
        int limit;
        std::size_t loaded;
        bool hasMore;
    };
    // With 130 messages, limits 60 and 120 come back full, so there may be more. Limit 180 brings
    // only 130, which ends the history. The oldest loaded id follows as 130 minus the loaded
    // count: m70, then m10, then m0.
    const Step steps[] = {{60, 60, true}, {120, 120, true}, {180, 130, false}};
    for (const auto &step : steps) {
        // Both conditions are needed: loading must have ended and the size must be that of this
        // step, since the fetchMore closing the previous round has only just asked for the larger
        // window.
        ASSERT_TRUE(waitUntil([&] { return !store->loading.peek() && store->messages.peek().size() == step.loaded; }))
            << store->toString();
        EXPECT_EQ(store->currentLimit.peek(), step.limit);
        EXPECT_EQ(store->hasMore.get(), step.hasMore) << step.limit;
        EXPECT_EQ(store->messages.peek().front()->id, QStringLiteral("m129")) << "newest first";
        EXPECT_EQ(store->messages.peek().back()->id, QStringLiteral("m%1").arg(130 - step.loaded));
        store->fetchMore();
        if (step.hasMore) {
            EXPECT_EQ(store->currentLimit.peek(), step.limit + 60);
            EXPECT_TRUE(store->loading.peek()) << "until the larger window arrives";
            // The second call comes while the first is still loading. If it counted, the limit
            // would rise by 120 and the next step's expected limit would no longer match.
            store->fetchMore();
            EXPECT_EQ(store->currentLimit.peek(), step.limit + 60) << "fetchMore while loading does nothing";
        } else {
            EXPECT_EQ(store->currentLimit.peek(), step.limit) << "nothing more to fetch";
            EXPECT_FALSE(store->loading.peek());
        }
    }

    // A window one short of full has no more.
    const Conversation small = newChannel("small");
    // 59 messages against a first limit of 60 is the nearest case below a full window. It shows
    // that hasMore compares the count with the limit and does not merely ask whether something was
    // loaded.
    seedMessages(small, 59);
    auto smallStore = openLoaded(small, 59);
    EXPECT_FALSE(smallStore->hasMore.get());
    smallStore->fetchMore();
    EXPECT_EQ(smallStore->currentLimit.peek(), 60);
}

// A window whose query fails keeps the failure for the screen (it is not an empty
// conversation), and a retry starts the window again.
TEST_F(MessagesStoreTest, AFailedWindowSaysSoAndARetryLoadsIt)
{
    const Conversation c = newChannel("refused", false);
    seedMessages(c, 3);
    test::RefusedQueries queries(*ann.client.database);
    // The refusing database has to stand in front of Ann's before the store is opened, because the
    // store's queries go through whatever is registered by then.
    actAs(ann, queries);
    queries.refusing = true;
    auto store = open(c);
    ASSERT_TRUE(waitUntil([&] { return store->messagesFailure.peek().has_value(); })) << store->toString();
    EXPECT_FALSE(store->loading.peek());
    EXPECT_TRUE(store->messages.peek().empty());
    EXPECT_EQ(*store->messagesFailure.peek(), QStringLiteral("refused by the test"));

    queries.refusing = false;
    store->retryMessages();
    // The failure goes and loading returns within retryMessages, before any answer, so a screen
    // can switch from the error to its waiting state at once.
    EXPECT_FALSE(store->messagesFailure.peek().has_value());
    EXPECT_TRUE(store->loading.peek());
    ASSERT_TRUE(waitUntil([&] { return !store->loading.peek() && store->messages.peek().size() == 3; })) << store->toString();
    EXPECT_FALSE(store->messagesFailure.peek().has_value());
}

// Counts how often the list notifies its observers while pages are added, since each needless
// change would make a screen lay out its messages again.
TEST_F(MessagesStoreTest, AnOlderPageChangesTheListOnce)
{
    const Conversation c = newChannel("paged");
    seedMessages(c, 150);
    auto store = openLoaded(c, 60);
    int changes = 0;
    const rx::Disposer watch = rx::autorun("test.messages", [&] {
        // Reading items() inside the autorun is what ties it to the list. The waits in this test
        // use peek outside it and so do not add to the count.
        store->messages.items();
        ++changes;
    });
    // The autorun has already run once on creation to learn what it reads. Resetting here leaves
    // only later changes in the count.
    changes = 0;

    // Asking for a page listens to the loaded page again over its new range: it brings the
    // messages it had, which is no change; the list changes when the older page is there.
    store->fetchMore();
    ASSERT_TRUE(waitUntil([&] { return !store->loading.peek() && store->messages.peek().size() == 120; }))
        << store->toString();
    // One change for the whole step from 60 to 120 messages. A list that was emptied first, or
    // published again when the loaded page was listened to anew, would count two or more.
    EXPECT_EQ(changes, 1);

    // A change to a message of the page listened to again still shows.
    serverCommit({backend::Write::update(backend::DocumentPath::parse(path(c, "messages/m140")),
                                         {backend::FieldChange::set(backend::FieldPath{"content", "text"},
                                                                    backend::Value("changed"))})});
    // m140 belongs to the newest page, which held m149 down to m90 before the older page was
    // added, so this proves that the renewed query is still live after it brought nothing new.
    ASSERT_TRUE(waitUntil([&] {
        const auto &all = store->messages.peek();
        return std::any_of(all.begin(), all.end(), [](const SharedMessage &m) {
            return m->id == QStringLiteral("m140") && m->preview() == QStringLiteral("changed");
        });
    })) << store->toString();
    EXPECT_EQ(changes, 2);
}

// Pages are separate live stretches of one history. The risks are a gap or a duplicate where two
// of them meet, and an older page that no longer follows changes, so the test compares the full
// list of ids and not just its size.
TEST_F(MessagesStoreTest, OlderPagesStayLiveAndJoinedWhileMessagesComeAndChange)
{
    const Conversation c = newChannel("long");
    seedMessages(c, 200);
    auto store = openLoaded(c, 60);
    // The argument is the total expected after the page has arrived, not the size of the page.
    const auto loadPage = [&](std::size_t loaded) {
        store->fetchMore();
        return waitUntil([&] { return !store->loading.peek() && store->messages.peek().size() == loaded; });
    };
    ASSERT_TRUE(loadPage(120)) << store->toString();
    // Now the newest page holds m199 to m140, the middle one m139 to m80 and the oldest m79 to
    // m20. The ids touched below are picked to fall into particular pages.
    ASSERT_TRUE(loadPage(180)) << store->toString();

    // The other user reacts to a message of the oldest page, edits one of the middle page
    // and posts a new message: each shows, and the stretches stay next to each other (the
    // newest page grows instead of pushing a message out between two pages).
    const auto at = [&](const char *id) {
        return backend::DocumentPath::parse(path(c, std::string("messages/") + id));
    };
    serverCommit({backend::Write::update(at("m30"), {backend::FieldChange::set(backend::FieldPath{"reactions", bob.uid().toStdString()},
                                                                               backend::Value("👍"))})});
    serverCommit({backend::Write::update(at("m100"), {backend::FieldChange::set(backend::FieldPath{"content", "text"},
                                                                                backend::Value("changed"))})});
    // 500 ms is later than m199 at 199 ms, so this message becomes the front of the list. A newest
    // page held at 60 would have to drop m140, which the middle page does not cover.
    sendAsBob(bobMessage(c, "late", text("new"), 500));
    // One more written with an old time lands inside the middle page.
    sendAsBob(bobMessage(c, "between", text("old time"), 99));
    // The 180 loaded messages plus the two new ones make 182. Nothing may fall off the old end, so
    // m20 stays the last one.
    ASSERT_TRUE(waitUntil([&] {
        const auto &all = store->messages.peek();
        return all.size() == 182 && all.front()->id == QStringLiteral("late");
    })) << store->toString();
    const auto &all = store->messages.peek();
    QStringList expected{QStringLiteral("late")};
    // Builds the expected order from newest to oldest. At equal times the higher id comes first,
    // so m99 stands before between.
    for (int i = 199; i >= 20; --i) {
        expected << QStringLiteral("m%1").arg(i);
        if (i == 99)
            expected << QStringLiteral("between"); // created with m99 (99 ms): the id orders the two
    }
    EXPECT_EQ(ids(all).join(u' ').toStdString(), expected.join(u' ').toStdString());
    for (const Message &m : all) {
        if (m.id == QStringLiteral("m30")) {
            const QString *reaction = m.reactions.find(bob.uid());
            EXPECT_TRUE(reaction && *reaction == QStringLiteral("👍"));
        }
        if (m.id == QStringLiteral("m100")) {
            EXPECT_EQ(m.preview().value_or(QString()), QStringLiteral("changed"));
        }
    }

    // The rest of the history, then nothing more.
    ASSERT_TRUE(loadPage(202)) << store->toString();
    EXPECT_FALSE(store->hasMore.get());
    EXPECT_EQ(store->messages.peek().back()->id, QStringLiteral("m0"));

    // Bound again to the same conversation, everything loaded stays and comes again.
    store->listen(QStringLiteral("w1"), c.id);
    // Checked right after listen with no wait, so these are the messages kept across the call. The
    // check after loading then shows that the renewed queries cover the whole range and not only a
    // first page of 60.
    EXPECT_EQ(store->messages.peek().size(), 202u);
    ASSERT_TRUE(waitUntil([&] { return !store->loading.peek(); }));
    EXPECT_EQ(store->messages.peek().size(), 202u);
}

TEST_F(MessagesStoreTest, MessagesOfTheOtherUserArriveLiveAndSendsReachTheWindow)
{
    const Conversation c = newChannel("team");
    auto store = openLoaded(c, 0);
    // The conversation record is awaited separately, because openLoaded waits for the messages
    // only.
    EXPECT_TRUE(waitUntil([&] { return store->conversation.peek().has_value(); }));

    sendAsBob(bobMessage(c, "hello", text("Hello Ann")));
    const auto hello = waitForMessage(*store, [](const Message &m) { return m.id == QStringLiteral("hello"); });
    ASSERT_TRUE(hello);

    // Ann answers it, then sends files and a task reference.
    store->setReplyingTo(*hello);
    ASSERT_TRUE(await(store->sendText("Hi @[" + bob.uid() + "]", {MessageMention{bob.uid(), QStringLiteral("Bob")}}, {},
                                      ann.uid(), "Ann", std::nullopt)));
    // Without this second between the sends, Ann's messages would share one time and their ids
    // would decide the order that is compared below.
    clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(store->replyingTo.peek()) << "a successful send clears the reply target";
    EXPECT_FALSE(store->sending.peek());
    MessageFile file;
    file.name = QStringLiteral("plan.pdf");
    file.url = QStringLiteral("https://files.example/plan.pdf");
    ASSERT_TRUE(await(store->sendFiles({file}, ann.uid(), "Ann", {.caption = QStringLiteral("the plan")})));
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(await(store->sendTaskRef("p1", "Launch", ann.uid(), "Ann", std::nullopt, "t1", "Write the notes")));

    ASSERT_TRUE(waitUntil([&] { return store->messages.peek().size() == 4; })) << store->toString();
    const auto &window = store->messages.peek();
    std::vector<std::string> kinds;
    for (const Message &m : window)
        kinds.emplace_back(m.content.contentType());
    EXPECT_EQ(kinds, (std::vector<std::string>{"taskRef", "files", "text", "text"})) << "newest first";
    // Newest first, the window is the task reference, the files, Ann's reply and Bob's hello, so
    // the reply is at index 2 and the files at index 1.
    const Message &reply = window[2];
    EXPECT_EQ(reply.senderId, ann.uid());
    ASSERT_TRUE(reply.repliedMessage);
    EXPECT_EQ(reply.repliedMessage->messageId, QStringLiteral("hello"));
    EXPECT_EQ(reply.repliedMessage->preview, QStringLiteral("Hello Ann"));
    // The asset's id is made of the message's id, _f and the position of the file, so the first
    // file of a message ends in _f0.
    EXPECT_TRUE(stored(path(c, "assets/" + window[1]->id.toStdString() + "_f0"))) << "the file is indexed";
    const auto &task = *window[0]->content.as<TaskRefMessageContent>();
    EXPECT_EQ(task.title, QStringLiteral("Write the notes"));
    EXPECT_FALSE(task.isComplete);
}

// A refused send must lose nothing the user would need for another try, and a later success must
// clear what the failure left behind.
TEST_F(MessagesStoreTest, AFailedSendKeepsItsErrorAndReplyTargetAndSendingAgainRetries)
{
    const Conversation c = newChannel("team");
    sendAsBob(bobMessage(c, "question", text("Ready?")));
    auto store = openLoaded(c, 1);
    store->setReplyingTo(store->messages.peek().front());

    // Bob takes Ann out of the channel: her send is refused.
    await(bob.messaging.conversations->removeChannelMember("w1", c.id, ann.uid()));
    EXPECT_FALSE(await(store->sendText("Yes", {}, {}, ann.uid(), "Ann", std::nullopt)));
    EXPECT_FALSE(store->sending.peek());
    EXPECT_EQ(test::failureMessage(store->exception.peek()), "Failed to send message");
    EXPECT_TRUE(store->replyingTo.peek()) << "kept for another try";
    EXPECT_EQ(log.count(spdlog::level::err, "MessagesStore.send error"), 1u);

    // Back in the channel, the same send goes through and clears the error.
    records::OrderedMap<QString, QString> names;
    names.set(ann.uid(), QStringLiteral("Ann"));
    await(bob.messaging.conversations->addChannelMembers("w1", c.id, names));
    // The reply target is not set again here. That the sent message still answers the question
    // shows that it survived the refusal.
    EXPECT_TRUE(await(store->sendText("Yes", {}, {}, ann.uid(), "Ann", std::nullopt)));
    EXPECT_FALSE(store->exception.peek());
    EXPECT_FALSE(store->replyingTo.peek());
    // The store's message has an id the test does not choose, so it is found as the one that is
    // not Bob's question.
    const auto sent = waitForMessage(*store, [](const Message &m) { return m.id != QStringLiteral("question"); });
    ASSERT_TRUE(sent) << store->toString();
    EXPECT_EQ(sent->repliedMessage->messageId, QStringLiteral("question"));

    // Nothing bound: false at once, nothing changes.
    auto unbound = MessagesStore::create();
    EXPECT_FALSE(await(unbound->sendText("x", {}, {}, ann.uid(), "Ann", std::nullopt)));
    EXPECT_FALSE(unbound->sending.peek());
}

// A reply carries its own copy of the answered message's preview, cut to at most 280 UTF-16 units.
// The cut moves back when it would split something the reader sees as one character.
TEST_F(MessagesStoreTest, ReplySnapshotsCutLongPreviewsOnCharacterBoundaries)
{
    const Conversation c = newChannel("team");
    auto store = openLoaded(c, 0);
    // One unit short of the limit, so that whatever follows starts at unit 280 and straddles the
    // cut. The emoji with its skin tone takes four units and the accented e two; neither fits, and
    // 279 units remain.
    const QString a279(279, QLatin1Char('a'));
    struct Case
    {
        const char *what;
        QString repliedText;
        bool deleted;
        QString preview;
    };
    const Case cases[] = {
        {"281 units keep the first 280", QString(281, QLatin1Char('a')), false, QString(280, QLatin1Char('a'))},
        {"exactly 280 stay whole", QString(280, QLatin1Char('a')), false, QString(280, QLatin1Char('a'))},
        {"an emoji with a skin tone across the cut goes whole", a279 + QStringLiteral("👍🏽 ok"), false, a279},
        {"a letter and its accent stay together", a279 + QStringLiteral("e\u0301 ok"), false, a279},
        {"a deleted message", QStringLiteral("secret"), true, QStringLiteral("This message was deleted")},
    };
    int sent = 0;
    for (const auto &each : cases) {
        Message replied = bobMessage(c, QStringLiteral("r%1").arg(sent), text(each.repliedText));
        if (each.deleted)
            replied.deletedAt = kStart;
        // The answered message is built here and never sent, so the snapshot has to come from the
        // object handed over. It is set in each round because a successful send clears it.
        store->setReplyingTo(replied);
        ASSERT_TRUE(await(store->sendText(QString::fromUtf8(each.what), {}, {}, ann.uid(), "Ann", std::nullopt)));
        ++sent;
        // The clock stands still in this loop, so position says little about which message is
        // which. Each is found by its text, which is the unique name of its case.
        const auto message =
            waitForMessage(*store, [&](const Message &m) { return m.content.as<TextMessageContent>()->text == each.what; });
        ASSERT_TRUE(message && message->repliedMessage) << each.what;
        EXPECT_EQ(message->repliedMessage->preview, each.preview) << each.what;
        EXPECT_EQ(message->repliedMessage->senderName, QStringLiteral("Bob"));
    }
}

TEST_F(MessagesStoreTest, EditingDeletingAndPinning)
{
    const Conversation c = newChannel("team");
    auto store = openLoaded(c, 0);
    ASSERT_TRUE(await(store->sendText("first", {}, {}, ann.uid(), "Ann", std::nullopt)));
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(await(store->sendText("second", {}, {}, ann.uid(), "Ann", std::nullopt)));
    ASSERT_TRUE(waitUntil([&] { return store->messages.peek().size() == 2; }));
    // Copies, because the window's contents change with the edits and deletions below while these
    // two are still needed as targets.
    const Message newest = store->messages.peek()[0], older = store->messages.peek()[1];

    // Edit targets and reply targets exclude each other.
    store->setReplyingTo(older);
    store->setEditing(newest);
    EXPECT_FALSE(store->replyingTo.peek());
    store->setReplyingTo(std::nullopt);
    EXPECT_TRUE(store->editingMessage.peek()) << "clearing the reply target leaves the edit";

    // Editing the newest message changes the conversation's preview; an older one does not.
    ASSERT_TRUE(await(store->editText({}, {}, "second, edited")));
    EXPECT_FALSE(store->editingMessage.peek());
    EXPECT_EQ(stored(path(c))->find("lastMessagePreview")->asString(), "second, edited");
    store->setEditing(older);
    ASSERT_TRUE(await(store->editText({}, {}, "first, edited")));
    EXPECT_EQ(stored(path(c))->find("lastMessagePreview")->asString(), "second, edited");
    EXPECT_TRUE(waitUntil([&] {
        return store->messages.peek()[1]->content.as<TextMessageContent>()->text == QStringLiteral("first, edited");
    }));
    // The successful edit before it cleared the target, so there is nothing left to edit and the
    // answer is false.
    EXPECT_FALSE(await(store->editText({}, {}, "nothing to edit")));

    // Ann may not edit or delete Bob's message: the edit's failure is kept, the delete's only logged.
    sendAsBob(bobMessage(c, "bobs", text("mine")));
    const auto bobs = waitForMessage(*store, [](const Message &m) { return m.id == QStringLiteral("bobs"); });
    ASSERT_TRUE(bobs);
    store->setEditing(*bobs);
    EXPECT_FALSE(await(store->editText({}, {}, "forged")));
    EXPECT_EQ(test::failureMessage(store->exception.peek()), "Failed to edit message");
    EXPECT_TRUE(store->editingMessage.peek()) << "still editing";
    EXPECT_FALSE(store->busy.peek());
    EXPECT_EQ(log.count(spdlog::level::err, "MessagesStore.edit error"), 1u);
    EXPECT_FALSE(await(store->deleteMessage(*bobs, ann.uid())));
    EXPECT_EQ(log.count(spdlog::level::err, "MessagesStore.delete error"), 1u);
    store->setEditing(std::nullopt);

    // Pins: toggled by what the conversation holds; listed newest first.
    EXPECT_TRUE(waitUntil([&] { return store->conversation.peek().has_value(); }));
    ASSERT_TRUE(await(store->togglePin(older.id)));
    // The toggle decides by the conversation the store currently holds. Each pin has to show there
    // before the same message is toggled again, or the second toggle would not see it as pinned.
    ASSERT_TRUE(waitUntil([&] { return store->conversation.peek()->isPinned(older.id); }));
    ASSERT_TRUE(await(store->togglePin(newest.id)));
    ASSERT_TRUE(waitUntil([&] { return store->conversation.peek()->pinnedMessageIds.size() == 2; }));
    EXPECT_EQ(ids(await(store->fetchPinned())), (QStringList{newest.id, older.id}));
    ASSERT_TRUE(await(store->togglePin(older.id)));
    ASSERT_TRUE(waitUntil([&] { return !store->conversation.peek()->isPinned(older.id); }));
    EXPECT_EQ(ids(await(store->fetchPinned())), (QStringList{newest.id}));

    // Deleting marks the message deleted for everybody.
    ASSERT_TRUE(await(store->deleteMessage(newest, ann.uid())));
    // Index 0 is Ann's second message as long as Bob's, created at kStart, sorts below it.
    // Deletion leaves the message in the window and only marks it.
    EXPECT_TRUE(waitUntil([&] { return store->messages.peek()[0]->deletedAt.has_value(); }));
    EXPECT_EQ(store->messages.peek()[0]->deletedBy, ann.uid());

    // Before a conversation is known, pins and channel changes answer false.
    auto early = MessagesStore::create();
    EXPECT_FALSE(await(early->togglePin(older.id)));
    EXPECT_TRUE(await(early->fetchPinned()).empty());
}

// A caller may hand over a conversation it already has, so that a screen has a name before the
// query answers. It serves only until then and only if its id matches the one being bound.
TEST_F(MessagesStoreTest, BindingShowsTheHandedOverConversationOnlyWhenItIsTheSame)
{
    const Conversation c = newChannel("team"), other = newChannel("other");
    Conversation stale = c;
    stale.name = QStringLiteral("old name");
    auto store = MessagesStore::create();
    store->listen("w1", c.id, other);
    EXPECT_FALSE(store->conversation.peek()) << "a record of another conversation is not shown";
    store->listen("w1", c.id, stale, ann.uid());
    EXPECT_EQ(store->conversation.peek()->name, QStringLiteral("old name")) << "shown before the query answers";
    EXPECT_TRUE(waitUntil([&] { return store->conversation.peek()->name == QStringLiteral("team"); }));
    // This store comes from create and not from open, so the test disposes it itself.
    await(store->dispose());
}

// Each change is awaited twice: first the action's answer, then the live conversation showing it.
// The second wait matters because the store's own conversation follows the query.
TEST_F(MessagesStoreTest, ChannelDetailsMembersAndBookmarks)
{
    const Conversation c = newChannel("team");
    auto store = openLoaded(c, 0);
    // The temporary store lives until the end of the full expression, so it outlasts the awaited
    // call.
    EXPECT_FALSE(await(MessagesStore::create()->addBookmark({}))) << "no conversation yet";
    ASSERT_TRUE(waitUntil([&] { return store->conversation.peek().has_value(); }));

    ChannelBookmark docs;
    docs.id = QStringLiteral("b1");
    docs.title = QStringLiteral("Docs");
    docs.url = QStringLiteral("https://docs.example");
    ASSERT_TRUE(await(store->addBookmark(docs)));
    ASSERT_TRUE(waitUntil([&] { return store->conversation.peek()->bookmarks.size() == 1; }));
    ASSERT_TRUE(await(store->removeBookmark(docs)));
    ASSERT_TRUE(waitUntil([&] { return store->conversation.peek()->bookmarks.empty(); }));

    // Details: the workspace's owner may change them.
    ASSERT_TRUE(await(store->updateDetails(QStringLiteral("renamed"), QStringLiteral("launch"), std::nullopt)));
    ASSERT_TRUE(waitUntil([&] { return store->conversation.peek()->name == QStringLiteral("renamed"); }));
    EXPECT_EQ(store->conversation.peek()->topic, QStringLiteral("launch"));

    // Anyone may leave a channel; afterwards a change is refused, logged, kept nowhere.
    ASSERT_TRUE(await(store->removeChannelMember(ann.uid())));
    EXPECT_FALSE(stored(path(c))->find("memberNames")->asMap().find(ann.client.uid));
    EXPECT_FALSE(await(store->addBookmark(docs)));
    EXPECT_EQ(log.count(spdlog::level::err, "MessagesStore.addBookmark error"), 1u);
    // Unlike a failed send or edit, a failed channel change leaves no exception on the store; only
    // the log and the false answer tell of it.
    EXPECT_FALSE(store->exception.peek());
    EXPECT_FALSE(store->busy.peek());
}

// Actions look up their repositories when called, so a missing registration can strike in the
// middle of a store's life. It must then end as an ordinary failure.
TEST_F(MessagesStoreTest, WithoutItsRepositoriesEveryActionAnswersFalseAndNothingThrows)
{
    const Conversation c = newChannel("team");
    sendAsBob(bobMessage(c, "m1", text("hello")));
    auto store = openLoaded(c, 1);
    ASSERT_TRUE(waitUntil([&] { return store->conversation.peek().has_value(); }));
    const Message message = store->messages.peek().front();
    // Without an edit target editText would answer false before it needed a repository, and its
    // case below would prove nothing. Waiting for the conversation above does the same for the pin
    // and bookmark cases.
    store->setEditing(message);
    store->noteTyping(QStringLiteral("Ann"));

    // Nothing is registered any more (but the logger).
    sl().resetForTests();
    // The logger goes back in at once, since the failures caused below are logged and one of them
    // is counted at the end.
    sl().registerSingleton<spdlog::logger>(log.logger);
    const ScheduledMessage scheduled = ScheduledMessage::wrap(message, kStart.addDays(1));
    const ChannelBookmark bookmark{QStringLiteral("b1"), QStringLiteral("Docs")};
    struct Case
    {
        const char *name;
        std::function<QCoro::Task<bool>()> action;
    };
    const std::vector<Case> cases = {
        {"sendText", [&] { return store->sendText("hi", {}, {}, ann.uid(), "Ann", std::nullopt); }},
        {"scheduleText", [&] { return store->scheduleText(kStart.addDays(1), "later", {}, {}, ann.uid(), "Ann", std::nullopt); }},
        {"cancelScheduled", [&] { return store->cancelScheduled(scheduled); }},
        {"editText", [&] { return store->editText({}, {}, "edited"); }},
        {"deleteMessage", [&] { return store->deleteMessage(message, ann.uid()); }},
        {"togglePin", [&] { return store->togglePin(message.id); }},
        {"updateDetails", [&] { return store->updateDetails(QString("renamed"), std::nullopt, std::nullopt); }},
        {"removeChannelMember", [&] { return store->removeChannelMember(bob.uid()); }},
        {"addBookmark", [&] { return store->addBookmark(bookmark); }},
        {"removeBookmark", [&] { return store->removeBookmark(bookmark); }},
        {"toggleReaction", [&] { return store->toggleReaction(message, "👍", ann.uid()); }},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        std::optional<QCoro::Task<bool>> started;
        // Starting and awaiting are separate steps. A QCoro task begins to run within the call, so
        // this catches a throw from the call itself, while an exception inside the coroutine would
        // come out of the await below.
        EXPECT_NO_THROW(started.emplace(each.action()));
        if (started) {
            EXPECT_FALSE(await(std::move(*started)));
        }
    }

    // Best-effort typing, a rebind and the pinned messages do not throw out of the store
    // either: the queries fail as a query failure is logged, the pinned read fails its task.
    std::optional<QCoro::Task<std::vector<Message>>> pinned;
    // Only the start is checked. The task is held in pinned and not awaited, since its failure
    // would come out there.
    EXPECT_NO_THROW(pinned.emplace(store->fetchPinned()));
    EXPECT_NO_THROW(store->noteTyping(QStringLiteral("Ann")));
    EXPECT_NO_THROW(store->clearTyping());
    EXPECT_NO_THROW(store->listen(QStringLiteral("w1"), QStringLiteral("elsewhere"), std::nullopt, ann.uid()));
    ASSERT_TRUE(waitUntil([&] { return log.printedCount("MessagesStore.messages error") == 1; }));
    EXPECT_FALSE(store->loading.peek());
    EXPECT_NO_THROW(await(store->dispose()));
}

// Letting go of a long loaded history (the store disposed, or bound to another conversation)
// hands the freed memory back to the system, once; a short conversation's release does not.
TEST_F(MessagesStoreTest, LettingGoOfALongHistoryGivesTheFreedMemoryBack)
{
    // Both long cases load exactly this many messages, so they also test that the limit itself
    // counts as long.
    constexpr int kLongHistory = 1000; // loaded messages from which the store gives memory back
    int returned = 0;
    setFreedMemoryReturnForTesting([&] { ++returned; });
    const Conversation big = newChannel("big"), small = newChannel("small");
    seedMessages(big, kLongHistory);
    seedMessages(small, 10);
    // Pages through the whole history. For 1000 messages the limit climbs from 60 to 1020, which
    // takes 17 windows; the cap of 40 only keeps a store that never reports its end from looping
    // on.
    const auto loadAll = [&](const Conversation &c, std::size_t count) {
        auto store = MessagesStore::create();
        store->listen(QStringLiteral("w1"), c.id, std::nullopt, ann.uid());
        for (int page = 0; page < 40; ++page) {
            // Needed before each fetchMore, because a call made during loading is ignored and
            // would waste the round.
            EXPECT_TRUE(waitUntil([&] { return !store->loading.peek(); }));
            if (!store->hasMore.get())
                break;
            store->fetchMore();
        }
        EXPECT_EQ(store->messages.peek().size(), count);
        return store;
    };
    struct Case
    {
        const char *name;
        const Conversation &conversation;
        std::size_t count;
        bool boundElsewhere; // else disposed where it is
        bool returns;
    };
    const Case cases[] = {
        {"a short conversation let go", small, 10, false, false},
        {"a short conversation left for another", small, 10, true, false},
        {"a long history let go", big, kLongHistory, false, true},
        {"a long history left for another", big, kLongHistory, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A return still pending from the case before would otherwise be counted in this one.
        ASSERT_TRUE(waitUntil([&] { return !freedMemoryReturnPending(); }));
        const int before = returned;
        auto store = loadAll(c.conversation, c.count);
        // Binding elsewhere releases the first history and dispose then releases the second, which
        // had no time to load. Leaving the long one must therefore still give one return, and
        // leaving the short one for the long must give none.
        if (c.boundElsewhere)
            store->listen(QStringLiteral("w1"), small.id == c.conversation.id ? big.id : small.id, std::nullopt, ann.uid());
        await(store->dispose());
        EXPECT_EQ(freedMemoryReturnPending(), c.returns);
        if (c.returns)
            EXPECT_TRUE(waitUntil([&] { return returned == before + 1; })) << "once, after the release settled";
        else
            EXPECT_EQ(returned, before);
    }
    // The hook refers to the local counter, which ends with this test, so it must not stay
    // installed.
    setFreedMemoryReturnForTesting({});
}

} // namespace
} // namespace veltrana
