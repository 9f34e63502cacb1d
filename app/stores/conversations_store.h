#pragma once

// The conversations of the active workspace: the channels the user can see (the public
// channels merged with the channels the user belongs to), the user's direct messages and
// the user's pinned conversations (favourites), with the sorted lists the messaging home
// shows; pinning, reordering favourites, creating a channel and opening a direct message.
//
// A session store, bound to the active workspace and the user with bindWorkspace() and
// released with unbind() and dispose(). Membership changes reach it through the live
// queries: a channel the user joins or is added to arrives with the member channels, one
// the user leaves drops out (unless it is public).
//
// Favourites show at once. Their saves are written one after the other; each writes the
// list as it then stands (the saved favourites with this change and any earlier one still
// pending). A failed save takes back only its own change: a pin or reorder made meanwhile
// stays on screen and is still written. The saved preferences come back through their
// live query. Favourite changes never touch `busy` or `exception`. The line of saves
// belongs to the binding: when the binding ends (rebind, unbind, dispose) the saves still
// waiting answer false without writing, and a save that never ends holds up nothing of
// the next binding.
//
// createChannel and openDirectMessage follow the change pattern (`busy`, `exception`)
// and return the conversation, or none on failure. A direct message's id is made of its
// sorted member ids and the repository creates it only when it does not exist, so two
// members opening it at the same moment get one conversation.
//
// Repositories (ConversationRepository, WorkspacePreferencesRepository,
// MessageRepository) and the logger come from sl() at each call.
//
// Thread rules: main thread only. Owned by std::shared_ptr; dispose() cancels the public
// channels, member channels, direct messages and preferences subscriptions, in this order.

#include "app/core/records/ordered_map.h"
#include "app/data/models/conversation.h"
#include "app/data/models/workspace.h"
#include "app/data/models/workspace_preferences.h"
#include "app/stores/optimistic_changes.h"
#include "app/stores/store_base.h"

#include <QString>

#include <optional>
#include <vector>

namespace veltrana {

class ConversationsStore final : public StoreBase
{
public:
    struct PinSaveLine;

    static std::shared_ptr<ConversationsStore> create();

    rx::Observable<std::optional<QString>> boundWorkspaceId{elementName("boundWorkspaceId")};
    // Every channel the user can see: public ones (in their query's order), then channels
    // only the member query brings; a channel both bring appears once, as the member
    // query has it.
    rx::ObservableList<Conversation> channels{elementName("channels")};
    rx::ObservableList<Conversation> directMessages{elementName("directMessages")};
    // The user's preferences for the bound workspace, pending favourite changes included.
    rx::Observable<WorkspacePreferences> preferences{elementName("preferences")};
    rx::Observable<bool> editingFavorites{elementName("editingFavorites"), false};
    // (loading: the public channels query has not answered since the last bind; busy and
    // exception: createChannel and openDirectMessage.)

    // Channels by lower-cased name (no name sorts as empty).
    rx::Computed<std::vector<Conversation>> sortedChannels;
    // Direct messages by last message time (else creation time), newest first.
    rx::Computed<std::vector<Conversation>> sortedDirectMessages;
    // The pinned conversations the store holds, in favourites order.
    rx::Computed<std::vector<Conversation>> favoriteConversations;
    rx::Computed<std::vector<Conversation>> unpinnedChannels;
    rx::Computed<std::vector<Conversation>> unpinnedDirectMessages;

    // Binds to the workspace and user (the same pair again does nothing) and subscribes.
    void bindWorkspace(const QString &workspaceId, const QString &uid);
    void unbind();

    // The channel with this id, else the direct message, else none (observed).
    std::optional<Conversation> byId(const QString &conversationId) const;

    // Pins an unpinned conversation as the last favourite, unpins a pinned one. True when
    // saved; false when nothing is bound or the save failed.
    QCoro::Task<bool> togglePinned(QString conversationId);
    // Moves the favourite at oldIndex (a position in favoriteConversations) to newIndex:
    // dragged down it lands after the favourite that held newIndex, dragged up before it.
    // Indexes outside the favourites, or equal, change nothing and answer true.
    QCoro::Task<bool> reorderPinned(int oldIndex, int newIndex);
    void setEditingFavorites(bool editing);

    // A channel of the workspace and its first system line ("<name> created #<channel>").
    // A private channel has only its creator as member; a public one every workspace
    // member once (creator included), named as the roster names them except the creator,
    // who gets creatorDisplayName. The new channel, or none with `exception` set.
    QCoro::Task<std::optional<Conversation>> createChannel(QString creatorDisplayName, bool isPrivate, QString name,
                                                           std::optional<QString> topic, QString creatorUid,
                                                           Workspace workspace);
    // The direct message of exactly these members (the user included), found or created.
    QCoro::Task<std::optional<Conversation>> openDirectMessage(records::OrderedMap<QString, QString> memberNames,
                                                               QString creatingUid, QString workspaceId);

    std::string toString() const;

protected:
    QCoro::Task<> onDispose() override;

private:
    ConversationsStore();

    // Cancels the four subscriptions and empties what the last binding brought.
    void _release();
    void _mergeChannels();
    void _showPreferences();
    QCoro::Task<bool> _savePinned(std::string actionName, OptimisticChanges<WorkspacePreferences>::Edit edit);
    // Waits for the ticket's turn in the line, then writes the favourites with the change.
    QCoro::Task<bool> _writePinned(std::string actionName, std::shared_ptr<PinSaveLine> line, std::uint64_t ticket,
                                   std::optional<OptimisticChanges<WorkspacePreferences>::Id> change, QString uid,
                                   QString workspaceId);

    std::optional<QString> _uid;
    std::vector<Conversation> _publicResult;
    std::vector<Conversation> _memberResult;
    OptimisticChanges<WorkspacePreferences> _pins;
    // Favourite saves of the current binding run one at a time, in the order asked for.
    std::shared_ptr<PinSaveLine> _saveLine;
    // Counts bindings, so a save that outlives its binding leaves the new one alone.
    std::uint64_t _binding = 0;
    async::Subscription _publicChannelsSubscription;
    async::Subscription _memberChannelsSubscription;
    async::Subscription _directMessagesSubscription;
    async::Subscription _preferencesSubscription;
};

} // namespace veltrana
