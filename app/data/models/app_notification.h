#pragma once

// A user's in-app notification, users/{uid}/notifications/{id}: written by the backend
// (every key present, optional ones as null); the App only reads it and marks it read.
// "id" and "recipientId" are required text; a type name the App does not know reads as
// unknown; a missing title or body reads as empty.

#include "app/core/records/record.h"
#include "app/data/document_conventions.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace veltrana {

VELTRANA_ENUM(NotificationType, mention, reply, reaction, message, taskAssigned, taskComment, taskMention,
              taskDueSoon, taskMoved, taskCompleted, unknown)

struct AppNotification
{
    QString id{};
    QString recipientId{};
    NotificationType type = NotificationType::unknown;
    QString title{};
    QString body{};
    QDateTime createdAt{};
    std::optional<QDateTime> readAt{}; // unread while null
    std::optional<QString> workspaceId{};
    std::optional<QString> conversationId{};
    std::optional<QString> messageId{};
    std::optional<QString> projectId{};
    std::optional<QString> taskId{};
    std::optional<QString> actorId{};
    std::optional<QString> actorName{};

    bool isUnread() const { return !readAt.has_value(); }

    bool operator==(const AppNotification &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<AppNotification>("AppNotification",
            records::field("id", &AppNotification::id),
            records::field("recipientId", &AppNotification::recipientId),
            records::field("type", &AppNotification::type)
                .orDefault(NotificationType::unknown)
                .orFallback(NotificationType::unknown),
            records::field("title", &AppNotification::title).orDefault(QString()),
            records::field("body", &AppNotification::body).orDefault(QString()),
            records::field("createdAt", &AppNotification::createdAt).via(timestampDate),
            records::field("readAt", &AppNotification::readAt).via(timestampDateOptional),
            records::field("workspaceId", &AppNotification::workspaceId),
            records::field("conversationId", &AppNotification::conversationId),
            records::field("messageId", &AppNotification::messageId),
            records::field("projectId", &AppNotification::projectId),
            records::field("taskId", &AppNotification::taskId),
            records::field("actorId", &AppNotification::actorId),
            records::field("actorName", &AppNotification::actorName));
        return s;
    }
};

} // namespace veltrana
