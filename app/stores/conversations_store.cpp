/*
 * Live query results flow into observable lists, and the sorted, favourite and unpinned lists are
 * computed from those. Channels come from two queries whose last results are kept apart and merged
 * whenever either one answers. A favourite change is recorded in `_pins` and shown first, then
 * takes a numbered ticket and waits for its turn to be written. Everything belongs to one binding:
 * _release() must run before new subscriptions are made, and a save checks after each wait whether
 * its binding still stands. Creating a channel or opening a direct message goes through run()
 * instead and does not enter the line of saves.
 */
#include "app/stores/conversations_store.h"

#include "app/core/locator/sl.h"
#include "app/data/models/message.h"
#include "app/data/repositories/conversation_repository.h"
#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/workspace_preferences_repository.h"
#include "app/stores/display_names.h"

#include <algorithm>

namespace veltrana {

namespace {

// Keeps the order of the list it is given, so the unpinned lists are sorted without sorting again.
std::vector<Conversation> withoutPinned(const std::vector<Conversation> &list, const WorkspacePreferences &preferences)
{
    std::vector<Conversation> out;
    for (const auto &c : list)
        if (!preferences.isPinned(c.id))
            out.push_back(c);
    return out;
}

// The fallback gives a conversation without messages a place in the order: one created at noon
// sorts above one whose last message came at eleven.
QDateTime sortTime(const Conversation &c)
{
    return c.lastMessageAt ? *c.lastMessageAt : c.createdAt;
}

} // namespace

// Favourite saves of one binding, run one at a time in the order they were asked for.
// Closing it (the binding ended) lets every save still waiting go without writing.
struct ConversationsStore::PinSaveLine
{
    // `issued` is the last ticket handed out and `served` the highest one finished. Both start at
    // 0, so the first ticket is 1.
    std::uint64_t issued = 0;
    rx::Observable<std::uint64_t> served{"_ConversationsStore.pinSaveLine.served", 0};
    rx::Observable<bool> closed{"_ConversationsStore.pinSaveLine.closed", false};

