/*
 * Runs ConversationsStore as several users on one backend and checks that channels, direct
 * messages and pinned favourites reach the right people and survive simultaneous calls, refused
 * saves and rebinding. actAs chooses whose repositories the following store calls use, so it has
 * to come before a store is created or used for another person. A store is then bound to a
 * workspace and user, its subscriptions fill the lists, and tests poll those lists. Pins change on
 * screen first and are saved one after another, so tests compare the store's preferences with the
 * stored document.
 */
#include "app/stores/conversations_store.h"

#include "app/core/errors/veltrana_exception.h"
#include "backend/engine/triggers/triggered_store.h"
#include "tests/app/stores/held_reads.h"
#include "tests/app/stores/store_fixture.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::await;
using test::waitUntil;
using namespace std::chrono_literals;

QStringList conversationIdsOf(const std::vector<Conversation> &list)
{
    QStringList out;
    for (const auto &c : list)
        out << c.id;
    return out;
}

QStringList namesOf(const std::vector<Conversation> &list)
{
    QStringList out;
    for (const auto &c : list)
        out << c.name.value_or("<none>");
    return out;
}

bool holds(const std::vector<Conversation> &list, const QString &id)
{
    return conversationIdsOf(list).contains(id);
}

// The answer of a save, or none when it has not ended within 5 s.
std::optional<bool> answerWithin5s(QCoro::Task<bool> save)
{
    // The answer lives on the heap because the coroutine can outlast this function when the save
    // is stuck; a late answer then still has somewhere to go.
    auto answer = std::make_shared<std::optional<bool>>();
    // Both values are parameters, not captures: a coroutine keeps its parameters in its own frame,
    // while captures would die with the temporary lambda.
    auto run = [](QCoro::Task<bool> save, std::shared_ptr<std::optional<bool>> answer) -> QCoro::Task<> {
        const bool saved = co_await std::move(save);
        *answer = saved;
    }(std::move(save), answer);
    // The result of the wait is ignored; after a timeout the optional is still empty, which
    // callers can tell apart from an answer of false.
    waitUntil([&] { return answer->has_value(); });
    return *answer;
}

// Keeps the stores made by storeOf() until the test ends. Stores that a test creates itself are
// not in that list, so the test has to dispose them.
class ConversationsStoreTest : public ::testing::Test, public test::StoreFixture
{
protected:
    ConversationsStoreTest() : StoreFixture({.twoTeams = true}) {}

    // cy belongs to w1 but not to w2, and eve is outside w1; the refusal tests rest on this.
    test::Person &cy = person("cy@example.com");
    test::Person &eve = person("eve@example.com");

    // A derived destructor runs before those of its bases, so the stores finish disposing while
    // the fixture is still there.
    ~ConversationsStoreTest() override
    {
        for (auto &store : _stores)
            await(store->dispose());
    }

    // A store of user's, bound to the workspace and listening as that user.
    std::shared_ptr<ConversationsStore> storeOf(test::Person &user, const QString &workspaceId = "w1")
    {
        // The user stays the acting one after the return, so the store made last decides who acts
        // next. A test that goes back to an earlier store has to call actAs again.
        actAs(user);
        auto store = ConversationsStore::create();
        store->bindWorkspace(workspaceId, user.uid());
        _stores.push_back(store);
        // EXPECT is used because the ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_TRUE(waitUntil([&] { return !store->loading.peek(); }));
        return store;
    }

    // Reads the pins from the stored document, past the store. A missing document, a missing field
    // and an empty list all give an empty result, and the order of the pins is kept.
    QList<QString> storedPins(const test::Person &user, const std::string &workspaceId = "w1")
    {
        const auto data = stored("users/" + user.client.uid + "/workspacePrefs/" + workspaceId);
        QList<QString> out;
        if (!data)
            return out;
        if (const auto *ids = data->find("pinnedConversationIds"); ids && ids->isArray())
            for (const auto &id : ids->asArray())
                out << QString::fromStdString(id.asString());
        return out;
    }

private:
    std::vector<std::shared_ptr<ConversationsStore>> _stores;
};

