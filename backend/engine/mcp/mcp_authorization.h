#pragma once

// The OAuth 2.0 authorisation server through which outside assistant tools (clients of
// the MCP endpoint, mcp_endpoint.h) obtain access to a user's workspaces: the
// authorisation-code flow with PKCE (S256 only) for public clients, with rotating refresh
// tokens.
//
//   1. The operator registers a client (veltrana-admin register-mcp-client): a name and
//      the exact redirect URIs it may use. The client id is random.
//   2. The tool sends the browser to the authorisation endpoint, which hands it on to the
//      App's consent page; the page calls describe() and, when the user allows, approve(),
//      which answers the redirect address carrying a single-use code (valid ten minutes),
//      the request's state and "iss" (RFC 9207).
//   3. The tool redeems the code at the token endpoint (token()) with its PKCE verifier
//      and gets an access token (one hour) and a refresh token (thirty days), bound to a
//      new grant. Refreshing rotates the refresh token; presenting a spent one again
//      revokes the grant (RFC 9700 4.14), and so does presenting a redeemed code again.
//      One exception: a refresh token presented again within kRefreshReuseGraceMillis of
//      its rotation (two sessions sharing a token store, two tool calls refreshing at once)
//      answers the pair its rotation issued, while that pair is still live.
//   4. The user lists and revokes grants; a revoked grant's tokens stop working at once.
//
// Redirect URIs match exactly, character for character; a loopback one
// (http://127.0.0.1, http://[::1], http://localhost) matches with any port (RFC 8252 7.3).
// Scopes: "workspaces:read", "projects:read", "projects:write"; a request without scope
// asks for the two read scopes.
//
// State lives in server-only top-level collections of the document store (no access rule
// opens them, so clients never reach them; every store engine keeps them):
//   mcpClients/{clientId}          {id, name, redirectUris, createdAt}
//   mcpAuthorizationCodes/{hash}   a pending code: {clientId, redirectUri, codeChallenge,
//                                  scopes, workspaceIds, uid, expiresAt}
//   mcpGrants/{grantId}            {id, uid, clientId, clientName, scopes, workspaceIds,
//                                  createdAt, lastUsedAt}
//   mcpTokens/{hash}               {kind "access"|"refresh", grantId, uid, clientId,
//                                  scopes, expiresAt}
//   mcpSpentSecrets/{hash}         a redeemed code or rotated refresh token: {grantId,
//                                  expiresAt}, kept to recognise a replay; a rotated
//                                  refresh token's also {clientId, rotatedAt, successor}:
//                                  the pair it was exchanged for, sealed with a key
//                                  derived from the spent token itself (which is not
//                                  stored), so only its holder can open it
// Codes and tokens are stored only as hashes (BLAKE2b) and are never logged.
// Spending a code or a refresh token deletes it with an Exists precondition and creates
// its spent marker with a NotExists one, so two redemptions racing (even from two server
// processes on one database) cannot both succeed.
//
// Thread rules: the engine thread, like the store.

#include "backend/common/value.h"
#include "backend/common/write.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrana::backend {

class Clock;
class DocumentStore;

inline constexpr const char *kMcpScopeWorkspacesRead = "workspaces:read";
inline constexpr const char *kMcpScopeProjectsRead = "projects:read";
inline constexpr const char *kMcpScopeProjectsWrite = "projects:write";

// The scopes a client may ask for, in the order metadata lists them.
const std::vector<std::string> &mcpKnownScopes();
// The scopes a request that names none asks for (the read scopes).
const std::vector<std::string> &mcpDefaultScopes();

struct McpClientRegistration
{
    std::string id;
    std::string name;
    std::vector<std::string> redirectUris;
};

// Registers a client with the given display name and redirect URIs, written as the server
// (no access rules). Throws BackendError(invalid-argument) for an empty name, no URIs, or
// a URI that is not https, loopback http or a private-use scheme ("com.example.app:/cb"),
// or that carries a fragment.
McpClientRegistration registerMcpClient(DocumentStore &store, const Clock &clock, const std::string &name,
                                        const std::vector<std::string> &redirectUris);

// Whether `requested` may be used where `registered` is registered: the same text, or for a
// loopback http URI the same text but for the port.
bool mcpRedirectMatches(const std::string &registered, const std::string &requested);

// What a valid access token lets its bearer do.
struct McpAccess
{
    std::string grantId;
    std::string uid;
    std::string clientId;
    std::vector<std::string> scopes;
    std::vector<std::string> workspaceIds;

    bool hasScope(const std::string &scope) const;
    bool reaches(const std::string &workspaceId) const;
};

