// The assistant tools' HTTP routes of BackendServer: the OAuth endpoints and /mcp (see
// backend_server.h).

#include "backend/server/backend_server.h"

#include "backend/common/json_codec.h"
#include "backend/common/url_query.h"
#include "backend/server/commit_grouper.h"
#include "backend/server/memory_return.h"
#include "backend/server/temp_file.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace veltrana::backend {

namespace {

HttpReply jsonReply(int status, const Value &body)
{
    HttpReply reply;
    reply.status = status;
    reply.body = toJsonText(body);
    // Token replies and everything else here are per request: never cached (RFC 6749 5.1).
    reply.headers = {{"Cache-Control", "no-store"}, {"Pragma", "no-cache"}};
    return reply;
}

HttpReply oauthError(const OAuthError &error)
{
    return jsonReply(error.status, Value(Map{{"error", Value(error.error)}, {"error_description", Value(error.what())}}));
}

HttpReply noSuchAddress()
{
    return jsonReply(404, Value(Map{{"error", Value(Map{{"code", Value("not-found")}, {"message", Value("No such address")}})}}));
}

// The routes served to a GET here.
bool servesGet(std::string_view path)
{
    return path == "/.well-known/oauth-authorization-server" || path == "/.well-known/oauth-protected-resource"
        || path == "/.well-known/oauth-protected-resource/mcp" || path == "/oauth/authorize";
}

HttpReply methodNotAllowed(Value body)
{
    HttpReply reply = jsonReply(405, body);
    reply.headers.emplace_back("Allow", "POST");
    return reply;
}

std::string_view pathOf(std::string_view target)
{
    return target.substr(0, target.find('?'));
}

std::string lowerCased(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && lowerCased(text.substr(0, prefix.size())) == lowerCased(prefix);
}

// The media type of a Content-Type header, lower-cased, without parameters.
std::string mediaTypeOf(std::string_view contentType)
{
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.remove_prefix(1);
    return lowerCased(type);
}

// "scheme://host[:port]" of a URL, lower-cased, without the scheme's default port.
std::string originOf(std::string_view url)
{
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return lowerCased(url);
    const auto end = url.find_first_of("/?#", scheme + 3);
    std::string origin = lowerCased(url.substr(0, end));
    for (const std::string_view defaultPort : {std::string_view("http://*:80"), std::string_view("https://*:443")}) {
        const std::string_view prefix = defaultPort.substr(0, defaultPort.find('*'));
        const std::string_view port = defaultPort.substr(defaultPort.find('*') + 1);
        if (origin.rfind(prefix, 0) == 0 && origin.size() > port.size()
            && origin.compare(origin.size() - port.size(), port.size(), port) == 0)
            origin.resize(origin.size() - port.size());
    }
    return origin;
}

// What of a tool's content is kept in memory to go out again; beyond, it goes to a file.
constexpr std::size_t kKeptContentBytes = 64 * 1024;

// A tool's result whose content is made a piece at a time (McpContentPieces): the JSON-RPC
// reply as the endpoint would write it whole, the content's text first ("content") and the
// content itself after it ("structuredContent"). The content is made once: each piece goes
// out as text at once and is kept (in memory up to kKeptContentBytes, beyond in a private
// file in the data folder) to go out again as itself, a piece's worth at a time. The server's
// MemoryReturn hears of each piece made, as of the socket's replies.
class ToolReplyPieces final : public HttpBodyPieces
{
public:
    ToolReplyPieces(const Value &id, std::shared_ptr<McpContentPieces> content, std::filesystem::path folder,
                    std::int64_t pieceBytes, MemoryReturn &memory)
        : _content(std::move(content))
        , _folder(std::move(folder))
        , _pieceBytes(std::size_t(pieceBytes))
        , _memory(memory)
    {
        _lead = R"({"jsonrpc":"2.0","id":)";
        appendJson(_lead, id);
        _lead += R"(,"result":{"content":[{"type":"text","text":")";
    }

    bool read() override
    {
        _memory.replyMade(std::exchange(_made, 0));
        if (_phase == Phase::content && !_content->read())
            _phase = Phase::between;
        return _phase != Phase::ended;
    }