TEST_F(ConversationsStoreTest, AChannelCreatedByOneAppearsForTheOthers)
{
    auto bobs = storeOf(bob);
    auto cys = storeOf(cy);
    // Ann's store is made last, so the channel below is created as her.
    auto anns = storeOf(ann);
    EXPECT_EQ(anns->boundWorkspaceId.peek(), QString("w1"));

    const auto general =
        await(anns->createChannel("Ann Lovelace", false, "general", QString("Say hello"), ann.uid(), workspace("w1")));
    ASSERT_TRUE(general);
    EXPECT_FALSE(anns->busy.peek());
    EXPECT_EQ(anns->exception.peek(), nullptr);
    // Every member once, creator included; roster labels except the creator's given name.
    EXPECT_EQ(general->memberIds, (QList<QString>{ann.uid(), bob.uid(), cy.uid()}));
    EXPECT_EQ(general->memberNames, (records::OrderedMap<QString, QString>{
                                        {ann.uid(), "Ann Lovelace"}, {bob.uid(), "Bob"}, {cy.uid(), "Cy"}}));
    EXPECT_EQ(general->topic, QString("Say hello"));
    // The creator's own list is filled by her subscription as well, so it is polled like the
    // others.
    for (auto *store : {anns.get(), bobs.get(), cys.get()})
        ASSERT_TRUE(waitUntil([&] { return holds(store->channels.peek(), general->id); }));
    // Listed once although both channel queries bring it.
    EXPECT_EQ(conversationIdsOf(bobs->channels.peek()).count(general->id), 1);

    // The first line of the channel.
    MessageRepository &messages = *ann.messaging.messages;
    const auto lines = await(messages.fetchRecentMessages("w1", general->id));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].content, MessageContent(SystemMessageContent{"Ann Lovelace created #general"}));
    EXPECT_EQ(lines[0].senderId, ann.uid());
    // The clock has not been advanced in this test, so the time of the line can be compared
    // exactly.
    EXPECT_EQ(lines[0].createdAt, nowForRecord());

    // A private channel lists its creator alone and reaches nobody else...
    actAs(ann);
    const auto secret = await(anns->createChannel("Ann", true, "secret", std::nullopt, ann.uid(), workspace("w1")));
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->memberIds, QList<QString>{ann.uid()});
    ASSERT_TRUE(waitUntil([&] { return holds(anns->channels.peek(), secret->id); }));
    // An absence has no update to wait for. Pending events run first, so a channel delivered by
    // mistake would already be listed.
    test::flushEvents();
    EXPECT_FALSE(holds(bobs->channels.peek(), secret->id));
    EXPECT_FALSE(holds(cys->channels.peek(), secret->id));

    // ...until a member is added; leaving takes it away again.
    await(ann.messaging.conversations->addChannelMembers("w1", secret->id, {{bob.uid(), "Bob"}}));
    ASSERT_TRUE(waitUntil([&] { return holds(bobs->channels.peek(), secret->id); }));
    EXPECT_EQ(bobs->byId(secret->id)->memberIds, (QList<QString>{ann.uid(), bob.uid()}));
    test::flushEvents();
    EXPECT_FALSE(holds(cys->channels.peek(), secret->id));
    // Bob leaves through his own repository, so this is a member removing himself and not an owner
    // removing him.
    await(bob.messaging.conversations->removeChannelMember("w1", secret->id, bob.uid()));
    ASSERT_TRUE(waitUntil([&] { return !holds(bobs->channels.peek(), secret->id); }));
    EXPECT_TRUE(holds(anns->channels.peek(), secret->id));

    // Someone outside the workspace is refused, and the failure kept.
    actAs(eve);
    // This store is not bound: createChannel takes its user and workspace as arguments, so it can
    // be tried without subscriptions.
    auto eves = ConversationsStore::create();
    EXPECT_EQ(await(eves->createChannel("Eve", false, "intrude", std::nullopt, eve.uid(), workspace("w1"))),
              std::nullopt);
    ASSERT_TRUE(eves->exceptionMessage());
    EXPECT_NE(eves->exceptionMessage()->find("Failed to create channel"), std::string::npos);
    EXPECT_FALSE(eves->busy.peek());
    EXPECT_EQ(log.printedCount("ConversationsStore.createChannel error"), 1);
    await(eves->dispose());
}

