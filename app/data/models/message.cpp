/*
 * Turns message content to and from its tagged JSON form and derives previews and reaction figures
 * from a message. Reading picks the kind by its tag, and writing puts that tag back beside the
 * kind's own fields. Previews are computed from the written JSON, so a change to toJson also
 * affects them.
 */
#include "app/data/models/message.h"

#include "backend/common/message_content.h"

namespace veltrana {

namespace {

constexpr std::string_view kContentTypeKey = "contentType";

} // namespace

MessageContent MessageContent::fromJson(const records::JsonMap &json)
{
    return records::readTaggedUnion<MessageContent>(json, kContentTypeKey, "MessageContent");
}

std::string_view MessageContent::contentType() const
{
    return visit([](const auto &member) { return std::decay_t<decltype(member)>::unionTag; });
}

backend::Value MessageContent::toJson() const
{
    records::JsonMap out;
    out.set(std::string(kContentTypeKey), std::string(contentType()));
    // The qualified name matters: a plain toJson() would call this method again without end.
    const backend::Value fields = TaggedUnion::toJson();
    for (const auto &[key, value] : fields.asMap())
        out.set(key, value);
    return out;
}

std::optional<QString> MessageContent::preview() const
{
    const auto preview = backend::messageContentPreview(toJson().asMap());
    return preview ? std::optional<QString>(QString::fromStdString(*preview)) : std::nullopt;
}

MessageContent MessageContentConverter::fromJson(const records::JsonMap *json) const
{
    if (!json)
        throw records::TypeError::cast("Null", "Map<String, dynamic>");
    return MessageContent::fromJson(*json);
}

// Reactions map each uid to one emoji, so counting entries counts members: a 👍, b 🎉, c 👍 gives 👍
// 2, 🎉 1.
records::OrderedMap<QString, int> Message::reactionCounts() const
{
    records::OrderedMap<QString, int> counts;
    for (const auto &[uid, emoji] : reactions) {
        const int *count = counts.find(emoji);
        counts.set(emoji, count ? *count + 1 : 1);
    }
    return counts;
}

std::optional<QString> Message::reactionOf(const QString &uid) const
{
    const QString *emoji = reactions.find(uid);
    return emoji ? std::optional<QString>(*emoji) : std::nullopt;
}

std::optional<QString> Message::preview() const
{
    // Checked first so that a deleted message never shows its content.
    if (deletedAt)
        return QString::fromUtf8(kDeletedMessagePreview);
    return content.preview();
}

} // namespace veltrana
