/*
 * Builds channels, direct messages and scheduled messages, and derives display titles, typing
 * freshness and shared assets from records. A channel gets a random id, while a direct message's
 * id is computed from its sorted members. Asset extraction goes through the JSON form of a
 * message: the backend helper works on that map, and each result is decoded back into a record.
 */
#include "app/data/models/conversation.h"

#include "backend/common/message_content.h"

#include <QUrl>

#include <algorithm>

namespace veltrana {

Conversation Conversation::channel(ChannelFields fields)
{
    Conversation c;
    c.id = newRecordId();
    c.workspaceId = std::move(fields.workspaceId);
    c.type = ConversationType::channel;
    c.name = std::move(fields.name);
    c.topic = std::move(fields.topic);
    c.isPrivate = fields.isPrivate;
    c.createdBy = std::move(fields.createdBy);
    c.memberIds = std::move(fields.memberIds);
    c.memberNames = std::move(fields.memberNames);
    c.createdAt = nowForRecord();
    return c;
}

QString Conversation::directMessageId(QList<QString> memberIds)
{
    // The list is a by-value copy, so sorting leaves the caller's order alone. Members "b" and "a"
    // give "dm_a_b", as do "a" and "b".
    std::sort(memberIds.begin(), memberIds.end());
    return QStringLiteral("dm_") + memberIds.join(QLatin1Char('_'));
}

Conversation Conversation::directMessage(DirectMessageFields fields)
{
    // The ids are copied out before memberNames is moved into the conversation below, and the same
    // sorted list serves both the document id and memberIds.
    QList<QString> ids;
    for (const auto &[uid, name] : fields.memberNames)
        ids.append(uid);
    std::sort(ids.begin(), ids.end());
    Conversation c;
    c.id = directMessageId(ids);
    c.workspaceId = std::move(fields.workspaceId);
    c.type = ConversationType::directMessage;
    c.isPrivate = false;
    c.createdBy = std::move(fields.createdBy);
    c.memberIds = std::move(ids);
    c.memberNames = std::move(fields.memberNames);
    c.createdAt = nowForRecord();
    return c;
}

QString Conversation::titleFor(const QString &viewerUid) const
{
    if (type == ConversationType::channel)
        return name ? *name : QStringLiteral("channel");
    QStringList others;
    // Names follow the order of memberNames, not the sorted ids. A viewer who is not in the map
    // sees every member's name.
    for (const auto &[uid, memberName] : memberNames) {
        if (uid != viewerUid)
            others << memberName;
    }
    if (!others.isEmpty())
        return others.join(QStringLiteral(", "));
    const QString *own = memberNames.find(viewerUid);
    return own ? *own : QStringLiteral("Direct message");
}

bool TypingMarker::isFresh(const QDateTime &now) const
{
    // msecsTo is negative when the marker lies ahead of now, which passes the test. An age of 5999
    // ms is fresh, 6000 is not, and a marker without a time never is.
    return updatedAt && updatedAt->msecsTo(now) < 6000;
}

ScheduledMessage ScheduledMessage::wrap(const Message &message, const QDateTime &scheduledAt)
{
    ScheduledMessage s;
    s.id = message.id;
    s.workspaceId = message.workspaceId;
    s.conversationId = message.conversationId;
    s.senderId = message.senderId;
    s.status = ScheduledMessageStatus::pending;
    s.scheduledAt = scheduledAt;
    s.createdAt = nowForRecord();
    s.message = message;
    // This must follow the copy above, which would otherwise overwrite it with the message's own
    // scheduledAt.
    s.message.scheduledAt = scheduledAt;
    return s;
}

QList<ConversationAsset> ConversationAsset::extractFromMessage(const Message &message)
{
    QList<ConversationAsset> out;
    for (const auto &[id, asset] : backend::messageAssets(records::toJsonMap(message)))
        out.append(records::fromJson<ConversationAsset>(asset));
    return out;
}

QString ConversationAsset::linkHost() const
{
    const QString address = url.startsWith(QStringLiteral("www.")) ? QStringLiteral("https://") + url : url;
    const QUrl parsed(address, QUrl::TolerantMode);
    return parsed.isValid() ? parsed.host() : QString();
}

MessageFile ConversationAsset::asMessageFile() const
{
    MessageFile file;
    file.url = url;
    file.name = name;
    file.contentType = contentType;
    file.sizeBytes = sizeBytes;
    // Both files and links give false here.
    file.isImage = type == ConversationAssetType::image;
    return file;
}

} // namespace veltrana