    void close()
    {
        rx::runInAction("_ConversationsStore.pinSaveLine", [&] { closed.set(true); });
    }
    void done(std::uint64_t ticket)
    {
        // Once the line is closed, waiting saves no longer finish in ticket order. Taking the
        // maximum keeps `served` from going back, for example when ticket 2 reports after ticket
        // 3.
        rx::runInAction("_ConversationsStore.pinSaveLine", [&] { served.set(std::max(served.peek(), ticket)); });
    }
};

namespace {

// Waits until the save holding the ticket may write, or its line is closed.
QCoro::Task<> waitForPinSaveTurn(std::shared_ptr<ConversationsStore::PinSaveLine> line, std::uint64_t ticket)
{
    // A named awaiter: g++ 12 destroys a temporary awaiter of a co_await twice.
    auto turn = rx::when("_ConversationsStore.pinSaveTurn",
                         [line, ticket] { return line->closed.get() || line->served.get() + 1 >= ticket; });
    // Ticket 1 passes at once because 0 + 1 >= 1, while ticket 3 waits until `served` is 2. A
    // closed line lets every ticket through, so the caller has to look at `closed` before it
    // writes.
    co_await std::move(turn);
}

// The two writes of a new channel: the channel, then its first line.
QCoro::Task<> writeNewChannel(Conversation channel, Message firstLine)
{
    // An exception here leaves the coroutine before the message is sent, so no first line is
    // written for a channel whose own write failed.
    co_await sl().get<ConversationRepository>().createConversation(channel);
    co_await sl().get<MessageRepository>().sendMessage(firstLine);
}

} // namespace

ConversationsStore::ConversationsStore()
    : StoreBase("ConversationsStore"),
      sortedChannels(elementName("sortedChannels"),
                     [this] {
                         // Sorting works on a copy, so `channels` keeps its merged order. The sort
                         // is stable: "News" and "news" compare equal and stay in that order.
                         std::vector<Conversation> out = channels.items();
                         std::stable_sort(out.begin(), out.end(), [](const Conversation &a, const Conversation &b) {
                             // Plain code-unit order of the lower-cased names.
                             return a.name.value_or(QString()).toLower() < b.name.value_or(QString()).toLower();
                         });
                         return out;
                     }),
      sortedDirectMessages(elementName("sortedDirectMessages"),
                           [this] {
                               std::vector<Conversation> out = directMessages.items();
                               std::stable_sort(out.begin(), out.end(),
                                                [](const Conversation &a, const Conversation &b) {
                                                    // The comparison must stay strict, as the sort
                                                    // requires; two conversations with the same time
                                                    // keep the order of their query.
                                                    return sortTime(a) > sortTime(b);
                                                });
                               return out;
                           }),
      favoriteConversations(elementName("favoriteConversations"),
                            [this] {
                                // Walks the pinned ids rather than the conversations, which gives
                                // the favourites order. An id the store holds no conversation for
                                // is skipped here but stays in the preferences, so a position in
                                // this list can differ from its position in pinnedConversationIds.
                                std::vector<Conversation> out;
                                for (const auto &id : preferences.get().pinnedConversationIds)
                                    if (auto conversation = byId(id))
                                        out.push_back(std::move(*conversation));
                                return out;
                            }),
      unpinnedChannels(elementName("unpinnedChannels"),
                       [this] { return withoutPinned(sortedChannels.get(), preferences.get()); }),
      unpinnedDirectMessages(elementName("unpinnedDirectMessages"),
                             [this] { return withoutPinned(sortedDirectMessages.get(), preferences.get()); })
{
    // A line exists from the start, so _release() and onDispose() can use the pointer even if
    // nothing was ever bound.
    _saveLine = std::make_shared<PinSaveLine>();
}

std::shared_ptr<ConversationsStore> ConversationsStore::create()
{
    return std::shared_ptr<ConversationsStore>(new ConversationsStore());
}

QCoro::Task<> ConversationsStore::onDispose()
{
    // Closing the line wakes the waiting saves; they find it closed and end without writing.
    _saveLine->close();
    return cancelInOrder({&_publicChannelsSubscription, &_memberChannelsSubscription, &_directMessagesSubscription,
                          &_preferencesSubscription});
}

void ConversationsStore::bindWorkspace(const QString &workspaceId, const QString &uid)
{
    action("bindWorkspace", [&] {
        // Both parts must match: another user in the same workspace needs new queries and other
        // preferences.
        if (boundWorkspaceId.peek() == workspaceId && _uid == uid)
            return;
        // Must come before the new ids are set and the queries started, because it cancels the
        // subscriptions and empties the lists they will fill.
        _release();
        boundWorkspaceId.set(workspaceId);
        _uid = uid;
        // The public channels query alone ends the loading state, whether it delivers or fails;
        // the other three queries leave it untouched.
        loading.set(true);

        auto &conversations = sl().get<ConversationRepository>();
        listenInto<std::vector<Conversation>>(
            _publicChannelsSubscription, conversations.listenToPublicChannels(workspaceId), "publicChannels",
            [this](const std::vector<Conversation> &delivered) {
                // The raw result is kept so that a later answer of the member query can be merged
                // again without a new public one.
                _publicResult = delivered;
                _mergeChannels();
                loading.set(false);
            },
            [this](std::exception_ptr error) {
                logFailure(failureTag("publicChannels"), error);
                loading.set(false);
            });
        listenInto<std::vector<Conversation>>(
            _memberChannelsSubscription, conversations.listenToMemberChannels(workspaceId, uid), "memberChannels",
            [this](const std::vector<Conversation> &delivered) {
                _memberResult = delivered;
                _mergeChannels();
            },
            [this](std::exception_ptr error) { logFailure(failureTag("memberChannels"), error); });
        listenInto<std::vector<Conversation>>(
            _directMessagesSubscription, conversations.listenToDirectMessages(workspaceId, uid), "dms",
            [this](const std::vector<Conversation> &delivered) { directMessages.replace(delivered); },
            [this](std::exception_ptr error) { logFailure(failureTag("dms"), error); });
        listenInto<WorkspacePreferences>(
            _preferencesSubscription, sl().get<WorkspacePreferencesRepository>().listen(uid, workspaceId),
            "preferences",
            [this](const WorkspacePreferences &delivered) {
                // The delivered record passes through `_pins` instead of going straight into
                // `preferences`; otherwise a favourite change still waiting to be saved would
                // vanish from the screen.
                _pins.confirm(delivered);
                _showPreferences();
            },
            [this](std::exception_ptr error) { logFailure(failureTag("preferences"), error); });
    });
}

void ConversationsStore::unbind()
{
    action("unbind", [&] {
        _release();
        boundWorkspaceId.set(std::nullopt);
        // Without a user, a later favourite change is neither shown nor written, and its task
        // answers false.
        _uid.reset();
    });
}

void ConversationsStore::_release()
{
    _publicChannelsSubscription.cancel();
    _memberChannelsSubscription.cancel();
    _directMessagesSubscription.cancel();
    _preferencesSubscription.cancel();
    // Closing the line stops the saves still waiting; this number is for the one already writing,
    // which compares it when the write returns.
    ++_binding;
    // Saves of the binding that ends stop waiting for a turn; the next binding has a line
    // of its own, which nothing of this one holds up.
    _saveLine->close();
    // Old saves hold their own pointer to the closed line, so replacing it here does not disturb
    // them. Tickets of the new line start at 1 again.
    _saveLine = std::make_shared<PinSaveLine>();
    _publicResult.clear();
    _memberResult.clear();
    channels.replace({});
    directMessages.replace({});
    // Pending changes have to go together with the shown preferences, or the next binding would
    // display favourites of the previous one.
    _pins.reset(WorkspacePreferences::empty());
    preferences.set(WorkspacePreferences::empty());
    editingFavorites.set(false);
}

void ConversationsStore::_mergeChannels()
{
    // Public [A, B] and member [B2, C], where B2 has the id of B, give [A, B2, C]: the member
    // version takes over the place of the public one, and the rest is appended. The search covers
    // entries already appended, so a repeated member id does not add a second row.
    std::vector<Conversation> merged = _publicResult;
    for (const auto &member : _memberResult) {
        auto same = std::find_if(merged.begin(), merged.end(), [&](const Conversation &c) { return c.id == member.id; });
        if (same != merged.end())
            *same = member;
        else
            merged.push_back(member);
    }
    channels.replace(std::move(merged));
}

// Call this after every change to `_pins`; `preferences` does not follow it by itself.
void ConversationsStore::_showPreferences()
{
    preferences.set(_pins.shown());
}

std::optional<Conversation> ConversationsStore::byId(const QString &conversationId) const
{
    for (const auto &c : channels.items())
        if (c.id == conversationId)
            return c;
    for (const auto &c : directMessages.items())
        if (c.id == conversationId)
            return c;
    return std::nullopt;
}

void ConversationsStore::setEditingFavorites(bool editing)
{
    action("setEditingFavorites", [&] { editingFavorites.set(editing); });
}

QCoro::Task<bool> ConversationsStore::togglePinned(QString conversationId)
{
    OptimisticChanges<WorkspacePreferences>::Edit edit;
    // Whether to pin or unpin is decided once, from what the user sees at the call. The edit then
    // carries that fixed intent and can be applied to a newer record without flipping: pinning an
    // id already there, or removing one already gone, changes nothing.
    if (preferences.peek().isPinned(conversationId)) {
        edit = [conversationId](WorkspacePreferences p) {
            p.pinnedConversationIds.removeOne(conversationId);
            return p;
        };
    } else {
        edit = [conversationId](WorkspacePreferences p) {
            if (!p.pinnedConversationIds.contains(conversationId))
                p.pinnedConversationIds.append(conversationId);
            return p;
        };
    }
    QCoro::Task<bool> save = _savePinned("togglePinned", std::move(edit));
    co_return co_await std::move(save);
}

QCoro::Task<bool> ConversationsStore::reorderPinned(int oldIndex, int newIndex)
{
    QList<QString> favorites;
    // Indexes count the favourites on screen, which leave out pinned ids without a held
    // conversation, so the ids are collected from that list.
    for (const auto &c : favoriteConversations.get())
        favorites.append(c.id);
    if (oldIndex < 0 || newIndex < 0 || oldIndex >= favorites.size() || newIndex >= favorites.size()
        || oldIndex == newIndex)
        co_return true;
    // Positions are turned into ids before the edit is made, because the list it is applied to may
    // have changed by then.
    const QString moved = favorites[oldIndex];
    const QString target = favorites[newIndex];
    const bool after = newIndex > oldIndex;
    OptimisticChanges<WorkspacePreferences>::Edit edit = [moved, target, after](WorkspacePreferences p) {
        QList<QString> &ids = p.pinnedConversationIds;
        // Moving 0 to 2 in [A, B, C] leaves [B, C], finds C at 1 and inserts after it: [B, C, A].
        // Moving 2 to 0 leaves [A, B], finds A at 0 and inserts before it: [C, A, B]. The target
        // must be looked up after the removal, which shifts the positions. If the target is no
        // longer pinned, the moved id goes to the end.
        ids.removeOne(moved);
        const auto at = ids.indexOf(target);
        if (at < 0)
            ids.append(moved);
        else
            ids.insert(after ? at + 1 : at, moved);
        return p;
    };
    QCoro::Task<bool> save = _savePinned("reorderPinned", std::move(edit));
    co_return co_await std::move(save);
}

QCoro::Task<bool> ConversationsStore::_savePinned(std::string actionName, OptimisticChanges<WorkspacePreferences>::Edit edit)
{
    // Not a coroutine itself: the change shows at once, and the waiting and writing
    // happen in _writePinned.
    const auto workspaceId = boundWorkspaceId.peek();
    std::optional<OptimisticChanges<WorkspacePreferences>::Id> change;
    std::uint64_t ticket = 0;
    // With nothing bound, `change` stays empty and the ticket 0, which _writePinned answers with
    // false without entering the line.
    if (_uid && workspaceId) {
        // Adding the change and drawing the ticket happen without a wait in between, so tickets
        // follow the order in which the changes were added.
        change = _pins.add(std::move(edit));
        _showPreferences();
        ticket = ++_saveLine->issued;
    }
    // The line, user and workspace are handed over as they are now, so a rebind during the wait
    // cannot send this save to another workspace.
    return _writePinned(std::move(actionName), _saveLine, ticket, change, _uid.value_or(QString()),
                        workspaceId.value_or(QString()));
}

QCoro::Task<bool> ConversationsStore::_writePinned(std::string actionName, std::shared_ptr<PinSaveLine> line,
                                                   std::uint64_t ticket,
                                                   std::optional<OptimisticChanges<WorkspacePreferences>::Id> change,
                                                   QString uid, QString workspaceId)
{
    // One return at the end: g++ 12 may destroy the locals of a coroutine that returns
    // before reaching them.
    auto self = keepAlive();
    rx::AsyncAction action(elementName(actionName));
    bool saved = false;
    if (change) { // else nothing is bound: nothing to save
        // Read before the first wait; taken later, it could already be the number of the next
        // binding.
        const std::uint64_t binding = _binding;
        QCoro::Task<> waiting = waitForPinSaveTurn(line, ticket);
        co_await action.await(std::move(waiting));
        // Closed: the binding ended before this save's turn, and its change went with it.
        if (!line->closed.peek()) {
            // Computed only when the turn has come, so it reflects how earlier saves ended. If pin
            // X fails while pin Y waits, the record written for Y no longer contains X. Changes
            // made after this one are left to their own saves.
            const WorkspacePreferences written = _pins.shownThrough(*change);
            std::exception_ptr failure;
            try {
                QCoro::Task<> save = sl().get<WorkspacePreferencesRepository>().save(uid, workspaceId, written);
                co_await action.await(std::move(save));
            } catch (...) {
                failure = std::current_exception();
            }
            // The store may have been rebound or disposed during the write. In that case `_pins`
            // no longer holds this change and must not be touched, though a write that succeeded
            // still answers true.
            const bool sameBinding = binding == _binding && !isDisposed();
            if (failure) {
                logFailure(failureTag("savePinned"), failure);
                if (sameBinding) {
                    _pins.fail(*change);
                    _showPreferences();
                }
            } else {
                saved = true;
                if (sameBinding) {
                    // Passes the record that was written, not the one now shown, since more
                    // changes may have been added during the write.
                    _pins.succeed(*change, written);
                    _showPreferences();
                }
            }
        }
        // Reached after success, a failed write and a closed line alike. Without it `served` would
        // stop below this ticket and the later saves of the line would wait until it closes.
        line->done(ticket);
    }
    co_return saved;
}

QCoro::Task<std::optional<Conversation>> ConversationsStore::createChannel(QString creatorDisplayName, bool isPrivate,
                                                                           QString name, std::optional<QString> topic,
                                                                           QString creatorUid, Workspace workspace)
{
    Conversation::ChannelFields fields;
    fields.createdBy = creatorUid;
    fields.isPrivate = isPrivate;
    fields.name = name;
    fields.topic = topic;
    fields.workspaceId = workspace.id;
    if (isPrivate) {
        fields.memberIds = {creatorUid};
        fields.memberNames.set(creatorUid, creatorDisplayName);
    } else {
        // The check before each append keeps a member listed twice in the roster from appearing
        // twice; a creator missing from the roster is added last.
        for (const auto &id : workspace.memberIds)
            if (!fields.memberIds.contains(id))
                fields.memberIds.append(id);
        if (!fields.memberIds.contains(creatorUid))
            fields.memberIds.append(creatorUid);
        fields.memberNames = rosterMemberNames(workspace);
        // Must follow the roster names, which are assigned as a whole and would overwrite the
        // creator's entry.
        fields.memberNames.set(creatorUid, creatorDisplayName);
    }
    // The channel is complete before anything is written, so the first line can refer to its id
    // and the same value can be returned on success.
    const Conversation channel = Conversation::channel(std::move(fields));

    Message firstLine;
    firstLine.id = newRecordId();
    firstLine.conversationId = channel.id;
    firstLine.workspaceId = workspace.id;
    firstLine.senderId = creatorUid;
    firstLine.senderName = creatorDisplayName;
    firstLine.content = SystemMessageContent{creatorDisplayName + QStringLiteral(" created #") + name};
    firstLine.createdAt = nowForRecord();
    firstLine.isAiBot = false;

    // The lambda holds copies, and writeNewChannel takes its arguments by value, so the coroutine
    // owns both records across its two writes.
    QCoro::Task<bool> change = run("createChannel", failureTag("createChannel"),
                                   [channel, firstLine] { return writeNewChannel(channel, firstLine); });
    const bool created = co_await std::move(change);
    co_return created ? std::optional<Conversation>(channel) : std::nullopt;
}

QCoro::Task<std::optional<Conversation>> ConversationsStore::openDirectMessage(
    records::OrderedMap<QString, QString> memberNames, QString creatingUid, QString workspaceId)
{
    Conversation::DirectMessageFields fields;
    fields.createdBy = creatingUid;
    fields.memberNames = std::move(memberNames);
    fields.workspaceId = workspaceId;
    const Conversation wanted = Conversation::directMessage(std::move(fields));
    // The result callback shares ownership of this slot, so it does not depend on a local variable
    // of this coroutine.
    auto opened = std::make_shared<std::optional<Conversation>>();
    QCoro::Task<bool> change = run(
        "openDirectMessage", failureTag("openDm"),
        [wanted] { return sl().get<ConversationRepository>().getOrCreateDirectMessage(wanted); },
        [opened](const Conversation &conversation) { *opened = conversation; });
    const bool ok = co_await std::move(change);
    // Returns what the repository delivered, not `wanted`, because an existing conversation may
    // differ from the one built here.
    co_return ok ? *opened : std::nullopt;
}

std::string ConversationsStore::toString() const
{
    // Values are read with get(), so an observer that calls this follows them; an unbound
    // workspace and an absent exception both print as "null".
    const auto bound = boundWorkspaceId.get();
    const auto count = [](const std::vector<Conversation> &list) { return std::to_string(list.size()) + " conversations"; };
    return textForm({
        {"boundWorkspaceId", bound ? bound->toStdString() : "null"},
        {"channels", count(channels.items())},
        {"directMessages", count(directMessages.items())},
        {"preferences", records::toString(preferences.get()).toStdString()},
        {"editingFavorites", editingFavorites.get() ? "true" : "false"},
        {"loading", loading.get() ? "true" : "false"},
        {"busy", busy.get() ? "true" : "false"},
        {"exception", exceptionMessage().value_or("null")},
        {"sortedChannels", count(sortedChannels.get())},
        {"sortedDirectMessages", count(sortedDirectMessages.get())},
        {"favoriteConversations", count(favoriteConversations.get())},
        {"unpinnedChannels", count(unpinnedChannels.get())},
        {"unpinnedDirectMessages", count(unpinnedDirectMessages.get())},
    });
}

} // namespace veltrana
