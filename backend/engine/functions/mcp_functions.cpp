/*
 * Adapts the authorization server to the registry's handler signature. The functions hand the
 * server the uid of the verified caller, together with the payload or grant id where there is one,
 * and wrap the result in a reply. Nothing is caught here, so what the server throws goes on to
 * FunctionRegistry::call(), which sorts it.
 */
#include "backend/engine/functions/mcp_functions.h"

#include "backend/engine/mcp/mcp_authorization.h"

namespace veltrana::backend {

namespace {

QCoro::Task<FunctionReply> describe(McpAuthorizationServer &server, const FunctionCaller &caller, const Map &payload)
{
    // The payload goes on as it came; no field is checked at this level.
    Map data = server.describe(caller.uid, payload);
    co_return FunctionReply{"Authorization described", Value(std::move(data))};
}

QCoro::Task<FunctionReply> approve(McpAuthorizationServer &server, const FunctionCaller &caller, const Map &payload)
{
    Map data = server.approve(caller.uid, payload);
    co_return FunctionReply{"Authorization approved", Value(std::move(data))};
}

QCoro::Task<FunctionReply> listGrants(McpAuthorizationServer &server, const FunctionCaller &caller, const Map &)
{
    Map data = server.listGrants(caller.uid);
    co_return FunctionReply{"Connected apps listed", Value(std::move(data))};
}

QCoro::Task<FunctionReply> revokeGrant(McpAuthorizationServer &server, const FunctionCaller &caller, const Map &payload)
{
    const Value *grantId = payload.find("grantId");
    if (!grantId || !grantId->isString() || grantId->asString().empty())
        throw functionError(ErrorCode::InvalidArgument, "\"grantId\" must be a non-empty text.", "invalid-argument");
    server.revokeGrant(caller.uid, grantId->asString());
    co_return FunctionReply{"Connected app revoked", std::nullopt};
}

} // namespace

void registerMcpFunctions(FunctionRegistry &registry, McpAuthorizationServer &server)
{
    // `function` arrives as a plain function pointer and is copied into the handler. The handler
    // refers to the server object itself, not to a local of this function, so it stays usable
    // after registration returns.
    const auto bind = [&server](auto function) {
        return [&server, function](const FunctionCaller &caller, const Map &payload) {
            return function(server, caller, payload);
        };
    };
    registry.add("describeMcpAuthorization", bind(describe));
    registry.add("approveMcpAuthorization", bind(approve));
    registry.add("listMcpGrants", bind(listGrants));
    registry.add("revokeMcpGrant", bind(revokeGrant));
}

} // namespace veltrana::backend
