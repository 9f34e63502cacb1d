/*
 * Derives an invitation's document id and checks its address, both through normalizeEmail(), so
 * spellings that differ only in case or surrounding blanks get the same id and the same verdict.
 */
#include "app/data/models/workspace_invite.h"

#include "backend/common/invite_address.h"

namespace veltrana {

QString WorkspaceInvite::buildId(const QString &workspaceId, const QString &email)
{
    return workspaceId + QLatin1Char('_') + normalizeEmail(email);
}

QString WorkspaceInvite::normalizeEmail(const QString &email)
{
    return email.trimmed().toLower();
}

std::optional<QString> WorkspaceInvite::addressProblem(const QString &email)
{
    if (const auto problem = backend::inviteAddressProblem(normalizeEmail(email).toStdString()))
        return QString::fromStdString(*problem);
    return std::nullopt;
}

} // namespace veltrana
