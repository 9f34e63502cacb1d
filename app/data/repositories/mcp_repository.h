#pragma once

// Connected outside applications: the grants the user gave and the consent step of their
// authorisation, through the backend functions
//   "listMcpGrants"              {}
//   "revokeMcpGrant"             {grantId}
//   "describeMcpAuthorization"   {clientId, redirectUri, scope, codeChallengeMethod}
//   "approveMcpAuthorization"    {clientId, redirectUri, codeChallenge,
//                                 codeChallengeMethod: "S256", scope: the scopes joined by
//                                 single blanks, workspaceIds, state (or null)}
// Reply data must be a map.
//
// Failures:
//   listGrants            any failure (the call, the reply's shape, one grant that does not
//                         decode) is logged as "McpRepository.listGrants error" and raised
//                         as VeltranaException("Failed to load connected apps", details
//                         {"error"}, source "McpRepository")
//   approveAuthorization  a reply without a text "redirectTo" raises
//                         VeltranaException("Malformed approval response", details
//                         {"error": the reply data's text form}, source "McpRepository"),
//                         unlogged
//   otherwise             the failure reaches the caller unchanged (the consent page turns
//                         backend-function errors into its own messages)
// The address answered by an approval carries an authorisation code: it is never logged.
//
// Stateless. The Functions client must outlive the repository. Main thread only.

#include "app/data/models/mcp_grant.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace spdlog {
class logger;
}

namespace veltrana::backend {
class Functions;
}

namespace veltrana {

class McpRepository
{
public:
    McpRepository(backend::Functions &functions, std::shared_ptr<spdlog::logger> logger);

    // In reply order.
    QCoro::Task<QList<McpGrant>> listGrants();
    QCoro::Task<> revokeGrant(QString grantId);
    // `scope` is the text of the authorisation request, as received.
    QCoro::Task<McpAuthorizationRequest> describeAuthorization(QString clientId, QString redirectUri,
                                                               std::optional<QString> scope,
                                                               std::optional<QString> codeChallengeMethod);
    // The address to send the browser to, carrying the authorisation code.
    QCoro::Task<QString> approveAuthorization(QString clientId, QString redirectUri, QString codeChallenge,
                                              QList<QString> scopes, QList<QString> workspaceIds,
                                              std::optional<QString> state);

private:
    backend::Functions &_functions;
    std::shared_ptr<spdlog::logger> _logger;
};

} // namespace veltrana