// A refusal of the token endpoint (RFC 6749 5.2): the HTTP status, the "error" code and a
// description.
struct OAuthError : std::runtime_error
{
    OAuthError(int status, std::string error, const std::string &description)
        : std::runtime_error(description), status(status), error(std::move(error))
    {
    }
    int status;
    std::string error;
};

class McpAuthorizationServer
{
public:
    static constexpr std::int64_t kCodeLifetimeMillis = 10 * 60 * 1000;
    static constexpr std::int64_t kAccessTokenLifetimeMillis = 60 * 60 * 1000;
    static constexpr std::int64_t kRefreshTokenLifetimeMillis = 30ll * 24 * 60 * 60 * 1000;
    // How long after a rotation the spent refresh token still answers the rotation's pair.
    static constexpr std::int64_t kRefreshReuseGraceMillis = 10 * 1000;

    // `store` is the store as the server writes it (no access rules); `issuer` the public
    // URL of the backend without a trailing slash. Both must outlive this.
    McpAuthorizationServer(DocumentStore &store, const Clock &clock, std::string issuer);

    // The server learns its public URL only once it listens.
    void setIssuer(std::string issuer);
    const std::string &issuer() const { return _issuer; }
    std::string authorizationEndpoint() const { return _issuer + "/oauth/authorize"; }
    std::string tokenEndpoint() const { return _issuer + "/oauth/token"; }
    // The MCP endpoint, the protected resource.
    std::string resource() const { return _issuer + "/mcp"; }
    std::string resourceMetadataUrl() const { return _issuer + "/.well-known/oauth-protected-resource/mcp"; }

    // The link that opens the App's consent page with the authorisation request's query
    // unchanged ("veltrana:///mcp/authorize?<query>").
    static std::string consentPageLink(const std::string &query);
    // Where the authorisation endpoint sends the browser for the request's query: the
    // consent page, or, for a "response_type" other than "code" (RFC 6749 4.1.2.1), the
    // client's redirect URI with "unsupported_response_type" ("invalid_request" when it is
    // missing), the request's state and "iss". Throws OAuthError (shown to the user, never
    // followed) for a malformed query or, with a wrong response type, an unknown client or
    // a redirect URI it did not register.
    std::string authorizationRedirect(const std::string &query) const;

    // RFC 8414 and RFC 9728 documents.
    Value authorizationServerMetadata() const;
    Value protectedResourceMetadata() const;

    // The backend functions of the consent page and of the connected-apps screen, for the
    // signed-in `uid`. Refusals are BackendError with details {"errorCode"}:
    //   invalid-argument   a missing or ill-typed key, an unknown scope, a code challenge
    //                      method other than S256, a malformed code challenge, no workspace
    //   not-found          an unknown client (or, revoking, a grant not the caller's)
    //   permission-denied  a redirect URI the client did not register, a workspace the
    //                      caller is no member of
    // describe: {clientId, redirectUri, scope, codeChallengeMethod} ->
    //           {clientId, clientName, redirectUri, scopes, workspaces: [{id, name, memberCount}]}
    Map describe(const std::string &uid, const Map &payload);
    // approve: {clientId, redirectUri, codeChallenge, codeChallengeMethod, scope,
    //           workspaceIds, state} -> {redirectTo}
    Map approve(const std::string &uid, const Map &payload);
    // {grants: [{id, clientId, clientName, scopes, workspaceIds, createdAt, lastUsedAt}]},
    // newest first, dates as ISO-8601 text.
    Map listGrants(const std::string &uid);
    void revokeGrant(const std::string &uid, const std::string &grantId);
    // Revokes every grant of the user (the account was disabled); how many there were.
    int revokeGrantsOf(const std::string &uid);

    // The token endpoint, given the form's fields; answers the JSON reply (RFC 6749 5.1) or
    // throws OAuthError.
    Value token(const std::map<std::string, std::string> &form);

    // The access an access token gives; nothing for an unknown, expired or revoked one.
    // Stamps the grant's lastUsedAt (at most once a minute).
    std::optional<McpAccess> verifyAccessToken(const std::string &token);

private:
    Value _redeemCode(const std::map<std::string, std::string> &form);
    Value _refresh(const std::map<std::string, std::string> &form);
    // The pair a refresh token rotated within the grace period was exchanged for, when the
    // presenter holds that token, is the client it was issued to, and the pair is live.
    std::optional<Value> _rotatedPair(const std::string &presented, const std::string &clientId);
    struct Rotation;
    // Writes that revoke the grant: the grant and every token of it.
    void _revokeGrant(const std::string &grantId);
    Value _issueTokens(std::vector<Write> &writes, const Map &grant, const std::vector<std::string> &scopes,
                       const Rotation *rotation = nullptr);

    DocumentStore &_store;
    const Clock &_clock;
    std::string _issuer;
};

} // namespace veltrana::backend
