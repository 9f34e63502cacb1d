/*
 * Follows the message feed of one workspace and user, and derives display rows from it. A delivery
 * replaces the whole message list, from which the computed rows are built by activityRows. Binding
 * and unbinding both cancel the running subscription and empty the list, so messages of two
 * workspaces are not mixed.
 */
#include "app/stores/activity_store.h"

#include "app/core/locator/sl.h"
#include "app/data/repositories/message_repository.h"

namespace veltrana {

std::vector<ActivityRow> activityRows(const std::vector<Message> &messages)
{
    // Pointers into the caller's vector avoid copying messages that are dropped. Filtering comes
    // before grouping, so a deleted message between two of the same conversation does not split
    // their run.
    std::vector<const Message *> kept;
    for (const auto &message : messages)
        if (!message.deletedAt && !message.content.is<SystemMessageContent>())
            kept.push_back(&message);
    std::vector<ActivityRow> rows;
    // Conversations A, A, B, A give three runs: three headers and four messages, seven rows. The
    // last A is both first and last of its run.
    for (std::size_t start = 0; start < kept.size();) {
        std::size_t end = start + 1;
        while (end < kept.size() && kept[end]->conversationId == kept[start]->conversationId)
            ++end;
        rows.emplace_back(ActivityConversationHeader{kept[start]->conversationId, kept[start]->createdAt});
        for (std::size_t i = start; i < end; ++i)
            rows.emplace_back(ActivityMessage{*kept[i], i == start, i + 1 == end});
        start = end;
    }
    return rows;
}

ActivityStore::ActivityStore()
    : StoreBase("ActivityStore"), rows(elementName("rows"), [this] { return activityRows(messages.items()); })
{
}

std::shared_ptr<ActivityStore> ActivityStore::create()
{
    return std::shared_ptr<ActivityStore>(new ActivityStore());
}

QCoro::Task<> ActivityStore::onDispose()
{
    return cancelInOrder({&_feedSubscription});
}

void ActivityStore::bindWorkspace(const QString &workspaceId, const QString &uid)
{
    action("bindWorkspace", [&] {
        if (boundWorkspaceId.peek() == workspaceId && _uid == uid)
            return;
        boundWorkspaceId.set(workspaceId);
        _uid = uid;
        _subscribe();
    });
}

void ActivityStore::_subscribe()
{
    const auto workspaceId = boundWorkspaceId.peek();
    if (!workspaceId || !_uid)
        return;
    // The old feed is cancelled before the list is emptied, so that it cannot refill the list with
    // the previous workspace's messages.
    _feedSubscription.cancel();
    messages.replace({});
    loading.set(true);
    listenInto<std::vector<Message>>(
        _feedSubscription, sl().get<MessageRepository>().listenToWorkspaceMessages(*workspaceId, *_uid), "feed",
        [this](const std::vector<Message> &delivered) {
            messages.replace(delivered);
            loading.set(false);
        },
        [this](std::exception_ptr error) {
            logFailure("ActivityStore error", error);
            loading.set(false);
        });
}

void ActivityStore::unbind()
{
    action("unbind", [&] {
        boundWorkspaceId.set(std::nullopt);
        _uid.reset();
        _feedSubscription.cancel();
        messages.replace({});
        loading.set(false);
    });
}

std::string ActivityStore::toString() const
{
    const auto bound = boundWorkspaceId.get();
    return textForm({
        {"boundWorkspaceId", bound ? bound->toStdString() : "null"},
        {"messages", std::to_string(messages.size()) + " messages"},
        {"loading", loading.get() ? "true" : "false"},
        {"rows", std::to_string(rows.get().size()) + " rows"},
    });
}

} // namespace veltrana