TEST_F(ConversationsStoreTest, ADirectMessageOpenedTwiceAtOnceIsOneConversation)
{
    auto anns = storeOf(ann);
    auto bobs = storeOf(bob);
    const records::OrderedMap<QString, QString> names{{ann.uid(), "Ann"}, {bob.uid(), "Bob"}};

    // Both open it at the same moment; each call uses its own user's repository.
    actAs(ann);
    // The task is kept instead of awaited, so the second call starts before the first has ended.
    // Awaiting here would turn the race into two calls in a row.
    QCoro::Task<std::optional<Conversation>> fromAda = anns->openDirectMessage(names, ann.uid(), "w1");
    actAs(bob);
    QCoro::Task<std::optional<Conversation>> fromBob = bobs->openDirectMessage(names, bob.uid(), "w1");
    const auto a = await(std::move(fromAda));
    const auto b = await(std::move(fromBob));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->id, b->id);
    // The id is computed from the members, so both calls aim at the same record.
    EXPECT_EQ(a->id, Conversation::directMessageId({ann.uid(), bob.uid()}));
    // The same creator in both answers shows that they describe one stored record, not two drafts
    // that share an id.
    EXPECT_EQ(a->createdBy, b->createdBy);
    for (auto *store : {anns.get(), bobs.get()}) {
        ASSERT_TRUE(waitUntil([&] { return store->directMessages.peek().size() == 1; }));
        EXPECT_EQ(store->directMessages.peek()[0].id, a->id);
        EXPECT_FALSE(store->busy.peek());
    }

    // Opening it again finds the stored one, with its summary.
    const Message hello = send(bob, *a, "hello");
    actAs(ann);
    const auto again = await(anns->openDirectMessage(names, ann.uid(), "w1"));
    ASSERT_TRUE(again);
    // The time of Bob's message shows that the stored conversation came back; a fresh one would
    // have no last message.
    EXPECT_EQ(again->lastMessageAt, hello.createdAt);

    // Outsiders are refused: a direct message in a workspace Eve is not in, and one among
    // others that leaves out the caller.
    actAs(eve);
    auto eves = ConversationsStore::create();
    EXPECT_EQ(await(eves->openDirectMessage({{eve.uid(), "Eve"}, {ann.uid(), "Ann"}}, eve.uid(), "w1")),
              std::nullopt);
    ASSERT_TRUE(eves->exceptionMessage());
    EXPECT_NE(eves->exceptionMessage()->find("Failed to open direct message"), std::string::npos);
    actAs(cy);
    auto cys = ConversationsStore::create();
    EXPECT_EQ(await(cys->openDirectMessage({{ann.uid(), "Ann"}, {bob.uid(), "Bob"}}, cy.uid(), "w1")), std::nullopt);
    EXPECT_TRUE(cys->exceptionMessage());
    // One line from eve's attempt and one from cy's.
    EXPECT_EQ(log.printedCount("ConversationsStore.openDm error"), 2);
    await(eves->dispose());
    await(cys->dispose());
}