    std::string piece() override
    {
        std::string out = std::exchange(_lead, {});
        switch (_phase) {
        case Phase::content: {
            const std::string made = _content->encode();
            _keep(made);
            const std::size_t at = out.size();
            appendJsonString(out, made);
            out.erase(at, 1); // the quotes: the text goes on in the next piece
            out.pop_back();
            break;
        }
        case Phase::between:
            out += R"("}],"structuredContent":)";
            _phase = Phase::again;
            break;
        case Phase::again:
            if (_file) {
                out += _file->readAt(_sent, _pieceBytes);
                _sent = std::min(_keptBytes, _sent + _pieceBytes);
            } else {
                out += std::exchange(_kept, {});
                _sent = _keptBytes;
            }
            if (_sent >= _keptBytes) {
                out += R"(,"isError":false}})";
                _phase = Phase::ended;
            }
            break;
        case Phase::ended:
            break;
        }
        _made = std::int64_t(out.size());
        return out;
    }

private:
    enum class Phase { content, between, again, ended };

    void _keep(const std::string &made)
    {
        _keptBytes += made.size();
        if (!_file && _kept.size() + made.size() <= kKeptContentBytes) {
            _kept += made;
            return;
        }
        if (!_file) {
            _file = std::make_unique<TempFile>(_folder, "Could not keep a tool reply's content");
            _file->write(_kept.data(), _kept.size());
            _kept = std::string();
        }
        _file->write(made.data(), made.size());
    }

    std::shared_ptr<McpContentPieces> _content;
    std::filesystem::path _folder;
    std::size_t _pieceBytes;
    MemoryReturn &_memory;
    std::int64_t _made = 0;            // the size of the last piece, for _memory
    Phase _phase = Phase::content;
    std::string _lead;                 // the reply's start, before the first piece
    std::string _kept;                 // the content so far, while it is small
    std::unique_ptr<TempFile> _file;   // or all of it, once it is not
    std::size_t _keptBytes = 0;
    std::size_t _sent = 0;             // of what was kept, gone out again
};

} // namespace

std::optional<HttpReply> BackendServer::checkHttpHead(const HttpCall &head)
{
    const std::string_view path = pathOf(head.target);
    if (path == "/oauth/token") {
        if (head.method != "POST")
            return methodNotAllowed(Value(Map{{"error", Value("invalid_request")}}));
        if (mediaTypeOf(head.contentType) != "application/x-www-form-urlencoded")
            return oauthError(OAuthError(400, "invalid_request", "The request must be form-encoded."));
        return std::nullopt;
    }
    if (path == "/mcp") {
        std::optional<McpAccess> access;
        return _mcpHead(head, access);
    }
    // Known before any body byte is read, so that a body sent to no route is not refused
    // for its size.
    if (head.method != "GET" || !servesGet(path))
        return noSuchAddress();
    return std::nullopt;
}

HttpReply BackendServer::serveHttp(const HttpCall &call)
{
    McpAuthorizationServer &oauth = _services.mcpAuthorization();
    const std::string_view path = pathOf(call.target);
    const bool get = call.method == "GET";
    if (get && path == "/.well-known/oauth-authorization-server")
        return jsonReply(200, oauth.authorizationServerMetadata());
    if (get && (path == "/.well-known/oauth-protected-resource" || path == "/.well-known/oauth-protected-resource/mcp"))
        return jsonReply(200, oauth.protectedResourceMetadata());
    if (get && path == "/oauth/authorize")
        return _authorize(call);
    if (path == "/oauth/token") {
        if (auto refusal = checkHttpHead(call))
            return std::move(*refusal);
        return _token(call);
    }
    if (path == "/mcp")
        return _mcp(call);
    return noSuchAddress();
}

HttpReply BackendServer::_authorize(const HttpCall &call)
{
    // The consent page checks a request for a code (through describeMcpAuthorization) and
    // sends the browser back; its query travels there unchanged.
    std::string link;
    try {
        _commits->flush();
        link = _services.mcpAuthorization().authorizationRedirect(std::string(queryOfTarget(call.target)));
    } catch (const OAuthError &error) {
        return oauthError(error);
    }
    HttpReply reply;
    reply.status = 302;
    reply.contentType = "text/html; charset=utf-8";
    reply.headers = {{"Location", link},
                     {"Cache-Control", "no-store"},
                     {"Referrer-Policy", "no-referrer"},
                     {"X-Content-Type-Options", "nosniff"}};
    std::string escaped;
    for (const char c : link) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    reply.body = "<!doctype html><meta charset=\"utf-8\"><title>Veltrana</title>"
                 "<p><a href=\"" + escaped + "\">Continue in Veltrana</a></p>";
    return reply;
}

