#pragma once

// The small message records that tasks share with messages: an attached file (of a message
// or a task) and a mentioned member (in a message or a task comment).

#include "app/core/records/record.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace veltrana {

struct MessageFile
{
    QString url{};
    QString name{};
    std::optional<QString> contentType{}; // the media type
    std::optional<std::int64_t> sizeBytes{};
    bool isImage = false;
    std::optional<double> width{};
    std::optional<double> height{};
    std::optional<QString> thumbnailUrl{};
    bool isAudio = false;

    bool operator==(const MessageFile &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<MessageFile>("MessageFile",
            records::field("url", &MessageFile::url),
            records::field("name", &MessageFile::name),
            records::field("contentType", &MessageFile::contentType),
            records::field("sizeBytes", &MessageFile::sizeBytes),
            records::field("isImage", &MessageFile::isImage).orDefault(false),
            records::field("width", &MessageFile::width),
            records::field("height", &MessageFile::height),
            records::field("thumbnailUrl", &MessageFile::thumbnailUrl),
            records::field("isAudio", &MessageFile::isAudio).orDefault(false));
        return s;
    }
};

struct MessageMention
{
    QString userId{};
    std::optional<QString> displayName{};

    bool operator==(const MessageMention &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<MessageMention>("MessageMention",
            records::field("userId", &MessageMention::userId),
            records::field("displayName", &MessageMention::displayName));
        return s;
    }
};

} // namespace veltrana