TEST_F(ConversationsStoreTest, SortsChannelsAndDirectMessagesAndSplitsOffFavourites)
{
    const Conversation b = channel("b-Team", false, {&ann});
    const Conversation apple = channel("apple", false, {&bob});
    const Conversation zeta = channel("Zeta", true, {&ann, &cy});
    Conversation unnamed = channel("x", false, {&cy});
    // Clears the name given at creation, which leaves a channel that has to be sorted without one.
    await(cy.messaging.conversations->updateDetails("w1", unnamed.id, std::nullopt, std::nullopt, std::nullopt));
    // Private and without Ann, so it must stay out of her lists; the count of four channels below
    // relies on it.
    channel("hidden", true, {&bob});

    actAs(ann);
    auto anns = storeOf(ann);
    const auto withBob = await(anns->openDirectMessage({{ann.uid(), "Ann"}, {bob.uid(), "Bob"}}, ann.uid(), "w1"));
    // The clock moves between the openings so that conversations without messages have distinct
    // times to be sorted by.
    clock.advance(1s);
    const auto withCy = await(anns->openDirectMessage({{ann.uid(), "Ann"}, {cy.uid(), "Cy"}}, ann.uid(), "w1"));
    clock.advance(1s);
    const auto withBoth = await(anns->openDirectMessage(
        {{ann.uid(), "Ann"}, {bob.uid(), "Bob"}, {cy.uid(), "Cy"}}, ann.uid(), "w1"));
    ASSERT_TRUE(withBob && withCy && withBoth);
    send(bob, *withBob, "newest"); // the one with Bob gets the latest activity; Cy's has none
    // The last message time is part of the condition because the order of the direct messages
    // depends on it; matching counts alone could be reached earlier.
    ASSERT_TRUE(waitUntil([&] {
        return anns->channels.peek().size() == 4 && anns->directMessages.peek().size() == 3
               && anns->byId(withBob->id)->lastMessageAt;
    }));

    // The missing name sorts first, and case is ignored: by character code "Zeta" would come
    // before "apple".
    EXPECT_EQ(namesOf(anns->sortedChannels.get()), (QStringList{"<none>", "apple", "b-Team", "Zeta"}));
    // withBob was opened first but leads because of its message. The other two have none and
    // follow by opening, newest first.
    EXPECT_EQ(conversationIdsOf(anns->sortedDirectMessages.get()), (QStringList{withBob->id, withBoth->id, withCy->id}));
    EXPECT_EQ(anns->byId(zeta.id)->name, QString("Zeta"));
    EXPECT_EQ(anns->byId("missing"), std::nullopt);

    ASSERT_TRUE(await(anns->togglePinned(withCy->id)));
    ASSERT_TRUE(await(anns->togglePinned(apple.id)));
    // Favourites follow the order of pinning and mix both kinds, while the unpinned lists keep
    // their own sorting and just leave these out.
    EXPECT_EQ(conversationIdsOf(anns->favoriteConversations.get()), (QStringList{withCy->id, apple.id}));
    EXPECT_EQ(namesOf(anns->unpinnedChannels.get()), (QStringList{"<none>", "b-Team", "Zeta"}));
    EXPECT_EQ(conversationIdsOf(anns->unpinnedDirectMessages.get()), (QStringList{withBob->id, withBoth->id}));
    ASSERT_TRUE(waitUntil([&] { return storedPins(ann) == QList<QString>{withCy->id, apple.id}; }));
    // Unpinning removes it.
    ASSERT_TRUE(await(anns->togglePinned(withCy->id)));
    EXPECT_EQ(conversationIdsOf(anns->favoriteConversations.get()), QStringList{apple.id});
    EXPECT_EQ(log.errorCount(), 0u);
    (void)b;
}

