#pragma once

// An invitation to join a workspace, addressed to an e-mail address and stored as
// workspaceInvites/{workspace id}_{address}, the address trimmed and lower-cased (so a
// second invitation to the same address replaces the first). "email" holds the address
// in that form: a user's invitations are found by it. Written whole, every key included.

#include "app/core/records/record.h"
#include "app/data/document_conventions.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace veltrana {

struct WorkspaceInvite
{
    QString id{};
    QString workspaceId{};
    QString workspaceName{};
    QString email{};
    QString invitedByUid{};
    std::optional<QString> invitedByName{};
    QDateTime createdAt{};

    // workspaceId + "_" + normalizeEmail(email).
    static QString buildId(const QString &workspaceId, const QString &email);
    // The address trimmed and lower-cased.
    static QString normalizeEmail(const QString &email);
    // Why the address cannot be invited (it holds "/", "\" or a control character, or is
    // empty once normalised), or nothing. Checked before an invitation is written.
    static std::optional<QString> addressProblem(const QString &email);

    bool operator==(const WorkspaceInvite &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<WorkspaceInvite>("WorkspaceInvite",
            records::field("id", &WorkspaceInvite::id),
            records::field("workspaceId", &WorkspaceInvite::workspaceId),
            records::field("workspaceName", &WorkspaceInvite::workspaceName),
            records::field("email", &WorkspaceInvite::email),
            records::field("invitedByUid", &WorkspaceInvite::invitedByUid),
            records::field("invitedByName", &WorkspaceInvite::invitedByName),
            records::field("createdAt", &WorkspaceInvite::createdAt).via(timestampDate));
        return s;
    }
};

} // namespace veltrana
