#pragma once

// The activity feed of the active workspace: the newest messages the user may see across
// its conversations (the backend gives each message its audience, so a private
// conversation's messages reach only its members), turned into rows grouped by
// conversation.
//
// rows: system lines and deleted messages are left out first; then every run of
// consecutive messages of one conversation gives a header (the conversation and the time
// of the run's first, newest message) followed by its messages, the first and the last of
// the run marked. The same conversation gives several runs when others come between.
//
// A session store: bindWorkspace(ws, uid) (the same ids again do nothing) empties the feed
// and follows MessageRepository::listenToWorkspaceMessages (fetched from sl() when
// subscribing); a failed feed is logged ("ActivityStore error") and clears `loading`.
// unbind() empties it; dispose() cancels the subscription.
//
// Thread rules: main thread only. Owned by std::shared_ptr.

#include "app/data/models/message.h"
#include "app/stores/store_base.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace veltrana {

struct ActivityConversationHeader
{
    QString conversationId;
    // The createdAt of the run's first (newest) message.
    QDateTime lastActivityAt;

    bool operator==(const ActivityConversationHeader &) const = default;
};

struct ActivityMessage
{
    Message message;
    bool isFirst = false;
    bool isLast = false;

    bool operator==(const ActivityMessage &) const = default;
};

// One display row of the feed.
using ActivityRow = std::variant<ActivityConversationHeader, ActivityMessage>;

// The rows of a feed given newest first.
std::vector<ActivityRow> activityRows(const std::vector<Message> &messages);

class ActivityStore final : public StoreBase
{
public:
    static std::shared_ptr<ActivityStore> create();

    rx::Observable<std::optional<QString>> boundWorkspaceId{elementName("boundWorkspaceId")};
    // The feed's messages, newest first.
    rx::ObservableList<Message> messages{elementName("messages")};
    // (loading: the feed has not answered since the last subscription.)

    rx::Computed<std::vector<ActivityRow>> rows;

    void bindWorkspace(const QString &workspaceId, const QString &uid);
    void unbind();

    std::string toString() const;

protected:
    QCoro::Task<> onDispose() override;

private:
    ActivityStore();

    void _subscribe();

    std::optional<QString> _uid;
    async::Subscription _feedSubscription;
};

} // namespace veltrana
