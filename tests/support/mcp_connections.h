#pragma once

// Connecting an outside application to a user as the backend records it, without the App:
// the operator registers the client, the user's approval is recorded straight on the
// authorisation server (as the consent page's "approveMcpAuthorization" would), and the
// client redeems the code with its PKCE verifier, which creates the grant.

#include "tests/support/in_process_backend.h"

#include "backend/engine/mcp/mcp_authorization.h"

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <string>
#include <vector>

namespace veltrana::test {

// A PKCE pair (the verifier and its S256 challenge).
inline constexpr const char *kMcpVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
inline constexpr const char *kMcpChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
inline constexpr const char *kMcpRedirect = "http://127.0.0.1:53124/callback";

struct McpConnection
{
    std::string clientId;
    std::string grantId;
    std::string accessToken;
};

// Registers the application `appName` and connects it to `uid` for the scopes in the
// workspaces. One minute passes on the backend's clock first, so grants made one after
// the other list newest first in a fixed order.
inline McpConnection connectMcpApplication(InProcessBackend &backend, const std::string &uid,
                                           const std::string &appName, const std::vector<std::string> &scopes,
                                           const std::vector<std::string> &workspaceIds)
{
    backend.clock().advanceMillis(60'000);
    const backend::McpClientRegistration client =
        backend::registerMcpClient(backend.serverStore(), backend.clock(), appName, {"http://127.0.0.1/callback"});
    backend::Array ids;
    for (const std::string &id : workspaceIds)
        ids.emplace_back(id);
    std::string scope;
    for (const std::string &text : scopes)
        scope += (scope.empty() ? "" : " ") + text;
    const backend::Map approval = backend.mcpAuthorization().approve(
        uid, backend::Map{{"clientId", backend::Value(client.id)},
                          {"redirectUri", backend::Value(kMcpRedirect)},
                          {"codeChallenge", backend::Value(kMcpChallenge)},
                          {"codeChallengeMethod", backend::Value("S256")},
                          {"scope", backend::Value(scope)},
                          {"workspaceIds", backend::Value(std::move(ids))},
                          {"state", backend::Value()}});
    const QUrl redirectTo(QString::fromStdString(approval.find("redirectTo")->asString()));
    const std::string code = QUrlQuery(redirectTo).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).toStdString();
    const backend::Value tokens = backend.mcpAuthorization().token({{"grant_type", "authorization_code"},
                                                                    {"code", code},
                                                                    {"redirect_uri", kMcpRedirect},
                                                                    {"client_id", client.id},
                                                                    {"code_verifier", kMcpVerifier}});
    McpConnection connection{client.id, {}, tokens.asMap().find("access_token")->asString()};
    // Not through verifyAccessToken, which would count as a use of the grant.
    const backend::Map listing = backend.mcpAuthorization().listGrants(uid);
    for (const backend::Value &grant : listing.find("grants")->asArray())
        if (grant.asMap().find("clientId")->asString() == client.id)
            connection.grantId = grant.asMap().find("id")->asString();
    return connection;
}

} // namespace veltrana::test