HttpReply BackendServer::_token(const HttpCall &call)
{
    try {
        const auto form = parseUrlEncodedForm(call.body);
        if (!form)
            throw OAuthError(400, "invalid_request", "The form is malformed or repeats a parameter.");
        _commits->flush();
        return jsonReply(200, _services.mcpAuthorization().token(*form));
    } catch (const OAuthError &error) {
        return oauthError(error);
    }
}

std::optional<HttpReply> BackendServer::_mcpHead(const HttpCall &call, std::optional<McpAccess> &access)
{
    McpAuthorizationServer &oauth = _services.mcpAuthorization();
    if (call.method != "POST")
        return methodNotAllowed(Value(Map{{"error", Value("Only POST is served here")}}));
    // A page in a browser may not drive the endpoint with the user's token (DNS rebinding,
    // a page the tool opened): only requests without an origin, or from the backend's own.
    if (!call.origin.empty() && originOf(call.origin) != originOf(oauth.issuer()))
        return jsonReply(403, Value(Map{{"error", Value("This origin may not use the endpoint")}}));
    // The challenge names the scopes a tool asks for to start with (RFC 6750 3): those its
    // tools need, writing included; the user chooses on the consent page.
    std::string scope;
    for (const auto &name : mcpKnownScopes())
        scope += (scope.empty() ? "" : " ") + name;
    scope = "scope=\"" + scope + "\", ";
    if (!startsWithNoCase(call.authorization, "Bearer "))
        return _mcpChallenge(401, scope);
    _commits->flush(); // the token and the tool read what clients committed before
    access = oauth.verifyAccessToken(call.authorization.substr(7));
    if (access) {
        // The grant acts as its user only while the account may sign in.
        const auto user = _services.accounts().store().userByUid(access->uid);
        if (!user || user->disabled)
            access.reset();
    }
    if (!access)
        return _mcpChallenge(401, "error=\"invalid_token\", " + scope);
    if (mediaTypeOf(call.contentType) != "application/json")
        return jsonReply(415, Value(Map{{"error", Value("The request must be application/json")}}));
    const auto &versions = mcpProtocolVersions();
    if (!call.protocolVersion.empty()
        && std::find(versions.begin(), versions.end(), call.protocolVersion) == versions.end())
        return jsonReply(400, Value(Map{{"error", Value("Unsupported MCP-Protocol-Version")},
                                        {"supported", Value(Array(versions.begin(), versions.end()))}}));
    return std::nullopt;
}

HttpReply BackendServer::_mcpChallenge(int status, const std::string &parameters)
{
    HttpReply reply = jsonReply(status, Value(Map{{"error", Value(status == 401 ? "invalid_token" : "insufficient_scope")}}));
    reply.headers.emplace_back("WWW-Authenticate", "Bearer " + parameters + "resource_metadata=\""
                                                       + _services.mcpAuthorization().resourceMetadataUrl() + "\"");
    return reply;
}

HttpReply BackendServer::_mcp(const HttpCall &call)
{
    std::optional<McpAccess> access;
    if (auto refusal = _mcpHead(call, access))
        return std::move(*refusal);
    Value message;
    try {
        message = fromJsonText(call.body, 64);
    } catch (const BackendError &) {
        return jsonReply(400, Value(Map{{"jsonrpc", Value("2.0")},
                                        {"id", Value()},
                                        {"error", Value(Map{{"code", Value(-32700)}, {"message", Value("Parse error")}})}}));
    }
    McpAnswer answer = _services.mcpEndpoint().handle(*access, message, _config.limits.replyPieceBytes);
    if (!answer.missingScope.empty()) {
        HttpReply reply = _mcpChallenge(403, "error=\"insufficient_scope\", scope=\"" + answer.missingScope + "\", ");
        if (answer.reply)
            reply.body = toJsonText(*answer.reply);
        return reply;
    }
    if (answer.content) {
        HttpReply reply = jsonReply(200, Value());
        reply.body.clear();
        reply.pieces = std::make_shared<ToolReplyPieces>(answer.id, std::move(answer.content), _services.dataFolder(),
                                                         _config.limits.replyPieceBytes, *_memory);
        reply.account = access->uid;
        return reply;
    }
    if (!answer.reply) {
        HttpReply accepted;
        accepted.status = 202;
        accepted.contentType.clear();
        return accepted;
    }
    return jsonReply(200, *answer.reply);
}

} // namespace veltrana::backend
