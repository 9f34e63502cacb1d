#pragma once

// The functions of the connected-app flow (the consent page and the connected-apps
// screen), answered by the authorisation server (mcp/mcp_authorization.h) for the caller of
// the verified token:
//   "describeMcpAuthorization"  {clientId, redirectUri, scope, codeChallengeMethod}
//                               -> {clientId, clientName, redirectUri, scopes, workspaces}
//   "approveMcpAuthorization"   {clientId, redirectUri, codeChallenge, codeChallengeMethod,
//                                scope, workspaceIds, state} -> {redirectTo}
//   "listMcpGrants"             {} -> {grants}
//   "revokeMcpGrant"            {grantId}

#include "backend/engine/functions/function_registry.h"

namespace veltrana::backend {

class McpAuthorizationServer;

// `server` must outlive the registry.
void registerMcpFunctions(FunctionRegistry &registry, McpAuthorizationServer &server);

} // namespace veltrana::backend
