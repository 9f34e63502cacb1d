#pragma once

// The backend's server: the network front (network_front.h, on the engine thread's Asio
// loop or on network threads), and on the engine thread the sessions of the WebSocket clients, the shared listeners
// (listen_hub.h) and the HTTP routes.
//
// HTTP routes (one request per connection):
//   GET  /health                     200 {"status":"ok"}
//   POST /v0/upload?path=P[&contentType=T][&cacheControl=C]
//                                    body = the object's bytes (Content-Length required;
//                                    the request's own Content-Type is not the object's),
//                                    Authorization: Bearer <identity token>; the object's
//                                    metadata is the query's (T must be one media type,
//                                    else 400 "invalid-argument"); answers the object's
//                                    {path, size, contentType, cacheControl, downloadUrl}.
//                                    The token, the caller's right to the path and the
//                                    metadata are checked before the body is read.
//   GET  /v0/o/<path>?token=T        the object's bytes, with the serving headers of
//                                    objects/serving_headers.h, streamed
//   POST /v0/hooks/<token>           body = {"text", "author"?} as JSON (Content-Length
//                                    required, at most maxWebhookBodyBytes, else 413);
//                                    posts the message as the webhook (webhook_functions.h)
//                                    and answers {"ok": true, "messageId"}; an unknown,
//                                    revoked or wrong token answers 404, a bad body 400,
//                                    a webhook over its rate 429
// The assistant tools' routes (engine/mcp/mcp_authorization.h, mcp_endpoint.h):
//   GET  /.well-known/oauth-authorization-server        RFC 8414 metadata
//   GET  /.well-known/oauth-protected-resource[/mcp]    RFC 9728 metadata of /mcp
//   GET  /oauth/authorize?Q          302 to the App's consent page, "veltrana:///mcp/authorize?Q";
//                                    a response_type other than "code" goes back to the
//                                    client's redirect URI with the error (RFC 6749 4.1.2.1)
//   POST /oauth/token                form-encoded token requests (RFC 6749 4.1.3, 6);
//                                    answers RFC 6749 5.1 / 5.2 JSON, never cached
//   POST /mcp                        one JSON-RPC message, "Authorization: Bearer <access
//                                    token>", Content-Type application/json; 401 with a
//                                    WWW-Authenticate challenge naming the resource metadata
//                                    and the scopes to ask for without a valid token (or
//                                    when the account was disabled or deleted), 403 for an
//                                    Origin other than the backend's own, 400 for an
//                                    MCP-Protocol-Version it does not speak, 415 for another
//                                    content type, 403 "insufficient_scope" for a tool
//                                    beyond the grant's scopes, 202 for a notification
// Errors answer {"error": {code, message}} with the matching status.
// Any other request that asks for a WebSocket upgrade, on any path, is a client's socket.
//
// Thread rules: construct, start() and stop() on the engine thread, which runs the Qt event
// loop; the services must outlive the server. start() throws BackendError(unavailable)
// when the address cannot be bound or the TLS files cannot be read.

#include "backend/server/backend_services.h"
#include "backend/server/network_front.h"
#include "backend/server/rate_limiter.h"
#include "backend/server/server_config.h"

#include <QtGlobal>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

class QTimer;

namespace veltrana::backend {

class ClientSession;
class CommitGrouper;
class EngineQueue;
class ListenHub;
class MemoryReturn;
class SignInThrottle;
struct SessionShared;

class BackendServer final : public FrontHandler
{
public:
    BackendServer(ServerConfig config, BackendServices &services);
    ~BackendServer() override;
    BackendServer(const BackendServer &) = delete;
    BackendServer &operator=(const BackendServer &) = delete;

    // Binds the address; returns the port (the one picked when the config says 0).
    quint16 start();
    // Stops accepting connections and closes every open one; the services stay open.
    void stop();

    quint16 port() const { return _port; }
    // WebSocket clients the engine serves.
    int connectionCount() const { return int(_sessions.size()); }
    // Connections of any kind the network front holds (closed ones leave it at once).
    int openConnectionCount() const;
    // Uploads whose head was accepted and that have not ended yet.
    int uploadsInProgress() const { return int(_uploads.size()); }
    BackendServices &services() { return _services; }
    ListenHub &listeners() { return *_hub; }
    // Ends the sessions of accounts disabled or deleted since they signed in. Runs now;
    // a timer runs it whenever the accounts database has changed.
    void checkAccounts();

    // FrontHandler
    void opened(std::uint64_t connection, std::shared_ptr<WireLink> link) override;
    void received(std::uint64_t connection, wire::Frame frame) override;
    void drained(std::uint64_t connection) override;
    void closed(std::uint64_t connection) override;
    UploadTicket authorizeUpload(const std::string &authorization, const std::string &path,
                                 const std::string &contentType, const std::string &cacheControl,
                                 std::int64_t contentLength) override;
    bool storeUploadStep(std::uint64_t ticket, const std::filesystem::path &file) override;
    std::string finishUpload(std::uint64_t ticket) override;
    void endUpload(std::uint64_t ticket) override;
    DownloadPlan planDownload(const std::string &target) override;
    void checkWebhook(const std::string &token) override;
    std::string postWebhook(const std::string &token, const std::string &body) override;
    std::optional<HttpReply> checkHttpHead(const HttpCall &head) override;
    HttpReply serveHttp(const HttpCall &call) override;

    // The network front (tests look at what it holds).
    NetworkFront &front() { return *_front; }

private:
    struct Upload;
    bool _accountsChanged();
    // The assistant tools' routes (assistant_routes.cpp).
    HttpReply _authorize(const HttpCall &call);
    HttpReply _token(const HttpCall &call);
    HttpReply _mcp(const HttpCall &call);
    // What refuses an /mcp request from its head (origin, token, content type, protocol
    // version); sets `access` when the token is good.
    std::optional<HttpReply> _mcpHead(const HttpCall &call, std::optional<McpAccess> &access);
    HttpReply _mcpChallenge(int status, const std::string &parameters);

    ServerConfig _config;
    BackendServices &_services;
    std::unique_ptr<EngineQueue> _engine;
    std::unique_ptr<ListenHub> _hub;
    std::unique_ptr<SignInThrottle> _throttle;
    std::unique_ptr<CommitGrouper> _commits;
    std::unique_ptr<SessionShared> _shared;
    std::unique_ptr<NetworkFront> _front;
    std::unique_ptr<QTimer> _accountTimer;
    std::unique_ptr<MemoryReturn> _memory; // hands the heap of closed connections back
    std::unordered_map<std::uint64_t, std::unique_ptr<ClientSession>> _sessions;
    std::unordered_map<std::uint64_t, std::unique_ptr<Upload>> _uploads;
    std::unordered_map<std::string, int> _uploadsPerUser;
    std::uint64_t _nextUpload = 1;
    std::unordered_map<std::string, RateLimiter> _webhookRates; // by webhook id
    std::string _accountsStamp;
    quint16 _port = 0;
};

// The public URL the config names, or the one the listening address makes.
std::string effectivePublicUrl(const ServerConfig &config, quint16 port);

} // namespace veltrana::backend
