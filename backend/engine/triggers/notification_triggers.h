#pragma once

// The backend writes every in-app notification (users/{uid}/notifications/{id}) and
// delivers its push; clients only read them and mark them read.
//
// An event (a task assigned, commented, ...; a message, reply, reaction or mention) becomes
// a NotificationDraft with its candidate recipients; notify() leaves out the actor, anyone
// who is not a member of the workspace and anyone whose rules decline it
// (notification_policy.h), and writes one notification per remaining recipient with every
// key (optional ones null): id, recipientId, type, title, body, createdAt (the backend
// Clock, to the millisecond), readAt (null), workspaceId, conversationId, messageId,
// projectId, taskId, actorId, actorName. Up to kInlineNotificationRecipients recipients
// are written in the batch of the event itself; more go through a fan-out job of steps of
// at most kMaxJobStepWrites notifications.
//
// Task events (hooks on the task and comment documents of every batch):
//   taskAssigned   to each newly assigned member
//   taskMoved      the home board column changed: to the assignees and the creator
//   taskCompleted  completedAt became set: to the assignees and the creator
//   taskComment    a new comment: to the assignees and the creator not mentioned in it
//   taskMention    a new comment: to each member it mentions
//   taskDueSoon    a scheduled job kDueSoonMillis before the due date (replaced when
//                  the date changes; a completed, removed or re-dated task is left alone):
//                  to the assignees
// The actor is the signed-in writer, or for the backend's own writes the document's
// "updatedBy" / "authorId".
//
// Message events (a hook on workspaces/{ws}/conversations/{c}/messages/{m}), to the
// participants of the conversation (every workspace member in a public channel, else its
// memberIds); the drafts carry conversationId, messageId, directMessage and the text (for
// keywords), the body is the message's preview with mentions shown by name:
//   mention    a new message: to each participant in its content's "mentions" (anyone
//              else mentioned is ignored): "<actor> mentioned you[ in #<channel>]"
//   reply      a new message whose "repliedMessage" is by a participant (not mentioned):
//              to that author: "<actor> replied to your message[ in #<channel>]"
//   message    a new message: to every other participant: "<actor>[ in #<channel>]"
//   reaction   a member's entry in "reactions" added or changed: to the message's author
//              (a participant): "<actor> reacted <emoji> to your message[ in #<channel>]"
// System lines and deleted messages tell nobody. The actor is the signed-in writer (a
// member's reaction counts only for their own entry), or for the backend's own writes (a
// scheduled message sent) the message's "senderId" / the reaction's member.
//
// Push: every batch that creates notifications enqueues a push job, which sends each one
// to every device registration of its recipient (users/{uid}/messagingTokens/{token})
// through PushDelivery, unless the recipient's rules are off or quiet at that moment (by
// the backend Clock). The push message is {"notification": {title, body}, "data":
// {workspaceId, type ("message" or "project"), conversationId | projectId, taskId, title,
// body}} with only the keys that have values. Registrations whose "updatedAt" is older
// than kStaleDeviceTokenMillis are deleted instead (an installation re-registers on every
// start). A registration of a token that another user registered before takes it off that
// user, in the same batch: one device, one owner.

#include "backend/engine/accounts/clock.h"
#include "backend/engine/triggers/backend_triggers.h"
#include "backend/engine/triggers/notification_policy.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrana::backend {

inline constexpr const char *kNotificationFanOutJob = "notifications.fanOut";
inline constexpr const char *kNotificationPushJob = "notifications.push";
inline constexpr const char *kTaskDueSoonJob = "notifications.taskDueSoon";
inline constexpr std::size_t kInlineNotificationRecipients = 50;
inline constexpr std::int64_t kDueSoonMillis = 24ll * 60 * 60 * 1000;
inline constexpr std::int64_t kStaleDeviceTokenMillis = 60ll * 24 * 60 * 60 * 1000;

// What one event tells its recipients, and what their rules are asked about.
struct NotificationDraft
{
    notifications::Kind kind = notifications::Kind::message;
    std::string title;
    std::string body;
    std::string workspaceId;
    std::optional<std::string> conversationId;
    std::optional<std::string> messageId;
    std::optional<std::string> projectId;
    std::optional<std::string> taskId;
    std::optional<std::string> actorId;
    std::optional<std::string> actorName;
    bool directMessage = false; // for the recipients' rules
    std::string text;           // where their keywords are looked for

    Map toPayload() const;
    static NotificationDraft fromPayload(const Map &payload);
};

// Adds the draft's notifications for these recipients to the batch, or a fan-out job for
// many (see above). Duplicates among the recipients count once.
void notify(BatchEditor &batch, const Clock &clock, const NotificationDraft &draft,
            const std::vector<std::string> &recipients);

// "Someone" when the name is unknown.
std::string actorLabel(const std::optional<std::string> &actorName);

// The display name of a workspace member (members.<uid>.displayName), if any.
std::optional<std::string> memberName(const std::optional<Map> &workspace, const std::string &uid);

// The text with the mention markup "@[uid]" shown as "@" and the member's name.
std::string withMentionNames(const std::string &text, const std::optional<Map> &workspace);

void installNotificationTriggers(const TriggerServices &services);

} // namespace veltrana::backend