TEST_F(ConversationsStoreTest, ReordersFavouritesKeepingPinsItDoesNotHold)
{
    const Conversation a = channel("a", false, {&ann});
    const Conversation b = channel("b", false, {&ann});
    const Conversation c = channel("c", false, {&ann});
    const QString gone = "deleted-conversation";

    struct Case
    {
        int from, to;
        QList<QString> saved; // empty: nothing saved
    };
    // The indexes count the favourites on screen, a, b, c, while the saved list also holds the
    // deleted one. Moving 0 to 2 takes a out of {a, gone, b, c} and puts it after c: {gone, b, c,
    // a}. Moving 2 to 0 puts c before a: {c, a, gone, b}. The same index twice, or one outside 0
    // to 2, changes nothing.
    const std::vector<Case> cases{
        {0, 2, {gone, b.id, c.id, a.id}},
        {2, 0, {c.id, a.id, gone, b.id}},
        {1, 1, {}},
        {0, 5, {}},
        {-1, 0, {}},
    };
    // The loop variable shares its name with the namespace, but a name before :: is looked up
    // among namespaces and types only, so test::flushEvents() still resolves.
    for (const auto &test : cases) {
        SCOPED_TRACE(std::to_string(test.from) + " -> " + std::to_string(test.to));
        const QList<QString> start{a.id, gone, b.id, c.id};
        // Each case starts from the same saved list, whatever the case before it left.
        await(ann.messaging.preferences->save(ann.uid(), "w1", WorkspacePreferences{start}));
        auto store = storeOf(ann);
        // Three favourites for four pins: the pin without a conversation is kept in the
        // preferences but not shown.
        ASSERT_TRUE(waitUntil([&] {
            return store->favoriteConversations.get().size() == 3 && store->preferences.peek().pinnedConversationIds == start;
        }));
        // The answer is true even when there was nothing to reorder; false is kept for a save that
        // did not go through.
        ASSERT_TRUE(await(store->reorderPinned(test.from, test.to)));
        const QList<QString> expected = test.saved.isEmpty() ? start : test.saved;
        EXPECT_EQ(store->preferences.peek().pinnedConversationIds, expected);
        test::flushEvents();
        EXPECT_EQ(storedPins(ann), expected);
    }
}

TEST_F(ConversationsStoreTest, AFailedFavouriteSaveTakesBackOnlyItsOwnChange)
{
    const Conversation a = channel("a", false, {&ann});
    const Conversation b = channel("b", false, {&ann});
    auto store = storeOf(ann);
    ASSERT_TRUE(waitUntil([&] { return store->channels.peek().size() == 2; }));

    // The backend refuses any save that pins "a". While the first such save is in flight,
    // the user pins "b" too.
    std::optional<QCoro::Task<bool>> pinB;
    QList<QString> shownMeanwhile;
    // The cast is unchecked: the fixture's server store has to be a TriggeredDocumentStore.
    auto &triggered = static_cast<backend::TriggeredDocumentStore &>(backend.serverStore());
    const std::string prefsPath = "users/" + ann.client.uid + "/workspacePrefs/w1";
    triggered.addHook("refuse pinning a", [&](backend::BatchEditor &batch) {
        // Looks at the document as it would be after the write, so the decision depends on the new
        // list of pins and not on the stored one.
        const auto after = batch.after(backend::DocumentPath::parse(prefsPath));
        const auto *ids = after ? after->find("pinnedConversationIds") : nullptr;
        bool pinsA = false;
        if (ids && ids->isArray())
            for (const auto &id : ids->asArray())
                pinsA = pinsA || (id.isString() && id.asString() == a.id.toStdString());
        if (!pinsA)
            return;
        // Only the first refused save pins b. The hook stays in place, so when a is pinned again
        // later it just refuses, and b is not toggled back off.
        if (!pinB) {
            // The task is stored, not awaited: this save queues behind the one being refused here
            // and cannot end before it.
            pinB = store->togglePinned(b.id);
            shownMeanwhile = store->preferences.peek().pinnedConversationIds;
        }
        throw backend::BackendError(backend::ErrorCode::Unavailable, "try again later");
    });

    // Both show at once; a fails: only a goes, b stays on screen and is what gets saved.
    EXPECT_FALSE(await(store->togglePinned(a.id)));
    ASSERT_TRUE(pinB);
    // Taken while a's save was still running, so both pins were on screen before either was
    // stored.
    EXPECT_EQ(shownMeanwhile, (QList<QString>{a.id, b.id}));
    EXPECT_EQ(store->preferences.peek().pinnedConversationIds, QList<QString>{b.id});
    // The hook refuses a list with a in it, so this success shows that the queued save wrote the
    // list as it stood after a was taken back, not as it was when b was clicked.
    EXPECT_TRUE(await(std::move(*pinB)));
    ASSERT_TRUE(waitUntil([&] { return storedPins(ann) == QList<QString>{b.id}; }));
    test::flushEvents();
    EXPECT_EQ(store->preferences.peek().pinnedConversationIds, QList<QString>{b.id});
    EXPECT_EQ(log.printedCount("ConversationsStore.savePinned error"), 1);
    EXPECT_FALSE(store->busy.peek());
    // A failed pin is reported by the answer and the log only, unlike a failed createChannel,
    // which keeps its exception.
    EXPECT_EQ(store->exception.peek(), nullptr);

    // A lone failure restores the order shown before it.
    EXPECT_FALSE(await(store->togglePinned(a.id)));
    EXPECT_EQ(store->preferences.peek().pinnedConversationIds, QList<QString>{b.id});

    // Without a binding nothing is saved.
    store->unbind();
    // The pin on b would have been removed by this toggle, so the stored list below also shows
    // that no write happened.
    EXPECT_FALSE(await(store->togglePinned(b.id)));
    EXPECT_EQ(storedPins(ann), QList<QString>{b.id});
}

