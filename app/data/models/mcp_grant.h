#pragma once

// Connected outside applications (assistant tools speaking the Model Context Protocol):
// the access grants the backend keeps, and its description of a pending authorisation
// request, as the grant functions answer them.
//
// Scopes are texts: "workspaces:read", "projects:read" and "projects:write".

#include "app/core/records/record.h"
#include "app/data/models/reply_lists.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace veltrana {

struct McpScopes
{
    static constexpr const char *projectsWrite = "projects:write";
    // Whether the scope lets the application change data.
    static bool isWrite(const QString &scope) { return scope == QLatin1String(projectsWrite); }
};

// ISO-8601 text, parsed strictly: a missing value, another type or text that does not
// parse fails the read. Written as ISO-8601 text in UTC with milliseconds.
struct StrictIsoDateConverter
{
    QDateTime fromJson(const backend::Value &value) const;
    backend::Value toJson(const QDateTime &value) const;
};

// As StrictIsoDateConverter, but missing or null is none.
struct StrictIsoDateOptionalConverter
{
    std::optional<QDateTime> fromJson(const backend::Value &value) const;
    backend::Value toJson(const std::optional<QDateTime> &value) const;
};

// One grant. id, clientId, clientName and createdAt are required.
struct McpGrant
{
    QString id{};
    QString clientId{};
    QString clientName{};
    QList<QString> scopes{};       // empty when missing
    QList<QString> workspaceIds{}; // empty when missing: the workspaces it may reach
    QDateTime createdAt{};
    std::optional<QDateTime> lastUsedAt{};

    // Whether the grant includes "projects:write".
    bool canWrite() const;

    bool operator==(const McpGrant &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<McpGrant>("McpGrant",
            records::field("id", &McpGrant::id),
            records::field("clientId", &McpGrant::clientId),
            records::field("clientName", &McpGrant::clientName),
            records::field("scopes", &McpGrant::scopes),
            records::field("workspaceIds", &McpGrant::workspaceIds),
            records::field("createdAt", &McpGrant::createdAt).via(StrictIsoDateConverter{}),
            records::field("lastUsedAt", &McpGrant::lastUsedAt).via(StrictIsoDateOptionalConverter{}));
        return s;
    }
};

// A workspace the user may grant: id required, name "Untitled workspace" and memberCount
// 0 when missing (any number, truncated).
struct McpAuthorizationWorkspace
{
    QString id{};
    QString name{};
    qint64 memberCount = 0;

    bool operator==(const McpAuthorizationWorkspace &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<McpAuthorizationWorkspace>("McpAuthorizationWorkspace",
            records::field("id", &McpAuthorizationWorkspace::id),
            records::field("name", &McpAuthorizationWorkspace::name).orDefault(QStringLiteral("Untitled workspace")),
            records::field("memberCount", &McpAuthorizationWorkspace::memberCount).orDefault(qint64(0)));
        return s;
    }
};

// The backend's description of an authorisation request. clientId, clientName and
// redirectUri are required.
struct McpAuthorizationRequest
{
    QString clientId{};
    QString clientName{};
    QString redirectUri{};
    QList<QString> scopes{};
    QList<McpAuthorizationWorkspace> workspaces{};

    bool operator==(const McpAuthorizationRequest &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<McpAuthorizationRequest>("McpAuthorizationRequest",
            records::field("clientId", &McpAuthorizationRequest::clientId),
            records::field("clientName", &McpAuthorizationRequest::clientName),
            records::field("redirectUri", &McpAuthorizationRequest::redirectUri),
            records::field("scopes", &McpAuthorizationRequest::scopes).via(TextEntriesConverter{}),
            records::field("workspaces", &McpAuthorizationRequest::workspaces).via(MapEntriesConverter<McpAuthorizationWorkspace>{}));
        return s;
    }
};

} // namespace veltrana
