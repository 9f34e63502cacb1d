// The messages store beside its list: typing, reactions, search, scheduled messages, the
// shared files and links, and rebinding to another conversation.

#include "app/stores/messages_store.h"

#include "tests/app/stores/held_reads.h"
#include "tests/app/stores/store_fixture.h"

#include <gtest/gtest.h>


namespace veltrana {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::waitUntil;

// Adds direct access to the typing marker documents. Tests can read what a store really wrote and
// plant markers of any user and age without going through a client.
class MessagesStoreExtrasTest : public ::testing::Test, public test::StoreFixture
{
protected:
    MessagesStoreExtrasTest() : StoreFixture({.acme = true}) {}
    // Gives the marker's time, or nullopt when the document does not exist. Tests use this both to
    // compare write times and to see that a marker was removed.
    std::optional<std::int64_t> markerMillis(const Conversation &c, const std::string &uid)
    {
        const auto marker = stored(path(c, "typing/" + uid));
        if (!marker)
            return std::nullopt;
        return marker->find("updatedAt")->asTimestamp().toMillis();
    }
    // Commits as the server, so the uid need not belong to a signed-in user and the time can lie
    // in the past or the future.
    void writeMarker(const Conversation &c, const std::string &uid, const QString &name, QDateTime updatedAt)
    {
        serverCommit({backend::Write::set(
            backend::DocumentPath::parse(path(c, "typing/" + uid)),
            backend::Map{{"uid", backend::Value(uid)},
                         {"name", backend::Value(name.toStdString())},
                         {"updatedAt", backend::Value(backend::Timestamp::fromMillis(updatedAt.toMSecsSinceEpoch()))}})});
    }
    // Also called for markers that may not exist, as when the label test cleans up before its
    // first case.
    void removeMarker(const Conversation &c, const std::string &uid)
    {
        serverCommit({backend::Write::remove(backend::DocumentPath::parse(path(c, "typing/" + uid)))});
    }
    static std::int64_t millisOf(const QDateTime &t) { return t.toMSecsSinceEpoch(); }
};

TEST_F(MessagesStoreExtrasTest, OwnTypingIsWrittenAtMostEveryTwoAndAHalfSecondsAndClearedWhenIdle)
{
    const Conversation c = newChannel("team");
    auto store = openLoaded(c, 0);

    // Expected times are relative to this moment on the fixture's fake clock, which moves when the
    // test advances it.
    const auto t0 = millisOf(fakeNow());
    struct Step
    {
        async::Duration after; // since the previous step
        std::int64_t written;  // the marker's time, since t0
    };
    // Keystrokes fall at 0, 1000, 2000, 2500 and 3500 ms. The one at 2500 is far enough from the
    // write at 0 to write again; the one at 3500 is only 1000 ms after that and leaves the marker
    // at 2500.
    const Step steps[] = {{0ms, 0}, {1000ms, 0}, {1000ms, 0}, {500ms, 2500}, {1000ms, 2500}};
    for (const auto &step : steps) {
        test::advance(clock, step.after);
        store->noteTyping("Ann");
        ASSERT_TRUE(waitUntil([&] { return markerMillis(c, ann.client.uid) == t0 + step.written; }))
            << "at " << millisOf(fakeNow()) - t0 << " ms: " << markerMillis(c, ann.client.uid).value_or(-1) - t0;
    }
    // The last keystroke was at 3500 ms, so this is 9400 and the limit is 9500. The last write was
    // at 2500, so a timer counting from the write would already have removed the marker at 8500.
    test::advance(clock, 5900ms);
    EXPECT_TRUE(markerMillis(c, ann.client.uid)) << "not yet 6 s after the last keystroke";
    // Now at 9600 ms, 6100 after the last keystroke and past the limit.
    test::advance(clock, 200ms);
    EXPECT_TRUE(waitUntil([&] { return !markerMillis(c, ann.client.uid); })) << "removed 6 s after the last keystroke";

    // A clear with nothing written deletes nothing (here: the marker another store wrote).
    store->noteTyping("Ann");
    ASSERT_TRUE(waitUntil([&] { return markerMillis(c, ann.client.uid).has_value(); }));
    // A second store of the same user in the same conversation. It would address the same marker
    // document, but has not written it.
    auto second = open(c);
    second->clearTyping();
    // Gives a mistaken delete time to arrive. Without this the check below could pass just because
    // nothing had been processed yet.
    test::flushEvents();
    EXPECT_TRUE(markerMillis(c, ann.client.uid));
    // Disposing the store that wrote it removes it.
    await(store->dispose());
    EXPECT_TRUE(waitUntil([&] { return !markerMillis(c, ann.client.uid); }));
}

TEST_F(MessagesStoreExtrasTest, TheTypingLineNamesOthersWhoseMarkersAreFresh)
{
    const Conversation c = newChannel("team");
    auto store = openLoaded(c, 0);
    struct Marker
    {
        // Serves as the document id too, so two markers of one case need different uids.
        std::string uid;
        QString name;
        async::Duration age; // negative: ahead of the store's clock
    };
    struct Case
    {
        const char *what;
        std::vector<Marker> markers;
        // Empty when no typing line is expected at all, which differs from an empty text.
        std::optional<QString> label;
    };
    const QString someoneTyping = QStringLiteral("Someone is typing…");
    // The freshness window excludes its end: 5999 ms still shows and 6000 ms does not. A marker 3
    // s ahead of the clock counts as fresh, so clock differences between devices do not hide
    // someone typing.
    const Case cases[] = {
        {"one", {{"u1", "Bob", 0ms}}, QStringLiteral("Bob is typing…")},
        {"two, in their order", {{"u1", "Bob", 1s}, {"u2", "Cy", 0ms}}, QStringLiteral("Bob and Cy are typing…")},
        {"three", {{"u1", "Bob", 0ms}, {"u2", "Cy", 0ms}, {"u3", "Di", 0ms}}, QStringLiteral("Several people are typing…")},
        {"the user's own marker", {{ann.client.uid, "Ann", 0ms}}, std::nullopt},
        {"just fresh", {{"u1", "Bob", 5999ms}}, QStringLiteral("Bob is typing…")},
        {"six seconds old", {{"u1", "Bob", 6s}}, std::nullopt},
        {"no name", {{"u1", "", 0ms}}, someoneTyping},
        {"ahead of the clock", {{"u1", "", -3s}}, someoneTyping},
    };
    for (const auto &each : cases) {
        for (const char *uid : {"u1", "u2", "u3"})
            removeMarker(c, uid);
        removeMarker(c, ann.client.uid);
        // The old markers must be gone from the store first, or the size check below could be met
        // by those of the previous case.
        ASSERT_TRUE(waitUntil([&] { return store->typingMarkers.peek().empty(); })) << each.what;
        // The age is subtracted, so -3s puts the marker three seconds after the store's present
        // time.
        for (const auto &marker : each.markers)
            writeMarker(c, marker.uid, marker.name, fakeNow().addMSecs(-marker.age.count()));
        // Counts raw markers, including stale ones and the user's own. Those are held by the store
        // and left out when the label is computed.
        ASSERT_TRUE(waitUntil([&] { return store->typingMarkers.peek().size() == each.markers.size(); })) << each.what;
        EXPECT_EQ(store->typingLabel.get(), each.label) << each.what;
    }
}

TEST_F(MessagesStoreExtrasTest, AnotherUsersTypingShowsAndGoesAfterItsFreshnessWindow)
{
    const Conversation c = newChannel("team");
    auto store = openLoaded(c, 0);
    // The second round shows that the typing clock starts again after it has stopped, since the
    // label must once more vanish as time passes.
    for (int round = 0; round < 2; ++round) {
        await(bob.messaging.typing->touch("w1", c.id, "Bob", bob.uid()));
        ASSERT_TRUE(waitUntil([&] { return store->typingLabel.get() == QStringLiteral("Bob is typing…"); }))
            << "round " << round << ": " << store->toString();
        // Moves in steps of 250 ms so that the store's periodic timer can run along the way. The
        // marker is 5 s old at the end, inside the 6 s window.
        test::advance(clock, 5s, 250ms);
        EXPECT_EQ(store->typingLabel.get(), QStringLiteral("Bob is typing…"));
        // Brings the age to 6 s, the first moment at which the marker no longer counts.
        test::advance(clock, 1s, 250ms);
        EXPECT_FALSE(store->typingLabel.get()) << "round " << round;
        // Every marker stale: the clock stops until markers come again.
        const QDateTime stopped = store->typingClock.peek();
        // The fake time moves on by 3 s, yet the store's typing clock keeps its value because no
        // fresh marker needs it.
        test::advance(clock, 3s, 250ms);
        EXPECT_EQ(store->typingClock.peek(), stopped) << "round " << round;
    }
}

TEST_F(MessagesStoreExtrasTest, AReactionIsSetReplacedAndRemovedByTogglingIt)
{
    const Conversation c = newChannel("team");
    sendAsBob(bobMessage(c, "m", text("Lunch?")));
    auto store = openLoaded(c, 1);
    // A reaction by someone else on the same message, there to show that Ann's toggles change her
    // own entry and nothing more.
    await(bob.messaging.messages->setReaction("w1", c.id, "m", QStringLiteral("🎉"), bob.uid()));

    struct Step
    {
        const char *emoji;
        std::optional<QString> mine;
    };
    // In order: set, remove by repeating the same emoji, set another, and replace it by a
    // different one without removing it first.
    const Step steps[] = {{"👍", QStringLiteral("👍")}, {"👍", std::nullopt}, {"❤️", QStringLiteral("❤️")},
                          {"😀", QStringLiteral("😀")}};
    for (const auto &step : steps) {
        // Taken again in each step, so the toggle is given the message with the reaction the
        // previous step left on it.
        const Message shown = store->messages.peek().front();
        ASSERT_TRUE(await(store->toggleReaction(shown, QString::fromUtf8(step.emoji), ann.uid()))) << step.emoji;
        // The toggle's success is not enough here. The changed reaction has to come back through
        // the live list before the next step reads it.
        ASSERT_TRUE(waitUntil([&] { return store->messages.peek().front()->reactionOf(ann.uid()) == step.mine; }))
            << step.emoji;
        EXPECT_EQ(store->messages.peek().front()->reactionOf(bob.uid()), QStringLiteral("🎉")) << "Bob's stays";
    }
    // A store that was never bound to a conversation has nowhere to write and answers false.
    EXPECT_FALSE(await(MessagesStore::create()->toggleReaction(store->messages.peek().front(), "👍", ann.uid())));
}

TEST_F(MessagesStoreExtrasTest, SearchLooksThroughTheRecentMessagesAndTheWindow)
{
    const Conversation c = newChannel("team");
    MessageFile sheet;
    sheet.name = QStringLiteral("Forecast.xlsx");
    sheet.url = QStringLiteral("https://files.example/forecast.xlsx");
    // Contains the searched word on purpose, so leaving it out of the results must be due to the
    // deletion.
    Message deleted = bobMessage(c, "deleted", text("report, old"), 5);
    deleted.deletedAt = kStart;
    for (const Message &m : {bobMessage(c, "text", text("Quarterly REPORT draft"), 1),
                             bobMessage(c, "files", FilesMessageContent{{sheet}, QStringLiteral("budget"), {}, {}}, 2),
                             bobMessage(c, "task", TaskRefMessageContent{"t1", "p1", QStringLiteral("Portal"), "Fix login", false, std::nullopt}, 3),
                             bobMessage(c, "system", SystemMessageContent{QStringLiteral("report created")}, 4)})
        sendAsBob(m);
    // Written by the server because it is stored as already deleted and not sent as a new message.
    serverCommit({backend::Write::set(backend::DocumentPath::parse(path(c, "messages/deleted")),
                                      documentConverter<Message>().write(deleted))});
    // Waits for five messages, so the deleted and the system message are in the window too and the
    // search really has to pass them over.
    auto store = openLoaded(c, 5);

    struct Case
    {
        QString query;
        QStringList found; // newest first
    };
    // The query is trimmed and compared without regard to case. It matches text, file names,
    // captions, project and task titles, and the sender's name, which is why "bob" finds three
    // messages. The system message and the deleted one both contain "report" and are not found.
    const Case cases[] = {
        {QStringLiteral("  report "), {"text"}},
        {QStringLiteral("forecast"), {"files"}},
        {QStringLiteral("BUDGET"), {"files"}},
        {QStringLiteral("portal"), {"task"}},
        {QStringLiteral("login"), {"task"}},
        {QStringLiteral("bob"), {"task", "files", "text"}},
        {QStringLiteral("nowhere"), {}},
    };
    for (const auto &each : cases) {
        await(store->searchInConversation(each.query));
        EXPECT_EQ(ids(store->searchResults.peek()), each.found) << each.query.toStdString();
        EXPECT_EQ(store->searchQuery.peek(), each.query) << "kept as typed";
        EXPECT_FALSE(store->searching.peek());
        EXPECT_FALSE(store->searchError.peek());
    }

    // The live window wins over the cached copy of the same message.
    await(bob.messaging.messages->editMessage("w1", c.id, "text", TextMessageContent{"Quarterly summary", {}, {}}, std::nullopt));
    // The edit must have reached the live window before searching. The copy read by the earlier
    // searches still has the old text.
    ASSERT_TRUE(waitForMessage(*store, [](const Message &m) { return m.editedAt.has_value(); }));
    await(store->searchInConversation("report"));
    // "report" would still match the older copy, so an empty result shows that the window's
    // version replaced it.
    EXPECT_TRUE(store->searchResults.peek().empty());
    await(store->searchInConversation("summary"));
    EXPECT_EQ(ids(store->searchResults.peek()), QStringList{"text"});

    // Blanks clear the results.
    await(store->searchInConversation(" \t"));
    EXPECT_TRUE(store->searchResults.peek().empty());
    EXPECT_FALSE(store->searching.peek());
    // Fills the results again, so that the explicit clear below has something to remove.
    await(store->searchInConversation("summary"));
    store->clearConversationSearch();
    EXPECT_EQ(store->searchQuery.peek(), QString());
    EXPECT_TRUE(store->searchResults.peek().empty());
}

TEST_F(MessagesStoreExtrasTest, AQuicklyTypedSearchShowsOnlyTheLatestAnswer)
{
    const Conversation c = newChannel("team");
    seedMessages(c, 130);
    // Holds back the answers to reads until the test releases them by number, counted from 1. That
    // makes the order of the answers a choice of the test.
    test::HeldReads reads(*ann.client.database);
    actAs(ann, reads);
    auto store = openLoaded(c, 60);

    // Three searches typed before any answer; the answers come back newest first.
    auto first = store->searchInConversation("message 12");
    auto second = store->searchInConversation("message 7");
    auto third = store->searchInConversation("message");
    // Each search started a read of its own, because none had finished and there was nothing to
    // reuse yet.
    ASSERT_EQ(reads.issued(), 3);
    EXPECT_TRUE(store->searching.peek());
    reads.release(3);
    await(std::move(third));
    // All 130 messages, m0 to m129, match "message". The newest 100 are kept, which are m129 down
    // to m30.
    ASSERT_EQ(store->searchResults.peek().size(), 100u) << "at most 100, the newest";
    EXPECT_EQ(store->searchResults.peek().front().id, QStringLiteral("m129"));
    EXPECT_EQ(store->searchResults.peek().back().id, QStringLiteral("m30"));
    EXPECT_FALSE(store->searching.peek());
    // The answers to the two superseded searches arrive after the latest one has been shown, the
    // case in which they could overwrite it.
    reads.release(1);
    reads.release(2);
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(store->searchQuery.peek(), QStringLiteral("message"));
    EXPECT_EQ(store->searchResults.peek().size(), 100u) << "the older answers wrote nothing";
    EXPECT_FALSE(store->searching.peek());

    // Read once: later searches use what was read.
    await(store->searchInConversation("message 12"));
    // Still three reads: this search was answered from what had been read before.
    EXPECT_EQ(reads.issued(), 3);
    // Matches 12 and 120 to 129, which makes eleven.
    EXPECT_EQ(store->searchResults.peek().size(), 11u);

    // A clear while a search is still reading: the search writes nothing.
    auto fresh = openLoaded(c, 60);
    auto running = fresh->searchInConversation("message 5");
    EXPECT_TRUE(fresh->searching.peek());
    // Clearing ends the searching state at once. The answer released below then belongs to a
    // search that no longer counts.
    fresh->clearConversationSearch();
    reads.release(4);
    await(std::move(running));
    EXPECT_TRUE(fresh->searchResults.peek().empty());
    EXPECT_FALSE(fresh->searching.peek());
}

TEST_F(MessagesStoreExtrasTest, ASearchThatCannotReadTheConversationShowsWhy)
{
    Conversation::ChannelFields fields;
    fields.createdBy = bob.uid();
    fields.isPrivate = true;
    // Bob is the sole member of the private channel, so the read that Ann's store makes is
    // refused.
    fields.memberIds = {bob.uid()};
    fields.name = QStringLiteral("bob only");
    fields.workspaceId = QStringLiteral("w1");
    const Conversation closed = Conversation::channel(std::move(fields));
    await(bob.messaging.conversations->createConversation(closed));
    // Opened without waiting for messages, because Ann will not get any from this channel.
    auto store = open(closed);
    await(store->searchInConversation("anything"));
    EXPECT_EQ(store->searchError.peek(), QStringLiteral("Search failed"));
    EXPECT_FALSE(store->searching.peek());
    EXPECT_EQ(log.count(spdlog::level::err, "MessagesStore.searchInConversation error"), 1u);
}

TEST_F(MessagesStoreExtrasTest, AScheduledMessageIsListedThenSentByTheBackend)
{
    const Conversation c = newChannel("team");
    sendAsBob(bobMessage(c, "question", text("Tomorrow?")));
    auto store = openLoaded(c, 1);
    // Taken from the backend's clock, since the backend decides when a message is due. The store's
    // fake clock plays no part in the sending.
    const QDateTime inAMinute =
        QDateTime::fromMSecsSinceEpoch(backend.clock().nowMillis(), QTimeZone::utc()).addSecs(60);

    store->setReplyingTo(store->messages.peek().front());
    ASSERT_TRUE(await(store->scheduleText(inAMinute, "See you then", {}, {}, ann.uid(), "Ann", std::nullopt)));
    // The reply target was used up by the scheduled message and must not stick to the next one.
    EXPECT_FALSE(store->replyingTo.peek());
    EXPECT_FALSE(store->sending.peek());
    MessageFile file;
    file.name = QStringLiteral("agenda.pdf");
    file.url = QStringLiteral("https://files.example/agenda.pdf");
    ASSERT_TRUE(await(store->scheduleFiles(inAMinute.addSecs(600), {file}, QStringLiteral("agenda"), {}, {}, ann.uid(),
                                           "Ann", std::nullopt)));
    // Both must be listed before the next line reads positions 0 and 1.
    ASSERT_TRUE(waitUntil([&] { return store->myScheduled.peek().size() == 2; })) << store->toString();
    const ScheduledMessage soon = store->myScheduled.peek()[0], later = store->myScheduled.peek()[1];
    EXPECT_EQ(soon.scheduledAt, inAMinute) << "soonest first";
    EXPECT_EQ(soon.status, ScheduledMessageStatus::pending);
    // The reply target set before scheduling was stored with the message, so it is kept until the
    // time of sending.
    EXPECT_EQ(soon.message.repliedMessage->messageId, QStringLiteral("question"));

    // Cancels the one due after 660 s, leaving a single schedule whose sending can be watched.
    ASSERT_TRUE(await(store->cancelScheduled(later)));
    ASSERT_TRUE(waitUntil([&] { return store->myScheduled.peek().size() == 1; }));

    // Exactly the 60 s until the first schedule is due. Draining the jobs then makes the backend
    // send it.
    backend.clock().advanceMillis(60'000);
    backend.jobs().drain();
    EXPECT_TRUE(waitUntil([&] { return store->myScheduled.peek().empty(); })) << "sent: no longer listed";
    // The sent message has the id of its schedule, which is how it is found here.
    const auto sent = waitForMessage(*store, [&](const Message &m) { return m.id == soon.id; });
    ASSERT_TRUE(sent) << store->toString();
    EXPECT_EQ(sent->content.as<TextMessageContent>()->text, QStringLiteral("See you then"));

    // A schedule in someone else's name is refused and kept as the failure.
    EXPECT_FALSE(await(store->scheduleText(inAMinute, "forged", {}, {}, bob.uid(), "Bob", std::nullopt)));
    EXPECT_EQ(test::failureMessage(store->exception.peek()), "Failed to schedule the message");
    EXPECT_EQ(log.count(spdlog::level::err, "MessagesStore.schedule error"), 1u);
}

TEST_F(MessagesStoreExtrasTest, TheAssetIndexIsBackFilledFromTheLoadedMessagesOnce)
{
    const Conversation c = newChannel("team");
    MessageFile photo;
    photo.name = QStringLiteral("photo.png");
    photo.url = QStringLiteral("https://files.example/photo.png");
    photo.contentType = QStringLiteral("image/png");
    // Written without their index entries, as messages of before the index were.
    const auto converter = documentConverter<Message>();
    // Committed directly as documents. Sending them through a client as in the other tests could
    // create the index entries whose absence is the point here.
    serverCommit({backend::Write::set(backend::DocumentPath::parse(path(c, "messages/link")),
                                      converter.write(bobMessage(c, "link", text("see https://example.org/notes"), 1))),
                  backend::Write::set(backend::DocumentPath::parse(path(c, "messages/photo")),
                                      converter.write(bobMessage(c, "photo", FilesMessageContent{{photo}, {}, {}, {}}, 2)))});
    auto store = openLoaded(c, 2);
    store->ensureAssetsListening();
    // The second call must not start another listener or another back-fill, so the index ends with
    // two entries and not more.
    store->ensureAssetsListening();
    EXPECT_TRUE(store->assetsLoading.peek());
    ASSERT_TRUE(waitUntil([&] { return store->assets.peek().size() == 2; })) << store->toString();
    EXPECT_FALSE(store->assetsLoading.peek());
    // The index holds one entry for each message. The derived lists split them by kind: the photo
    // goes to the files and the address in the text to the links.
    ASSERT_EQ(store->sharedFiles.get().size(), 1u);
    EXPECT_EQ(store->sharedFiles.get().front().name, QStringLiteral("photo.png"));
    ASSERT_EQ(store->sharedLinks.get().size(), 1u);
    EXPECT_EQ(store->sharedLinks.get().front().url, QStringLiteral("https://example.org/notes"));
}

TEST_F(MessagesStoreExtrasTest, RebindingToAnotherConversationLeavesNothingOfTheOldOne)
{
    const Conversation a = newChannel("a"), b = newChannel("b");
    seedMessages(a, 130, "a");
    seedMessages(b, 3, "b");
    // Gives b a fourth message and its one link, so that a correct switch has an asset to show
    // too.
    sendAsBob(bobMessage(b, "blink", text("https://b.example"), 10));
    // Nobody types in b during the test, so any marker seen while the store is bound to b must
    // come from a.
    await(bob.messaging.typing->touch("w1", a.id, "Bob", bob.uid()));

    // Everything the store shows while it lives, checked on every change.
    auto store = open(a);
    QStringList leaked;
    // Runs again whenever a list it read changes, so it also catches leftovers that show for a
    // moment and are gone by the final checks. The handle must stay in scope for as long as the
    // checking should go on.
    const auto check = rx::autorun("check", [&] {
        // Read through items(), which subscribes the check to the list. With peek() it would run
        // once and see no later change.
        for (const Message &m : store->messages.items())
            if (m.conversationId != b.id && store->conversationId() == b.id)
                leaked << m.id;
        for (const auto &asset : store->assets.items())
            if (asset.conversationId != b.id && store->conversationId() == b.id)
                leaked << asset.id;
        if (store->conversationId() == b.id && !store->typingMarkers.items().empty())
            leaked << "typing";
    });

    // Mid-load: the first window of a has not arrived.
    store->ensureAssetsListening();
    // Called straight after opening a, while its reads are still under way. Answers for a that
    // arrive later have to be dropped.
    store->listen("w1", b.id);
    ASSERT_TRUE(waitUntil([&] {
        // Three seeded messages and the one with the link make four. The conversation itself must
        // have changed as well, not just the lists.
        return !store->loading.peek() && store->messages.peek().size() == 4 && store->assets.peek().size() == 1
               && store->conversation.peek() && store->conversation.peek()->id == b.id;
    })) << store->toString();
    // Lets late answers for a come in before the collected leaks are judged.
    test::flushEvents();
    EXPECT_TRUE(leaked.isEmpty()) << leaked.join(", ").toStdString();

    // Fully loaded in a, with a reply target, a search, own typing and more pages: all left behind.
    store->listen("w1", a.id);
    ASSERT_TRUE(waitUntil([&] { return store->messages.peek().size() == 60 && store->typingMarkers.peek().size() == 1; }));
    store->fetchMore();
    // Two pages of 60, so the limit has grown and its return to 60 after the switch can be seen.
    ASSERT_TRUE(waitUntil([&] { return store->messages.peek().size() == 120; }));
    store->setReplyingTo(store->messages.peek().front());
    store->noteTyping("Ann");
    // The own marker must really be stored before the switch, or its absence afterwards would
    // prove nothing.
    ASSERT_TRUE(waitUntil([&] { return stored(path(a, "typing/" + ann.client.uid)).has_value(); }));
    // Not awaited yet, so the search of a is still open when the store moves to b.
    auto search = store->searchInConversation("a1");
    store->listen("w1", b.id);
    // This and the next three checks run right after listen() without waiting, so the old state
    // has to be cleared within the call itself.
    EXPECT_EQ(store->currentLimit.peek(), 60);
    EXPECT_TRUE(store->messages.peek().empty());
    EXPECT_FALSE(store->replyingTo.peek());
    EXPECT_TRUE(store->assets.peek().empty());
    // The search must still finish after the switch, although its result is dropped.
    await(std::move(search));
    EXPECT_TRUE(store->searchResults.peek().empty()) << "the search of a writes nothing";
    EXPECT_TRUE(waitUntil([&] { return !stored(path(a, "typing/" + ann.client.uid)); })) << "own marker in a removed";
    ASSERT_TRUE(waitUntil([&] { return store->messages.peek().size() == 4 && store->assets.peek().size() == 1; }));
    test::flushEvents();
    EXPECT_TRUE(leaked.isEmpty()) << leaked.join(", ").toStdString();
    EXPECT_EQ(store->typingMarkers.peek().size(), 0u);

    // Searching b does not reuse what was read of a.
    await(store->searchInConversation("b.example"));
    EXPECT_EQ(ids(store->searchResults.peek()), QStringList{"blink"});
}

} // namespace
} // namespace veltrana