TEST_F(ConversationsStoreTest, AStuckFavouriteSaveHoldsUpNothingOnceItsBindingEnds)
{
    const Conversation a = channel("a", false, {&ann});
    const Conversation b = channel("b", false, {&ann});
    const Conversation elsewhere = channel("elsewhere", false, {&ann, &bob}, "w2");
    const Conversation other = channel("other", false, {&ann, &bob}, "w2");
    // Ann's favourites are saved through a database whose commits the test can hold.
    actAs(ann);
    test::HeldCommits commits(*ann.client.database);
    // The services are registered anew so that only the preferences go through the held database.
    // Messages and conversations keep Ann's own repositories and are not held up with them.
    sl().resetForTests();
    sl().registerSingleton<spdlog::logger>(log.logger);
    sl().registerSingleton<ConversationRepository>(ann.messaging.conversations);
    sl().registerSingleton<MessageRepository>(ann.messaging.messages);
    sl().registerSingleton<WorkspacePreferencesRepository>(
        std::make_shared<WorkspacePreferencesRepository>(commits, log.logger));
    // Made by hand instead of through storeOf(), since the test itself disposes it halfway.
    auto store = ConversationsStore::create();
    store->bindWorkspace("w1", ann.uid());
    ASSERT_TRUE(waitUntil([&] { return store->channels.peek().size() == 2; }));

    // The save of "a" never ends; "b", asked for meanwhile, waits behind it. Both show.
    commits.hold(true);
    std::optional<QCoro::Task<bool>> pinA = store->togglePinned(a.id);
    // Waits until the commit has arrived and is held. After hold(false) it stays stuck while later
    // commits pass, so whatever b waits for is the store's own queue.
    ASSERT_TRUE(waitUntil([&] { return commits.waiting() == 1; }));
    commits.hold(false);
    std::optional<QCoro::Task<bool>> pinB = store->togglePinned(b.id);
    EXPECT_EQ(store->preferences.peek().pinnedConversationIds, (QList<QString>{a.id, b.id}));

    // Another workspace becomes active: the waiting save of the old one gives up without
    // writing, and the new workspace's saves go through at once.
    store->bindWorkspace("w2", ann.uid());
    // A timeout would give an empty optional, which is not equal to false, so this also checks
    // that the waiting save ended at all.
    EXPECT_EQ(answerWithin5s(std::move(*pinB)), false);
    ASSERT_TRUE(waitUntil([&] { return store->channels.peek().size() == 2; }));
    EXPECT_EQ(answerWithin5s(store->togglePinned(elsewhere.id)), true);
    ASSERT_TRUE(waitUntil([&] { return storedPins(ann, "w2") == QList<QString>{elsewhere.id}; }));
    // a's commit is still held and b's save gave up, so nothing has been written for the old
    // workspace.
    EXPECT_TRUE(storedPins(ann, "w1").isEmpty());

    // The same when the store goes: a save waiting behind a stuck one answers false.
    commits.hold(true);
    std::optional<QCoro::Task<bool>> stuck = store->togglePinned(other.id);
    // Two, because the commit for a is still held beside this one.
    ASSERT_TRUE(waitUntil([&] { return commits.waiting() == 2; }));
    commits.hold(false);
    // elsewhere is already pinned, so this toggle would take it off. It stays pinned in the stored
    // list at the end because this save gives up.
    std::optional<QCoro::Task<bool>> behind = store->togglePinned(elsewhere.id);
    await(store->dispose());
    EXPECT_EQ(answerWithin5s(std::move(*behind)), false);
    // Taken after the disposal and before the release, to compare with once the late writes have
    // landed.
    const QList<QString> shownAtTheEnd = store->preferences.peek().pinnedConversationIds;

    // Once the stuck writes end, nothing of theirs reaches the store.
    commits.releaseAll();
    await(std::move(*pinA));
    await(std::move(*stuck));
    // Ending a binding does not undo a commit already under way: both held writes still reach
    // their own workspace's document.
    EXPECT_EQ(storedPins(ann, "w1"), QList<QString>{a.id});
    EXPECT_EQ(storedPins(ann, "w2"), (QList<QString>{elsewhere.id, other.id}));
    EXPECT_EQ(store->preferences.peek().pinnedConversationIds, shownAtTheEnd);
}

