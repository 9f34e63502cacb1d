#pragma once

// A message of a conversation ("workspaces/{ws}/conversations/{c}/messages/{id}") and what
// it carries: one of four kinds of content (text, files with a caption, a system line, a
// reference to a task), the users and tasks it mentions, the message it replies to and one
// reaction per member.
//
// The text keeps the composer's mention markup ("@[uid]", "#[projectId:taskId]") unchanged;
// the mentioned users and tasks are listed beside it. Records follow the workspace-data
// conventions (document_conventions.h): every key is written, null included.

#include "app/core/records/tagged_union.h"
#include "app/data/document_conventions.h"
#include "app/data/models/message_file.h"
#include "app/data/models/shared_record.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <string_view>

namespace veltrana {

// The preview of a deleted message, wherever one is shown (summary, reply, schedule list).
inline constexpr const char *kDeletedMessagePreview = "This message was deleted";

struct TaskMention
{
    QString taskId{};
    QString projectId{};
    std::optional<QString> title{};

    bool operator==(const TaskMention &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<TaskMention>("TaskMention",
            records::field("taskId", &TaskMention::taskId),
            records::field("projectId", &TaskMention::projectId),
            records::field("title", &TaskMention::title));
        return s;
    }
};

// The quoted message of a reply: a snapshot taken when replying.
struct RepliedMessage
{
    QString messageId{};
    QString senderId{};
    std::optional<QString> senderName{};
    QString preview{};

    bool operator==(const RepliedMessage &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<RepliedMessage>("RepliedMessage",
            records::field("messageId", &RepliedMessage::messageId),
            records::field("senderId", &RepliedMessage::senderId),
            records::field("senderName", &RepliedMessage::senderName),
            records::field("preview", &RepliedMessage::preview));
        return s;
    }
};

// ---- the four kinds of content; "contentType" tells them apart ------------------------

struct TextMessageContent
{
    static constexpr std::string_view unionTag = "text";

    QString text{};
    QList<MessageMention> mentions{};
    QList<TaskMention> taskMentions{};

    bool operator==(const TextMessageContent &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<TextMessageContent>("MessageContent.text",
            records::field("text", &TextMessageContent::text),
            records::field("mentions", &TextMessageContent::mentions),
            records::field("taskMentions", &TextMessageContent::taskMentions));
        return s;
    }
};

struct FilesMessageContent
{
    static constexpr std::string_view unionTag = "files";

    QList<MessageFile> files{};
    std::optional<QString> caption{};
    QList<MessageMention> mentions{};
    QList<TaskMention> taskMentions{};

    bool operator==(const FilesMessageContent &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<FilesMessageContent>("MessageContent.files",
            records::field("files", &FilesMessageContent::files),
            records::field("caption", &FilesMessageContent::caption),
            records::field("mentions", &FilesMessageContent::mentions),
            records::field("taskMentions", &FilesMessageContent::taskMentions));
        return s;
    }
};

struct SystemMessageContent
{
    static constexpr std::string_view unionTag = "system";

    QString text{};

    bool operator==(const SystemMessageContent &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<SystemMessageContent>("MessageContent.system",
            records::field("text", &SystemMessageContent::text));
        return s;
    }
};

struct TaskRefMessageContent
{
    static constexpr std::string_view unionTag = "taskRef";

    QString taskId{};
    QString projectId{};
    std::optional<QString> projectName{};
    QString title{};
    bool isComplete = false;
    std::optional<QString> comment{};

    bool operator==(const TaskRefMessageContent &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<TaskRefMessageContent>("MessageContent.taskRef",
            records::field("taskId", &TaskRefMessageContent::taskId),
            records::field("projectId", &TaskRefMessageContent::projectId),
            records::field("projectName", &TaskRefMessageContent::projectName),
            records::field("title", &TaskRefMessageContent::title),
            records::field("isComplete", &TaskRefMessageContent::isComplete).orDefault(false),
            records::field("comment", &TaskRefMessageContent::comment));
        return s;
    }
};

class MessageContent
    : public records::TaggedUnion<TextMessageContent, FilesMessageContent, SystemMessageContent, TaskRefMessageContent>
{
public:
    using TaggedUnion::TaggedUnion;

    // Chooses the kind by "contentType"; any other value (none included) raises a
    // DecodeError: Invalid union type "<value>"!
    static MessageContent fromJson(const records::JsonMap &json);
    // The kind's fields and its "contentType".
    backend::Value toJson() const;
    // The kind's tag ("text", "files", "system", "taskRef").
    std::string_view contentType() const;

    // The one-line preview: the text (markup included); for files the caption when it is
    // not empty, else "📷 Image" / "📎 <name>" for one file and "📎 <n> files" otherwise;
    // a system line's text; a task reference as "☑ <title>" when complete, "📋 <title>"
    // when not.
    std::optional<QString> preview() const;
};

// Reads and writes the required "content" map of a message.
struct MessageContentConverter
{
    MessageContent fromJson(const records::JsonMap *json) const;
    backend::Value toJson(const MessageContent &content) const { return content.toJson(); }
};

struct Message
{
    QString id{};
    QString conversationId{};
    QString workspaceId{};
    QString senderId{};
    std::optional<QString> senderName{};
    std::optional<QString> senderPhotoUrl{};
    MessageContent content{};
    std::optional<RepliedMessage> repliedMessage{};
    records::OrderedMap<QString, QString> reactions{};
    QList<QString> audienceIds{};
    QDateTime createdAt{};
    std::optional<QDateTime> editedAt{};
    std::optional<QDateTime> deletedAt{};
    std::optional<QString> deletedBy{};
    std::optional<QDateTime> scheduledAt{};
    bool isAiBot = false;

    // Emoji to the number of members who reacted with it, in order of first appearance.
    records::OrderedMap<QString, int> reactionCounts() const;
    // The member's emoji, if any.
    std::optional<QString> reactionOf(const QString &uid) const;
    // kDeletedMessagePreview when deleted, else the content's preview.
    std::optional<QString> preview() const;

    bool operator==(const Message &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<Message>("Message",
            records::field("id", &Message::id),
            records::field("conversationId", &Message::conversationId),
            records::field("workspaceId", &Message::workspaceId),
            records::field("senderId", &Message::senderId),
            records::field("senderName", &Message::senderName),
            records::field("senderPhotoUrl", &Message::senderPhotoUrl),
            records::field("content", &Message::content).via(MessageContentConverter{}),
            records::field("repliedMessage", &Message::repliedMessage),
            records::field("reactions", &Message::reactions),
            records::field("audienceIds", &Message::audienceIds),
            records::field("createdAt", &Message::createdAt).via(timestampDate),
            records::field("editedAt", &Message::editedAt).via(timestampDateOptional),
            records::field("deletedAt", &Message::deletedAt).via(timestampDateOptional),
            records::field("deletedBy", &Message::deletedBy),
            records::field("scheduledAt", &Message::scheduledAt).via(timestampDateOptional),
            records::field("isAiBot", &Message::isAiBot).orDefault(false));
        return s;
    }
};

// A message as the lists that show a conversation share it (SharedRecord).
using SharedMessage = SharedRecord<Message>;

} // namespace veltrana
