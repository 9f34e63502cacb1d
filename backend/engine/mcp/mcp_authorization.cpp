/*
 * Implements the OAuth authorization-code flow for MCP clients on top of the document store. A
 * registered client's request is described to a user, whose approval stores a short-lived code;
 * the token endpoint trades that code and its PKCE verifier for a grant with an access and a
 * refresh token, and a refresh replaces the pair. Codes and tokens are looked up by their hash, so
 * the plain secrets are not kept in the store. The grant document ties it together: tokens name it
 * by id and count only while it exists. Store calls run as the system caller, so user and client
 * checks must happen here.
 */
#include "backend/engine/mcp/mcp_authorization.h"

#include "backend/common/document.h"
#include "backend/common/errors.h"
#include "backend/common/json_codec.h"
#include "backend/common/query.h"
#include "backend/common/url_query.h"
#include "backend/engine/accounts/clock.h"
#include "backend/engine/accounts/crypto_util.h"
#include "backend/engine/document_store.h"
#include "backend/engine/rules/rule_areas.h"
#include "backend/engine/rules/rule_reader.h"
#include "lib/support/percent_encoding.h"

#include <QDateTime>
#include <QString>

#include <sodium.h>

#include <algorithm>
#include <array>

namespace veltrana::backend {

namespace {

// Clients and grants are stored under random ids, codes and tokens under the hash of the secret. A
// document in the spent collection reuses the hash of the code or refresh token it replaces, so a
// secret presented again can be traced to its grant.
constexpr const char *kClients = "mcpClients";
constexpr const char *kCodes = "mcpAuthorizationCodes";
constexpr const char *kGrants = "mcpGrants";
constexpr const char *kTokens = "mcpTokens";
constexpr const char *kSpent = "mcpSpentSecrets";
// verifyAccessToken rewrites a grant's last use only when the stored time is at least this old,
// which spares a store write on most calls of a busy client.
constexpr std::int64_t kLastUseResolutionMillis = 60 * 1000;
constexpr std::size_t kMaxRedirectUriBytes = 2048;
constexpr std::size_t kMaxStateBytes = 1024;
// Compared with the list as sent, before approve drops duplicates from it.
constexpr std::size_t kMaxWorkspaces = 100;
// Upper bound on the deletes in one commit of _revokeGrant, which loops until no token is left.
constexpr std::size_t kMaxRevokeBatch = 400;

// Being noreturn matters to the callers: they dereference a pointer or optional right after the
// check that calls this.
[[noreturn]] void refuse(ErrorCode code, const std::string &message)
{
    refuseCall(code, message);
}

// An id that cannot be a path segment makes this throw BackendError. Callers that pass an id
// straight from a request catch it and answer in their own terms; hashes and generated ids need no
// such care.
DocumentPath pathIn(const char *collection, const std::string &id)
{
    return DocumentPath::fromSegments({collection, id});
}

// Null covers both a missing key and a value of another type. The pointer leads into the map, so
// it must not outlive the map or a change to it.
const std::string *textIn(const Map &map, std::string_view key)
{
    const Value *value = map.find(key);
    return value && value->isString() ? &value->asString() : nullptr;
}

std::string requiredAuthorizationText(const Map &payload, std::string_view key)
{
    const std::string *text = textIn(payload, key);
    if (!text || text->empty())
        refuse(ErrorCode::InvalidArgument, "\"" + std::string(key) + "\" must be a non-empty text.");
    return *text;
}

// Lenient on purpose of reading stored data: a missing or non-array value gives an empty list, and
// elements that are not texts are dropped without an error.
std::vector<std::string> textList(const Map &map, std::string_view key)
{
    std::vector<std::string> out;
    if (const Value *value = map.find(key); value && value->isArray())
        for (const auto &element : value->asArray())
            if (element.isString())
                out.push_back(element.asString());
    return out;
}

Array toArray(const std::vector<std::string> &texts)
{
    Array out;
    for (const auto &text : texts)
        out.emplace_back(text);
    return out;
}

// A missing or mistyped time reads as 0, the start of 1970. For an expiry this fails closed: 0 <=
// now holds, so a document without one counts as expired.
std::int64_t millisIn(const Map &map, std::string_view key)
{
    const Value *value = map.find(key);
    return value && value->isTimestamp() ? value->asTimestamp().toMillis() : 0;
}

// A grant that has not been used yet holds no timestamp, and its time then comes out as a default
// Value instead of a date.
Value isoDate(const Value *value)
{
    if (!value || !value->isTimestamp())
        return Value();
    return Value(QDateTime::fromMSecsSinceEpoch(value->asTimestamp().toMillis(), Qt::UTC)
                     .toString(Qt::ISODateWithMs)
                     .toStdString());
}

// Separates with one blank, the form in which OAuth carries scopes and which parseScopes reads
// back.
std::string joined(const std::vector<std::string> &texts)
{
    std::string out;
    for (const auto &text : texts)
        out += (out.empty() ? "" : " ") + text;
    return out;
}

// "http://<host>[:port]<rest>" with a loopback host: the host and the rest; nothing
// otherwise (and for anything with user information or a malformed port).
std::optional<std::pair<std::string, std::string>> loopbackParts(std::string_view uri)
{
    constexpr std::string_view scheme = "http://";
    if (uri.substr(0, scheme.size()) != scheme)
        return std::nullopt;
    uri.remove_prefix(scheme.size());
    const auto end = uri.find_first_of("/?#");
    const std::string_view authority = uri.substr(0, end);
    const std::string_view rest = end == std::string_view::npos ? std::string_view() : uri.substr(end);
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    // An IPv6 address contains colons itself, so its port is looked for only behind the closing
    // bracket: "[::1]:8080" gives the host "[::1]" and the port ":8080". The port is cut out
    // first, because shortening the host discards that part.
    if (host.substr(0, 1) == "[") {
        const auto close = host.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        port = host.substr(colon);
        host = host.substr(0, colon);
    }
    if (!port.empty()) {
        // The port still carries its colon, so 2 to 6 characters mean one to five digits. A bare
        // ":" fails on length, and text behind a bracket that is no port, as in "[::1]x1", fails
        // on the first character.
        if (port.size() < 2 || port.size() > 6 || port[0] != ':'
            || !std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
    }
    if (host != "127.0.0.1" && host != "[::1]" && host != "localhost")
        return std::nullopt;
    // The port is left out of the result, which is what lets mcpRedirectMatches ignore it.
    return std::make_pair(std::string(host), std::string(rest));
}

// Admits three forms: https with a host, http on a loopback host, and a private-use scheme
// containing a dot. It runs at registration; later requests are only compared with what was
// registered.
bool acceptableRedirectUri(const std::string &uri)
{
    // Response parameters are appended to the end of the URI. Behind a "#" they would become part
    // of the fragment and would not reach the client as a query.
    if (uri.empty() || uri.size() > kMaxRedirectUriBytes || uri.find('#') != std::string::npos)
        return false;
    // Refuses blanks and control characters. The cast is needed where char is signed: a byte from
    // 0x80 up would be negative there and be mistaken for a control character.
    if (std::any_of(uri.begin(), uri.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return false;
    if (uri.rfind("https://", 0) == 0)
        return uri.size() > 8 && uri[8] != '/';
    // Plain http is limited to loopback, where the code does not cross a network unencrypted.
    if (uri.rfind("http://", 0) == 0)
        return loopbackParts(uri).has_value();
    // A private-use scheme in reverse domain order (RFC 8252 7.1): "com.example.app:/cb".
    const auto colon = uri.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    const std::string scheme = uri.substr(0, colon);
    const bool schemeChars = std::all_of(scheme.begin(), scheme.end(), [](char c) {
        // Lower case only, so a scheme written with capitals is refused instead of being
        // normalized.
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
    });
    // The required dot is what keeps out schemes such as "javascript" and "data", as well as short
    // ones like "myapp" that several applications might claim. "com.example.app:/cb" passes.
    return schemeChars && scheme.find('.') != std::string::npos && scheme[0] >= 'a' && scheme[0] <= 'z';
}

// The scopes of a request's "scope" text; the read scopes when it names none.
std::vector<std::string> parseScopes(const std::string &text)
{
    std::vector<std::string> scopes;
    std::size_t at = 0;
    while (at < text.size()) {
        // For the last word find returns npos, and min turns that into the text's length. The next
        // start then lies one past the end, which stops the loop. Two blanks in a row give an
        // empty piece, skipped below.
        const auto end = std::min(text.find(' ', at), text.size());
        const std::string scope = text.substr(at, end - at);
        at = end + 1;
        if (scope.empty())
            continue;
        const auto &known = mcpKnownScopes();
        // One unknown scope refuses the whole request; it is not dropped silently, so a client
        // cannot believe it was granted.
        if (std::find(known.begin(), known.end(), scope) == known.end())
            refuse(ErrorCode::InvalidArgument, "Unknown scope \"" + scope + "\".");
        if (std::find(scopes.begin(), scopes.end(), scope) == scopes.end())
            scopes.push_back(scope);
    }
    // Reached for a text of blanks as well as for an empty one.
    if (scopes.empty())
        return mcpDefaultScopes();
    return scopes;
}

// "scope" of a payload: absent or null means none given.
std::string scopeText(const Map &payload)
{
    const Value *value = payload.find("scope");
    if (!value || value->isNull())
        return {};
    if (!value->isString())
        refuse(ErrorCode::InvalidArgument, "\"scope\" must be a text.");
    return value->asString();
}

// Checks the alphabet alone and accepts an empty text; the caller tests the length. The padding
// character "=" is not part of the alphabet.
bool isBase64UrlText(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// The S256 transformation of PKCE: the unpadded base64url text of the verifier's SHA-256 digest.
// _redeemCode compares it with the challenge stored by approve.
std::string s256(std::string_view verifier)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(verifier.data()), verifier.size());
    return crypto::base64UrlEncode(digest, sizeof digest);
}

// An absent field and an empty one look the same to callers. Where the difference counts, as for
// "state" in authorizationRedirect, the form is searched directly.
std::string formField(const std::map<std::string, std::string> &form, const std::string &key)
{
    const auto it = form.find(key);
    return it == form.end() ? std::string() : it->second;
}

// Throws OAuthError, which carries the status and error code of a token endpoint reply, whereas
// requiredAuthorizationText refuses with the backend's own error codes.
std::string requiredFormField(const std::map<std::string, std::string> &form, const std::string &key)
{
    std::string value = formField(form, key);
    if (value.empty())
        throw OAuthError(400, "invalid_request", "\"" + key + "\" is required.");
    return value;
}

// Returned instead of thrown, so that the throw stands at the call site and the end of that path
// is plain to see.
OAuthError invalidGrant(const std::string &description)
{
    return OAuthError(400, "invalid_grant", description);
}

// The key that seals a rotation's pair: derived from the spent refresh token, which only
// its holder has (the store keeps its BLAKE2b hash, made without this context key).
using SuccessorKey = std::array<unsigned char, crypto_secretbox_KEYBYTES>;
SuccessorKey successorKey(const std::string &spentToken)
{
    static constexpr std::string_view context = "veltrana mcp rotated refresh token";
    SuccessorKey key{};
    // A keyed BLAKE2b hash with the context text as its key, which libsodium requires to be 16 to
    // 64 bytes long. Changing the text makes pairs that are already sealed impossible to open, and
    // a retry during the grace period would then get no pair.
    crypto_generichash(key.data(), key.size(), reinterpret_cast<const unsigned char *>(spentToken.data()),
                       spentToken.size(), reinterpret_cast<const unsigned char *>(context.data()), context.size());
    return key;
}

// Encrypts the new pair under a key derived from the old refresh token, so the stored text alone
// does not reveal it. The result holds the nonce, then the authentication tag and ciphertext, as
// base64url text: 24 + 16 bytes more than the plain text before encoding.
std::string sealSuccessor(const std::string &spentToken, const std::string &plain)
{
    crypto::ensureInitialized();
    SuccessorKey key = successorKey(spentToken);
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    // A fresh random nonce goes in front of the ciphertext, so that opening needs nothing but the
    // old token.
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(plain.data()),
                          plain.size(), out, key.data());
    sodium_memzero(key.data(), key.size());
    return crypto::base64UrlEncode(sealed);
}

// Reverses sealSuccessor. Text that does not decode, is too short, was altered or was sealed for
// another token gives nothing, without telling which.
std::optional<std::string> openSuccessor(const std::string &spentToken, const std::string &sealedText)
{
    const auto sealed = crypto::base64UrlDecode(sealedText);
    // Must come before the size of the plain text is computed: the subtraction is unsigned and
    // would wrap to a huge length for a short input.
    if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    SuccessorKey key = successorKey(spentToken);
    std::string plain(sealed->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    const int opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()),
                                                  sealed->data() + crypto_secretbox_NONCEBYTES,
                                                  sealed->size() - crypto_secretbox_NONCEBYTES, sealed->data(), key.data());
    sodium_memzero(key.data(), key.size());
    // A nonzero result means the authentication tag did not match, so the buffer must not be used.
    if (opened != 0)
        return std::nullopt;
    return plain;
}

} // namespace

// A refresh token being rotated: the token presented and its spent marker, to which the
// new pair is added sealed.
struct McpAuthorizationServer::Rotation
{
    // Kept in plain form for the length of the call, because the sealing key is derived from it.
    std::string presented;
    DocumentPath spentPath;
    // Starts with the fields known before the new pair exists; _issueTokens adds the rotation time
    // and the sealed pair to a copy.
    Map marker;
};

// parseScopes accepts exactly these, and both metadata documents advertise them, so a scope added
// here can be requested at once.
const std::vector<std::string> &mcpKnownScopes()
{
    static const std::vector<std::string> scopes{kMcpScopeWorkspacesRead, kMcpScopeProjectsRead,
                                                 kMcpScopeProjectsWrite};
    return scopes;
}

// Writing is left out, so a client gets it only by naming that scope in its request.
const std::vector<std::string> &mcpDefaultScopes()
{
    static const std::vector<std::string> scopes{kMcpScopeWorkspacesRead, kMcpScopeProjectsRead};
    return scopes;
}

bool mcpRedirectMatches(const std::string &registered, const std::string &requested)
{
    if (registered == requested)
        return true;
    const auto a = loopbackParts(registered);
    const auto b = loopbackParts(requested);
    return a && b && *a == *b;
}

// Checks the name and all URIs before the single write, so a refused registration leaves nothing
// behind. No client secret is created: these are public clients, which prove themselves by PKCE.
McpClientRegistration registerMcpClient(DocumentStore &store, const Clock &clock, const std::string &name,
                                        const std::vector<std::string> &redirectUris)
{
    if (name.empty() || name.size() > 200)
        throwInvalidArgument("A client needs a name of at most 200 bytes.");
    if (redirectUris.empty())
        throwInvalidArgument("A client needs at least one redirect URI.");
    for (const auto &uri : redirectUris) {
        if (!acceptableRedirectUri(uri))
            throwInvalidArgument("Not a usable redirect URI (https, http on a loopback address, or a private-use "
                                 "scheme such as com.example.app:/callback; no fragment): " + uri);
    }
    McpClientRegistration client{"mcp_" + crypto::randomAlphanumeric(24), name, redirectUris};
    store.commit(CallerContext::system(),
                 {Write::create(pathIn(kClients, client.id),
                                Map{{"id", Value(client.id)},
                                    {"name", Value(name)},
                                    {"redirectUris", Value(toArray(redirectUris))},
                                    {"createdAt", Value(Timestamp::fromMillis(clock.nowMillis()))}})});
    return client;
}

bool McpAccess::hasScope(const std::string &scope) const
{
    return std::find(scopes.begin(), scopes.end(), scope) != scopes.end();
}

// Answers from the list the user approved. It does not tell whether the user is still a member of
// the workspace.
bool McpAccess::reaches(const std::string &workspaceId) const
{
    return std::find(workspaceIds.begin(), workspaceIds.end(), workspaceId) != workspaceIds.end();
}

McpAuthorizationServer::McpAuthorizationServer(DocumentStore &store, const Clock &clock, std::string issuer)
    : _store(store)
    , _clock(clock)
{
    setIssuer(std::move(issuer));
}

// Drops trailing slashes, so that the endpoints built on the issuer do not get a doubled one.
// Clients compare the issuer as plain text, so metadata and the "iss" parameter must both use this
// trimmed form.
void McpAuthorizationServer::setIssuer(std::string issuer)
{
    while (!issuer.empty() && issuer.back() == '/')
        issuer.pop_back();
    _issuer = std::move(issuer);
}

// The query is passed on as it came, still percent-encoded; encoding it again would change its
// values.
std::string McpAuthorizationServer::consentPageLink(const std::string &query)
{
    std::string link = "veltrana:///mcp/authorize";
    if (!query.empty())
        link += "?" + query;
    return link;
}

// Each entry is a promise kept elsewhere and must change together with it: approve demands S256,
// token handles the two grant types without client authentication, and approve and
// authorizationRedirect append "iss".
Value McpAuthorizationServer::authorizationServerMetadata() const
{
    return Value(Map{{"issuer", Value(_issuer)},
                     {"authorization_endpoint", Value(authorizationEndpoint())},
                     {"token_endpoint", Value(tokenEndpoint())},
                     {"scopes_supported", Value(toArray(mcpKnownScopes()))},
                     {"response_types_supported", Value(Array{Value("code")})},
                     {"grant_types_supported", Value(Array{Value("authorization_code"), Value("refresh_token")})},
                     {"token_endpoint_auth_methods_supported", Value(Array{Value("none")})},
                     {"code_challenge_methods_supported", Value(Array{Value("S256")})},
                     {"authorization_response_iss_parameter_supported", Value(true)}});
}

// The resource named here is the text that token compares a "resource" parameter with, so a client
// that copies it from this document passes.
Value McpAuthorizationServer::protectedResourceMetadata() const
{
    return Value(Map{{"resource", Value(resource())},
                     {"authorization_servers", Value(Array{Value(_issuer)})},
                     {"scopes_supported", Value(toArray(mcpKnownScopes()))},
                     {"bearer_methods_supported", Value(Array{Value("header")})},
                     {"resource_name", Value("Veltrana")}});
}

namespace {

// The registered client and the redirect URI checked against it.
struct CheckedClient
{
    Map client;
    // The address as requested, not as registered: for a loopback client it carries the port that
    // the client is listening on now.
    std::string redirectUri;
};

// Has to succeed before anything is sent to the redirect URI. A failure is raised to the caller
// and not redirected, since the address is then unproven.
CheckedClient checkClient(DocumentStore &store, const Map &payload)
{
    const std::string clientId = requiredAuthorizationText(payload, "clientId");
    const std::string redirectUri = requiredAuthorizationText(payload, "redirectUri");
    std::optional<DocumentPath> path;
    try {
        // An id that cannot form a path gets the same answer as one that is simply not registered.
        path = pathIn(kClients, clientId);
    } catch (const BackendError &) {
        refuse(ErrorCode::NotFound, "No application is registered under this client id.");
    }
    const auto result = store.get(CallerContext::system(), *path);
    if (!result.document)
        refuse(ErrorCode::NotFound, "No application is registered under this client id.");
    const auto registered = textList(result.document->data, "redirectUris");
    const bool matches = std::any_of(registered.begin(), registered.end(),
                                     [&](const std::string &uri) { return mcpRedirectMatches(uri, redirectUri); });
    if (!matches)
        refuse(ErrorCode::PermissionDenied, "The application asked to return to an address it has not registered.");
    return {result.document->data, redirectUri};
}

} // namespace

// A request for a code goes on to the consent page with its query unchecked; describe and approve
// check its contents. Another response type is answered here, by sending the error back to the
// client.
std::string McpAuthorizationServer::authorizationRedirect(const std::string &query) const
{
    const auto fields = parseUrlEncodedForm(query);
    if (!fields)
        throw OAuthError(400, "invalid_request", "The authorization request is malformed or repeats a parameter.");
    const std::string responseType = formField(*fields, "response_type");
    if (responseType == "code")
        return consentPageLink(query);
    // Sent back to the client only when the client and the address check out.
    CheckedClient checked;
    // A missing field is passed as an empty text, which checkClient refuses. The refusal becomes a
    // 400 reply, because without a checked address there is nowhere to redirect to.
    try {
        checked = checkClient(_store, Map{{"clientId", Value(formField(*fields, "client_id"))},
                                          {"redirectUri", Value(formField(*fields, "redirect_uri"))}});
    } catch (const BackendError &error) {
        throw OAuthError(400, "invalid_request", error.what());
    }
    std::string redirect = checked.redirectUri;
    // A registered URI may have a query of its own: "/cb" continues with "?", "/cb?x=1" with "&".
    redirect += redirect.find('?') == std::string::npos ? '?' : '&';
    redirect += responseType.empty() ? "error=invalid_request" : "error=unsupported_response_type";
    // The state is returned whenever it was sent, even when empty, so the client can match the
    // answer to its request.
    if (const auto state = fields->find("state"); state != fields->end())
        redirect += "&state=" + support::percentEncode(state->second);
    redirect += "&iss=" + support::percentEncode(_issuer);
    return redirect;
}

// Gathers what the consent page shows and writes nothing. It refuses a bad client, method or scope
// before the user decides, but approve repeats the checks because it receives a payload of its
// own.
Map McpAuthorizationServer::describe(const std::string &uid, const Map &payload)
{
    const CheckedClient checked = checkClient(_store, payload);
    // The method may be absent at this stage; approve insists on it.
    if (const Value *method = payload.find("codeChallengeMethod"); method && !method->isNull()) {
        if (!method->isString() || method->asString() != "S256")
            refuse(ErrorCode::InvalidArgument, "Only the S256 code challenge method is supported.");
    }
    const std::vector<std::string> scopes = parseScopes(scopeText(payload));
    // Lists the workspaces whose member list contains the user, which are the ones approve would
    // accept.
    const auto memberships = _store.run(
        CallerContext::system(),
        Query::collection(CollectionPath::fromSegments({"workspaces"})).whereArrayContains("memberIds", Value(uid)));
    Array workspaces;
    for (const auto &document : memberships.documents) {
        Map entry{{"id", Value(document.path.id())}};
        if (const std::string *name = textIn(document.data, "name"))
            entry.set("name", Value(*name));
        entry.set("memberCount", Value(std::int64_t(textList(document.data, "memberIds").size())));
        workspaces.emplace_back(std::move(entry));
    }
    // The id is read without a check because registerMcpClient stores it inside the document,
    // besides using it as the key.
    return Map{{"clientId", Value(*textIn(checked.client, "id"))},
               {"clientName", checked.client.find("name") ? *checked.client.find("name") : Value("")},
               {"redirectUri", Value(checked.redirectUri)},
               {"scopes", Value(toArray(scopes))},
               {"workspaces", Value(std::move(workspaces))}};
}

// Turns the user's consent into a one-time code and the address that delivers it. All checks come
// before the commit, so a refusal stores nothing. No grant exists yet: _redeemCode creates it, and
// an unredeemed code gives no access.
Map McpAuthorizationServer::approve(const std::string &uid, const Map &payload)
{
    const CheckedClient checked = checkClient(_store, payload);
    const std::string method = requiredAuthorizationText(payload, "codeChallengeMethod");
    if (method != "S256")
        refuse(ErrorCode::InvalidArgument, "Only the S256 code challenge method is supported.");
    const std::string challenge = requiredAuthorizationText(payload, "codeChallenge");
    // A SHA-256 digest has 256 bits and a base64url character carries 6, so the unpadded text is
    // 43 characters long (42 would hold only 252 bits).
    if (challenge.size() != 43 || !isBase64UrlText(challenge))
        refuse(ErrorCode::InvalidArgument, "The code challenge is not an S256 challenge.");
    const std::vector<std::string> scopes = parseScopes(scopeText(payload));
    const Value *stateValue = payload.find("state");
    // Absent and null both mean no state. The limit counts bytes before percent-encoding, which
    // can make the text in the redirect up to three times as long.
    if (stateValue && !stateValue->isNull() && (!stateValue->isString() || stateValue->asString().size() > kMaxStateBytes))
        refuse(ErrorCode::InvalidArgument, "\"state\" must be a text of at most 1024 bytes, or null.");
    const Value *ids = payload.find("workspaceIds");
    if (!ids || !ids->isArray() || ids->asArray().empty() || ids->asArray().size() > kMaxWorkspaces)
        refuse(ErrorCode::InvalidArgument, "\"workspaceIds\" must list the workspaces to share.");
    std::vector<std::string> workspaceIds;
    const StoreRuleReader reader(_store);
    for (const auto &id : ids->asArray()) {
        if (!id.isString() || id.asString().empty())
            refuse(ErrorCode::InvalidArgument, "\"workspaceIds\" must list workspace ids.");
        // A repeated id is skipped before the membership lookup, so it is stored once.
        if (std::find(workspaceIds.begin(), workspaceIds.end(), id.asString()) != workspaceIds.end())
            continue;
        bool member = false;
        try {
            // Membership is decided by the shared access rules at the moment of approval. An
            // invalid id and a foreign workspace lead to the same refusal, and one of them refuses
            // the whole request.
            member = access_rules::workspaceAccess(reader, id.asString(), uid).member;
        } catch (const BackendError &) {
            member = false; // not a valid id
        }
        if (!member)
            refuse(ErrorCode::PermissionDenied, "You are not a member of every workspace asked for.");
        workspaceIds.push_back(id.asString());
    }

    // The plain code appears only in the redirect; the store gets its hash as the document id.
    const std::string code = crypto::randomToken(32);
    // Client, redirect URI and challenge are kept for _redeemCode to compare with the token
    // request; scopes, workspaces and user pass from here into the grant, so the client cannot
    // alter them afterwards.
    _store.commit(CallerContext::system(),
                  {Write::create(pathIn(kCodes, crypto::hashHex(code)),
                                 Map{{"clientId", Value(*textIn(checked.client, "id"))},
                                     {"redirectUri", Value(checked.redirectUri)},
                                     {"codeChallenge", Value(challenge)},
                                     {"scopes", Value(toArray(scopes))},
                                     {"workspaceIds", Value(toArray(workspaceIds))},
                                     {"uid", Value(uid)},
                                     {"expiresAt", Value(Timestamp::fromMillis(_clock.nowMillis() + kCodeLifetimeMillis))}})});
    std::string redirect = checked.redirectUri;
    redirect += redirect.find('?') == std::string::npos ? '?' : '&';
    redirect += "code=" + support::percentEncode(code);
    if (stateValue && stateValue->isString())
        redirect += "&state=" + support::percentEncode(stateValue->asString());
    // Lets a client that talks to several authorization servers notice an answer coming from the
    // wrong one (RFC 9207).
    redirect += "&iss=" + support::percentEncode(_issuer);
    return Map{{"redirectTo", Value(redirect)}};
}

// Filters by the user and puts the newest grant first. Missing texts come out empty and missing
// lists as empty arrays, so one incomplete grant does not spoil the whole answer.
Map McpAuthorizationServer::listGrants(const std::string &uid)
{
    const auto result = _store.run(CallerContext::system(),
                                   Query::collection(CollectionPath::fromSegments({kGrants}))
                                       .whereEqualTo("uid", Value(uid))
                                       .orderBy("createdAt", Direction::Descending));
    Array grants;
    for (const auto &document : result.documents) {
        const Map &data = document.data;
        grants.emplace_back(Map{{"id", Value(document.path.id())},
                                {"clientId", data.find("clientId") ? *data.find("clientId") : Value("")},
                                {"clientName", data.find("clientName") ? *data.find("clientName") : Value("")},
                                {"scopes", Value(toArray(textList(data, "scopes")))},
                                {"workspaceIds", Value(toArray(textList(data, "workspaceIds")))},
                                {"createdAt", isoDate(data.find("createdAt"))},
                                {"lastUsedAt", isoDate(data.find("lastUsedAt"))}});
    }
    return Map{{"grants", Value(std::move(grants))}};
}

// Reads the grant first to compare its owner, because _revokeGrant itself does not ask who is
// calling.
void McpAuthorizationServer::revokeGrant(const std::string &uid, const std::string &grantId)
{
    std::optional<DocumentPath> path;
    try {
        path = pathIn(kGrants, grantId);
    } catch (const BackendError &) {
        refuse(ErrorCode::InvalidArgument, "\"grantId\" is not a valid id.");
    }
    const auto grant = _store.get(CallerContext::system(), *path);
    const std::string *owner = grant.document ? textIn(grant.document->data, "uid") : nullptr;
    // Another user's grant is reported as missing: its existence is not the caller's business.
    if (!owner || *owner != uid)
        refuse(ErrorCode::NotFound, "No such connected application.");
    _revokeGrant(grantId);
}

// Each grant is revoked by its own commits. If one throws, the earlier ones stay revoked and no
// count is returned; a new call finds just those that remain.
int McpAuthorizationServer::revokeGrantsOf(const std::string &uid)
{
    const Query grants = Query::collection(CollectionPath::fromSegments({kGrants}))
                             .whereEqualTo("uid", Value(uid))
                             .orderBy("createdAt", Direction::Descending);
    int revoked = 0;
    for (const auto &document : _store.run(CallerContext::system(), grants).documents) {
        _revokeGrant(document.path.id());
        ++revoked;
    }
    return revoked;
}

// The remove carries no precondition, since a replayed code or refresh token can lead here for a
// grant that is already gone.
void McpAuthorizationServer::_revokeGrant(const std::string &grantId)
{
    // The grant goes first: every token of it stops working with that commit, since tokens
    // are only honoured while their grant exists. Then the tokens themselves, in batches.
    _store.commit(CallerContext::system(), {Write::remove(pathIn(kGrants, grantId))});
    const Query tokens =
        Query::collection(CollectionPath::fromSegments({kTokens})).whereEqualTo("grantId", Value(grantId));
    // Asks for the first batch again each time, as the previous one has been deleted. With 900
    // tokens the commits delete 400, 400 and 100, and a fourth, empty result ends the loop.
    for (;;) {
        const auto found = _store.run(CallerContext::system(), tokens.limit(std::int64_t(kMaxRevokeBatch)));
        if (found.documents.empty())
            break;
        std::vector<Write> writes;
        for (const auto &document : found.documents)
            writes.push_back(Write::remove(document.path));
        _store.commit(CallerContext::system(), writes);
    }
}

// Dispatches on the grant type once the resource has been checked, so that a request for a foreign
// resource does not spend its code or refresh token.
Value McpAuthorizationServer::token(const std::map<std::string, std::string> &form)
{
    const std::string grantType = formField(form, "grant_type");
    // A resource indicator (RFC 8707), when sent, must name the MCP endpoint.
    if (const std::string resourceAsked = formField(form, "resource");
        !resourceAsked.empty() && resourceAsked != resource())
        throw OAuthError(400, "invalid_target", "This server issues tokens only for its MCP endpoint.");
    if (grantType == "authorization_code")
        return _redeemCode(form);
    if (grantType == "refresh_token")
        return _refresh(form);
    if (grantType.empty())
        throw OAuthError(400, "invalid_request", "\"grant_type\" is required.");
    throw OAuthError(400, "unsupported_grant_type", "Only authorization_code and refresh_token are supported.");
}

// Adds the new token documents to the caller's writes and commits all of them together, so the old
// secret is used up exactly when the new pair comes into being. When two requests race, the
// preconditions in those writes make the later commit fail, and the caller interprets the error. A
// rotation is passed for a refresh only.
Value McpAuthorizationServer::_issueTokens(std::vector<Write> &writes, const Map &grant,
                                           const std::vector<std::string> &scopes, const Rotation *rotation)
{
    const std::int64_t now = _clock.nowMillis();
    const std::string grantId = *textIn(grant, "id");
    const std::string accessToken = crypto::randomToken(32);
    const std::string refreshToken = crypto::randomToken(32);
    const std::string accessId = crypto::hashHex(accessToken);
    // User and client are copied from the grant. The scopes are passed separately, because a
    // refresh may ask for fewer than the grant holds.
    const auto tokenDocument = [&](const char *kind, std::int64_t lifetime) {
        return Map{{"kind", Value(kind)},
                   {"grantId", Value(grantId)},
                   {"uid", grant.find("uid") ? *grant.find("uid") : Value()},
                   {"clientId", grant.find("clientId") ? *grant.find("clientId") : Value()},
                   {"scopes", Value(toArray(scopes))},
                   {"expiresAt", Value(Timestamp::fromMillis(now + lifetime))}};
    };
    writes.push_back(Write::create(pathIn(kTokens, accessId), tokenDocument("access", kAccessTokenLifetimeMillis)));
    Map refresh = tokenDocument("refresh", kRefreshTokenLifetimeMillis);
    // Lets the next refresh find and remove this access token along with the refresh token.
    refresh.set("accessTokenId", Value(accessId));
    writes.push_back(Write::create(pathIn(kTokens, crypto::hashHex(refreshToken)), std::move(refresh)));
    if (rotation) {
        // Sealing the pair into the marker allows _rotatedPair to hand out the same tokens again
        // for a short while, instead of treating a parallel refresh as a theft.
        Map marker = rotation->marker;
        marker.set("rotatedAt", Value(Timestamp::fromMillis(now)));
        marker.set("successor", Value(sealSuccessor(rotation->presented,
                                                    toJsonText(Value(Map{{"access", Value(accessToken)},
                                                                         {"refresh", Value(refreshToken)}})))));
        writes.push_back(Write::create(rotation->spentPath, std::move(marker)));
    }
    // The plain tokens are returned only after this succeeds, so a client does not receive tokens
    // that the store lacks.
    _store.commit(CallerContext::system(), writes);
    // Lifetimes are kept in milliseconds, while OAuth states "expires_in" in seconds.
    return Value(Map{{"access_token", Value(accessToken)},
                     {"token_type", Value("Bearer")},
                     {"expires_in", Value(kAccessTokenLifetimeMillis / 1000)},
                     {"refresh_token", Value(refreshToken)},
                     {"scope", Value(joined(scopes))}});
}

// Exchanges a code for a new grant and its first token pair. It checks expiry, client, redirect
// URI and verifier in that order, then lets one commit remove the code and create everything else.
Value McpAuthorizationServer::_redeemCode(const std::map<std::string, std::string> &form)
{
    const std::string code = requiredFormField(form, "code");
    const std::string clientId = requiredFormField(form, "client_id");
    const std::string redirectUri = requiredFormField(form, "redirect_uri");
    const std::string verifier = requiredFormField(form, "code_verifier");
    // The length and character set that PKCE prescribes for a verifier (RFC 7636).
    if (verifier.size() < 43 || verifier.size() > 128
        || !std::all_of(verifier.begin(), verifier.end(), support::isUnreserved))
        throw OAuthError(400, "invalid_request", "\"code_verifier\" must be 43 to 128 unreserved characters.");
    const std::string codeId = crypto::hashHex(code);
    const DocumentPath codePath = pathIn(kCodes, codeId);
    const auto pending = _store.get(CallerContext::system(), codePath);
    if (!pending.document) {
        // A code redeemed before: whatever it was exchanged for is revoked (RFC 6749 4.1.2).
        const auto spent = _store.get(CallerContext::system(), pathIn(kSpent, codeId));
        if (spent.document)
            if (const std::string *grantId = textIn(spent.document->data, "grantId"))
                _revokeGrant(*grantId);
        throw invalidGrant("The authorization code is invalid or was already used.");
    }
    const Map &data = pending.document->data;
    // Removes the code without leaving a spent marker. No grant came of it, so presenting it again
    // has nothing to revoke and merely fails.
    const auto spendWithoutGrant = [&] {
        _store.commit(CallerContext::system(), {Write::remove(codePath)});
    };
    // The moment of expiry itself already counts as expired.
    if (millisIn(data, "expiresAt") <= _clock.nowMillis()) {
        spendWithoutGrant();
        throw invalidGrant("The authorization code has expired.");
    }
    const std::string *boundClient = textIn(data, "clientId");
    const std::string *boundRedirect = textIn(data, "redirectUri");
    // A mismatch of client or redirect URI leaves the code in place, so the client it was issued
    // to can still redeem it.
    if (!boundClient || *boundClient != clientId)
        throw invalidGrant("The authorization code was issued to another client.");
    // An exact comparison, unlike mcpRedirectMatches: for a loopback address the port must also be
    // the one from the authorization request.
    if (!boundRedirect || *boundRedirect != redirectUri)
        throw invalidGrant("\"redirect_uri\" differs from the authorization request's.");
    const std::string *challenge = textIn(data, "codeChallenge");
    if (!challenge || !crypto::constantTimeEquals(s256(verifier), *challenge)) {
        // A wrong verifier spends the code: it gets no second guess.
        spendWithoutGrant();
        throw invalidGrant("The code verifier does not match the code challenge.");
    }
    // The registration may have been removed since the approval. The document also supplies the
    // name that is copied into the grant for listGrants.
    const auto client = _store.get(CallerContext::system(), pathIn(kClients, clientId));
    if (!client.document)
        throw OAuthError(401, "invalid_client", "The client is no longer registered.");

    const std::string grantId = crypto::randomAlphanumeric(20);
    const std::vector<std::string> scopes = textList(data, "scopes");
    // The last use stays without a time until the first call of verifyAccessToken or the first
    // refresh fills it in.
    Map grant{{"id", Value(grantId)},
              {"uid", data.find("uid") ? *data.find("uid") : Value()},
              {"clientId", Value(clientId)},
              {"clientName", client.document->data.find("name") ? *client.document->data.find("name") : Value("")},
              {"scopes", Value(toArray(scopes))},
              {"workspaceIds", Value(toArray(textList(data, "workspaceIds")))},
              {"createdAt", Value(Timestamp::fromMillis(_clock.nowMillis()))},
              {"lastUsedAt", Value()}};
    // The precondition on the remove decides a race: of two requests with the same code only one
    // finds it present. The marker ties the code to its grant for detecting reuse. Its expiry can
    // be dereferenced because a code without one reads as 0 and was refused above as expired.
    std::vector<Write> writes{
        Write::remove(codePath, Precondition::Exists),
        Write::create(pathIn(kSpent, codeId),
                      Map{{"grantId", Value(grantId)}, {"expiresAt", *data.find("expiresAt")}}),
        Write::create(pathIn(kGrants, grantId), grant),
    };
    try {
        return _issueTokens(writes, grant, scopes);
    } catch (const BackendError &error) {
        // Both codes mean that another request redeemed the code between the read and the commit.
        // Other store errors pass through, so that an outage is not reported as a bad code.
        if (error.code() == ErrorCode::NotFound || error.code() == ErrorCode::AlreadyExists)
            throw invalidGrant("The authorization code is invalid or was already used.");
        throw;
    }
}

// Replaces a refresh token by a new pair. A token that is no longer stored has three outcomes: the
// same pair again within the grace period, revocation of the grant when a spent marker exists, or
// a plain refusal.
Value McpAuthorizationServer::_refresh(const std::map<std::string, std::string> &form)
{
    const std::string presented = requiredFormField(form, "refresh_token");
    const std::string clientId = requiredFormField(form, "client_id");
    const std::string tokenId = crypto::hashHex(presented);
    const DocumentPath tokenPath = pathIn(kTokens, tokenId);
    const auto found = _store.get(CallerContext::system(), tokenPath);
    const Map *data = found.document ? &found.document->data : nullptr;
    // An access token presented here is found in the same collection, so its kind has to be
    // checked; it is treated like an unknown refresh token.
    if (!data || !textIn(*data, "kind") || *textIn(*data, "kind") != "refresh") {
        // Rotated a moment ago (a second session or a parallel call refreshing too): the
        // same pair again.
        if (std::optional<Value> again = _rotatedPair(presented, clientId))
            return std::move(*again);
        // A refresh token rotated away and presented again: someone holds a copy; the
        // grant is revoked (RFC 9700 4.14.2).
        const auto spent = _store.get(CallerContext::system(), pathIn(kSpent, tokenId));
        if (spent.document)
            if (const std::string *grantId = textIn(spent.document->data, "grantId"))
                _revokeGrant(*grantId);
        throw invalidGrant("The refresh token is invalid or was already used.");
    }
    const std::string *boundClient = textIn(*data, "clientId");
    if (!boundClient || *boundClient != clientId)
        throw invalidGrant("The refresh token was issued to another client.");
    if (millisIn(*data, "expiresAt") <= _clock.nowMillis())
        throw invalidGrant("The refresh token has expired.");
    // A token without a grant id takes the same way as one whose grant was deleted.
    const std::string grantId = textIn(*data, "grantId") ? *textIn(*data, "grantId") : std::string();
    const auto grant = grantId.empty() ? DocumentResult{} : _store.get(CallerContext::system(), pathIn(kGrants, grantId));
    if (!grant.document)
        throw invalidGrant("The connection was revoked.");

    // New scopes are measured against the grant, not the spent token. After a refresh narrowed to
    // reading, a later one without "scope" gets all granted scopes again.
    const std::vector<std::string> granted = textList(grant.document->data, "scopes");
    std::vector<std::string> scopes = granted;
    if (const std::string asked = formField(form, "scope"); !asked.empty()) {
        std::vector<std::string> narrowed;
        try {
            narrowed = parseScopes(asked);
        } catch (const BackendError &) {
            throw OAuthError(400, "invalid_scope", "Unknown scope.");
        }
        for (const auto &scope : narrowed)
            if (std::find(granted.begin(), granted.end(), scope) == granted.end())
                throw OAuthError(400, "invalid_scope", "A refresh cannot widen the granted scope.");
        scopes = std::move(narrowed);
    }
    // The precondition lets only one of several simultaneous refreshes commit; the others end in
    // the catch below.
    std::vector<Write> writes{Write::remove(tokenPath, Precondition::Exists)};
    // The marker keeps the old token's expiry and the client id, which _rotatedPair compares
    // before it gives out the pair. The expiry is known to be present, since a token without one
    // was refused above.
    const Rotation rotation{presented, pathIn(kSpent, tokenId),
                            Map{{"grantId", Value(grantId)},
                                {"expiresAt", *data->find("expiresAt")},
                                {"clientId", Value(clientId)}}};
    // The access token issued with the spent refresh token ends with it.
    if (const std::string *accessId = textIn(*data, "accessTokenId"))
        writes.push_back(Write::remove(pathIn(kTokens, *accessId)));
    // A refresh counts as use of the connection, and the time is written without the one-minute
    // spacing that verifyAccessToken observes.
    writes.push_back(Write::update(pathIn(kGrants, grantId),
                                   {FieldChange::set("lastUsedAt", Value(Timestamp::fromMillis(_clock.nowMillis())))}));
    try {
        return _issueTokens(writes, grant.document->data, scopes, &rotation);
    } catch (const BackendError &error) {
        // These two codes indicate a lost race, which the lines below try to settle with the
        // winner's pair; anything else is a real store error.
        if (error.code() != ErrorCode::NotFound && error.code() != ErrorCode::AlreadyExists)
            throw;
    }
    // Another server process rotated it in between.
    if (std::optional<Value> again = _rotatedPair(presented, clientId))
        return std::move(*again);
    throw invalidGrant("The refresh token is invalid or was already used.");
}

// Gives back the pair that an earlier refresh made from this token. It needs the same client, an
// unexpired grace period and a pair that still works; otherwise it returns nothing and _refresh
// decides what follows. It changes nothing in the store, so a repeat does not extend the grace
// period.
std::optional<Value> McpAuthorizationServer::_rotatedPair(const std::string &presented, const std::string &clientId)
{
    const auto spent = _store.get(CallerContext::system(), pathIn(kSpent, crypto::hashHex(presented)));
    if (!spent.document)
        return std::nullopt;
    const Map &marker = spent.document->data;
    const std::int64_t now = _clock.nowMillis();
    const std::string *sealed = textIn(marker, "successor");
    const std::string *boundClient = textIn(marker, "clientId");
    // The marker of a redeemed code has no successor and stops here. A missing rotation time reads
    // as 0 and so lies outside the grace period.
    if (!sealed || !boundClient || *boundClient != clientId
        || millisIn(marker, "rotatedAt") + kRefreshReuseGraceMillis <= now)
        return std::nullopt;
    const std::optional<std::string> opened = openSuccessor(presented, *sealed);
    if (!opened)
        return std::nullopt;
    Value pair;
    try {
        pair = fromJsonText(*opened);
    } catch (const BackendError &) {
        return std::nullopt;
    }
    const std::string *accessToken = pair.isMap() ? textIn(pair.asMap(), "access") : nullptr;
    const std::string *refreshToken = pair.isMap() ? textIn(pair.asMap(), "refresh") : nullptr;
    if (!accessToken || !refreshToken)
        return std::nullopt;
    // Live still: neither rotated on nor revoked since.
    const auto access = _store.get(CallerContext::system(), pathIn(kTokens, crypto::hashHex(*accessToken)));
    const auto refresh = _store.get(CallerContext::system(), pathIn(kTokens, crypto::hashHex(*refreshToken)));
    const std::string *grantId = access.document ? textIn(access.document->data, "grantId") : nullptr;
    // If the successor was itself refreshed, its tokens were removed by that rotation, so a token
    // two generations old gets nothing.
    if (!grantId || !refresh.document || !_store.get(CallerContext::system(), pathIn(kGrants, *grantId)).document)
        return std::nullopt;
    const std::int64_t expiresAt = millisIn(access.document->data, "expiresAt");
    if (expiresAt <= now)
        return std::nullopt;
    // States the time left, not a full lifetime, rounded up to whole seconds: 1500 ms give (1500 +
    // 999) / 1000 = 2. As expired tokens were turned away above, the result is at least 1.
    return Value(Map{{"access_token", Value(*accessToken)},
                     {"token_type", Value("Bearer")},
                     {"expires_in", Value((expiresAt - now + 999) / 1000)},
                     {"refresh_token", Value(*refreshToken)},
                     {"scope", Value(joined(textList(access.document->data, "scopes")))}});
}

// Resolves a bearer token to the user, scopes and workspaces it stands for. Each way of being
// invalid gives the same empty result, so the caller cannot tell an unknown token from an expired
// or revoked one.
std::optional<McpAccess> McpAuthorizationServer::verifyAccessToken(const std::string &token)
{
    // Caps the input before it is hashed and looked up.
    if (token.empty() || token.size() > 512)
        return std::nullopt;
    const auto found = _store.get(CallerContext::system(), pathIn(kTokens, crypto::hashHex(token)));
    if (!found.document)
        return std::nullopt;
    const Map &data = found.document->data;
    const std::string *kind = textIn(data, "kind");
    const std::string *grantId = textIn(data, "grantId");
    const std::int64_t now = _clock.nowMillis();
    // A refresh token must not work as a bearer token, although it is stored in the same
    // collection.
    if (!kind || *kind != "access" || !grantId || millisIn(data, "expiresAt") <= now)
        return std::nullopt;
    // Read on each call, so a revoked grant ends access at the next request, even while its token
    // documents are still being deleted.
    const auto grant = _store.get(CallerContext::system(), pathIn(kGrants, *grantId));
    if (!grant.document)
        return std::nullopt;
    const Map &grantData = grant.document->data;
    McpAccess access;
    access.grantId = *grantId;
    access.uid = textIn(grantData, "uid") ? *textIn(grantData, "uid") : std::string();
    access.clientId = textIn(grantData, "clientId") ? *textIn(grantData, "clientId") : std::string();
    // Keeps the token's scopes that the grant also holds. If the token has reading and writing but
    // the grant only reading, the result is reading.
    const auto granted = textList(grantData, "scopes");
    for (const auto &scope : textList(data, "scopes"))
        if (std::find(granted.begin(), granted.end(), scope) != granted.end())
            access.scopes.push_back(scope);
    access.workspaceIds = textList(grantData, "workspaceIds");
    // Without a user there is nobody to act for, so such a grant is treated as invalid.
    if (access.uid.empty())
        return std::nullopt;
    const Value *lastUsed = grantData.find("lastUsedAt");
    // Writes when there is no earlier use or it lies at least 60 seconds back. Calls at 0, 30 and
    // 59 seconds cause one write, and a call at 60 seconds the next.
    if (!lastUsed || !lastUsed->isTimestamp() || lastUsed->asTimestamp().toMillis() + kLastUseResolutionMillis <= now)
        _store.commit(CallerContext::system(),
                      {Write::update(pathIn(kGrants, *grantId),
                                     {FieldChange::set("lastUsedAt", Value(Timestamp::fromMillis(now)))})});
    return access;
}

} // namespace veltrana::backend
