#pragma once

// Conversations ("workspaces/{ws}/conversations/{id}": channels and direct messages) and
// the side records that live beside them: the user's read cursor, typing markers,
// scheduled messages and the index of files and links shared in a conversation. Records
// follow the workspace-data conventions (document_conventions.h).

#include "app/core/records/record.h"
#include "app/data/document_conventions.h"
#include "app/data/models/message.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace veltrana {

VELTRANA_ENUM(ConversationType, channel, directMessage)
VELTRANA_ENUM(ScheduledMessageStatus, pending, sent, cancelled, failed)
VELTRANA_ENUM(ConversationAssetType, file, image, link)

struct ChannelBookmark
{
    QString id{};
    QString title{};
    QString url{};
    std::optional<QString> emoji{};

    bool operator==(const ChannelBookmark &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<ChannelBookmark>("ChannelBookmark",
            records::field("id", &ChannelBookmark::id),
            records::field("title", &ChannelBookmark::title),
            records::field("url", &ChannelBookmark::url),
            records::field("emoji", &ChannelBookmark::emoji));
        return s;
    }
};

struct Conversation
{
    QString id{};
    QString workspaceId{};
    ConversationType type = ConversationType::channel;
    std::optional<QString> name{};
    std::optional<QString> topic{};
    std::optional<QString> description{};
    bool isPrivate = false;
    QString createdBy{};
    QList<QString> memberIds{};
    records::OrderedMap<QString, QString> memberNames{};
    QList<QString> pinnedMessageIds{};
    QList<ChannelBookmark> bookmarks{};
    std::optional<QString> lastMessagePreview{};
    std::optional<QString> lastMessageSenderName{};
    std::optional<QString> lastMessageSenderId{};
    std::optional<QDateTime> lastMessageAt{};
    QDateTime createdAt{};
    std::optional<QDateTime> updatedAt{};

    struct ChannelFields
    {
        QString createdBy{};
        bool isPrivate = false;
        QList<QString> memberIds{};
        records::OrderedMap<QString, QString> memberNames{};
        std::optional<QString> name{};
        std::optional<QString> topic{};
        QString workspaceId{};
    };
    // A new channel with a fresh random id, created now.
    static Conversation channel(ChannelFields fields);

    struct DirectMessageFields
    {
        QString createdBy{};
        records::OrderedMap<QString, QString> memberNames{};
        QString workspaceId{};
    };
    // A new direct message of the members named in memberNames: its member ids are their
    // ids sorted, its id "dm_" and those ids joined by "_", so the same members always
    // reach the same document.
    static Conversation directMessage(DirectMessageFields fields);
    // "dm_" followed by the sorted ids joined by "_".
    static QString directMessageId(QList<QString> memberIds);

    // A channel's name ("channel" without one); a direct message's other members' names
    // joined by ", " (the viewer's own name, or "Direct message", when alone).
    QString titleFor(const QString &viewerUid) const;
    bool isPinned(const QString &messageId) const { return pinnedMessageIds.contains(messageId); }

    bool operator==(const Conversation &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<Conversation>("Conversation",
            records::field("id", &Conversation::id),
            records::field("workspaceId", &Conversation::workspaceId),
            records::field("type", &Conversation::type),
            records::field("name", &Conversation::name),
            records::field("topic", &Conversation::topic),
            records::field("description", &Conversation::description),
            records::field("isPrivate", &Conversation::isPrivate).orDefault(false),
            records::field("createdBy", &Conversation::createdBy),
            records::field("memberIds", &Conversation::memberIds),
            records::field("memberNames", &Conversation::memberNames),
            records::field("pinnedMessageIds", &Conversation::pinnedMessageIds),
            records::field("bookmarks", &Conversation::bookmarks),
            records::field("lastMessagePreview", &Conversation::lastMessagePreview),
            records::field("lastMessageSenderName", &Conversation::lastMessageSenderName),
            records::field("lastMessageSenderId", &Conversation::lastMessageSenderId),
            records::field("lastMessageAt", &Conversation::lastMessageAt).via(timestampDateOptional),
            records::field("createdAt", &Conversation::createdAt).via(timestampDate),
            records::field("updatedAt", &Conversation::updatedAt).via(timestampDateOptional));
        return s;
    }
};

// "users/{uid}/conversationReads/{conversationId}".
struct ConversationReadCursor
{
    QString id{};
    QDateTime lastReadAt{};
    std::optional<QString> lastReadMessageId{};