TEST_F(ConversationsStoreTest, BindingTwiceSubscribesOnceAndUnbindingClears)
{
    const Conversation a = channel("a", false, {&ann});
    auto store = storeOf(ann);
    ASSERT_TRUE(waitUntil([&] { return store->channels.peek().size() == 1; }));
    // The reorder mode serves as a marker: a reset clears it, so it shows whether the next
    // bindWorkspace started over.
    store->setEditingFavorites(true);

    // The same ids: nothing restarts (the list and the reorder mode stay).
    store->bindWorkspace("w1", ann.uid());
    EXPECT_FALSE(store->loading.peek());
    EXPECT_TRUE(store->editingFavorites.peek());

    // Another workspace: reset and resubscribed.
    store->bindWorkspace("w2", ann.uid());
    // Checked straight after the call, with no wait, so the reset has to happen before
    // bindWorkspace returns.
    EXPECT_TRUE(store->loading.peek());
    EXPECT_TRUE(store->channels.peek().empty());
    EXPECT_FALSE(store->editingFavorites.peek());
    ASSERT_TRUE(waitUntil([&] { return !store->loading.peek(); }));
    // The only channel is in w1, so the list stays empty after w2 has loaded.
    EXPECT_TRUE(store->channels.peek().empty());

    // unbind clears the lists and leaves loading as it was.
    store->bindWorkspace("w1", ann.uid());
    EXPECT_TRUE(store->loading.peek());
    store->unbind();
    EXPECT_TRUE(store->loading.peek());
    EXPECT_EQ(store->boundWorkspaceId.peek(), std::nullopt);
    EXPECT_TRUE(store->channels.peek().empty());
    // The subscriptions for w1 had just been started. Running the pending events shows that a late
    // result no longer fills the list after unbind().
    test::flushEvents();
    EXPECT_TRUE(store->channels.peek().empty());

    // A workspace the user is no member of: logged, loading cleared, nothing raised.
    actAs(cy);
    store->bindWorkspace("w2", cy.uid());
    ASSERT_TRUE(waitUntil([&] { return !store->loading.peek(); }));
    ASSERT_TRUE(waitUntil([&] { return log.printedCount("ConversationsStore.dms error") == 1; }));
    // The three subscriptions fail separately and each logs once under its own tag, while loading
    // still ends, so the list does not appear to load forever.
    EXPECT_EQ(log.printedCount("ConversationsStore.publicChannels error"), 1);
    EXPECT_EQ(log.printedCount("ConversationsStore.memberChannels error"), 1);
    EXPECT_EQ(store->exception.peek(), nullptr);
    (void)a;
}

} // namespace
} // namespace veltrana