    bool operator==(const ConversationReadCursor &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<ConversationReadCursor>("ConversationReadCursor",
            records::field("id", &ConversationReadCursor::id),
            records::field("lastReadAt", &ConversationReadCursor::lastReadAt).via(timestampDate),
            records::field("lastReadMessageId", &ConversationReadCursor::lastReadMessageId));
        return s;
    }
};

// ".../typing/{uid}": no "id" field, the document id is `uid`.
struct TypingMarker
{
    QString uid{};
    QString name{};
    std::optional<QDateTime> updatedAt{};

    // Touched less than 6 s before now (a time ahead of now counts as fresh).
    bool isFresh(const QDateTime &now) const;

    bool operator==(const TypingMarker &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<TypingMarker>("TypingMarker",
            records::field("uid", &TypingMarker::uid),
            records::field("name", &TypingMarker::name).orDefault(QString()),
            records::field("updatedAt", &TypingMarker::updatedAt).via(timestampDateOptional));
        return s;
    }
};

// ".../scheduledMessages/{id}": a message to be sent later by the backend, under the id of
// the message it carries.
struct ScheduledMessage
{
    QString id{};
    QString workspaceId{};
    QString conversationId{};
    QString senderId{};
    ScheduledMessageStatus status = ScheduledMessageStatus::pending;
    QDateTime scheduledAt{};
    QDateTime createdAt{};
    std::optional<QDateTime> sentAt{};
    std::optional<QString> sentMessageId{};
    std::optional<QString> error{};
    Message message{};

    // A pending schedule of the message at the given time; the carried copy has its
    // scheduledAt set to that time.
    static ScheduledMessage wrap(const Message &message, const QDateTime &scheduledAt);
    // The carried message's preview (kDeletedMessagePreview when it is deleted).
    std::optional<QString> preview() const { return message.preview(); }

    bool operator==(const ScheduledMessage &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<ScheduledMessage>("ScheduledMessage",
            records::field("id", &ScheduledMessage::id),
            records::field("workspaceId", &ScheduledMessage::workspaceId),
            records::field("conversationId", &ScheduledMessage::conversationId),
            records::field("senderId", &ScheduledMessage::senderId),
            records::field("status", &ScheduledMessage::status)
                .orDefault(ScheduledMessageStatus::pending)
                .orFallback(ScheduledMessageStatus::failed),
            records::field("scheduledAt", &ScheduledMessage::scheduledAt).via(timestampDate),
            records::field("createdAt", &ScheduledMessage::createdAt).via(timestampDate),
            records::field("sentAt", &ScheduledMessage::sentAt).via(timestampDateOptional),
            records::field("sentMessageId", &ScheduledMessage::sentMessageId),
            records::field("error", &ScheduledMessage::error),
            records::field("message", &ScheduledMessage::message));
        return s;
    }
};

// ".../assets/{id}": one file or link shared in a message, for the files-and-links view.
// Its id is the message id with "_f" and the file's index, or "_l" and the link's.
struct ConversationAsset
{
    QString id{};
    QString workspaceId{};
    QString conversationId{};
    QString messageId{};
    ConversationAssetType type = ConversationAssetType::file;
    QString url{};
    QString name{};
    std::optional<QString> contentType{};
    std::optional<std::int64_t> sizeBytes{};
    QString addedBy{};
    std::optional<QString> addedByName{};
    QDateTime createdAt{};

    // The files and links a message shares: its files in order, then the links of its
    // text or caption (Markdown links first, then bare addresses; each address once; none
    // inside fenced blocks). A deleted message shares nothing.
    static QList<ConversationAsset> extractFromMessage(const Message &message);
    // The host of the link ("www." addresses read as https), or "" when there is none.
    QString linkHost() const;
    // The indexed file as a message attachment.
    MessageFile asMessageFile() const;

    bool operator==(const ConversationAsset &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<ConversationAsset>("ConversationAsset",
            records::field("id", &ConversationAsset::id),
            records::field("workspaceId", &ConversationAsset::workspaceId),
            records::field("conversationId", &ConversationAsset::conversationId),
            records::field("messageId", &ConversationAsset::messageId),
            records::field("type", &ConversationAsset::type).orFallback(ConversationAssetType::file),
            records::field("url", &ConversationAsset::url),
            records::field("name", &ConversationAsset::name),
            records::field("contentType", &ConversationAsset::contentType),
            records::field("sizeBytes", &ConversationAsset::sizeBytes),
            records::field("addedBy", &ConversationAsset::addedBy),
            records::field("addedByName", &ConversationAsset::addedByName),
            records::field("createdAt", &ConversationAsset::createdAt).via(timestampDate));
        return s;
    }
};

} // namespace veltrana
