#pragma once

// The network front of the backend: one port serving HTTP (health check, object upload
// and download) and the WebSocket of every client (upgrade on any path).
//
// HTTP routes:
//   GET  /health                     200 {"status":"ok"}
//   POST /v0/upload?path=P[&contentType=T][&cacheControl=C]
//                                    body = the object's bytes (the request's own
//                                    Content-Type is not the object's), Authorization:
//                                    Bearer <identity token>; the object's metadata is the
//                                    query's (T must be one media type, else 400
//                                    "invalid-argument"); answers the object's
//                                    {path, size, contentType, cacheControl, downloadUrl}
//   GET  /v0/o/<path>?token=T        the object's bytes, with the serving headers of
//                                    objects/serving_headers.h, streamed
//
// Thread rules: lives on the thread that runs the event loop; the services must outlive
// it. start() throws BackendError(unavailable) when the address cannot be bound or the TLS
// files cannot be read.

#include "backend/server/backend_services.h"
#include "backend/server/server_config.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QWebSocketServer>

#include <map>
#include <memory>

namespace veltrana::backend {

class ClientSession;
class ConnectionRouter;
class HttpFront;

class BackendServer : public QObject
{
public:
    BackendServer(ServerConfig config, BackendServices &services, QObject *parent = nullptr);
    ~BackendServer() override;

    // Binds the address; returns the port (the one picked when the config says 0).
    quint16 start();
    // Stops accepting connections and closes every open one; the services stay open.
    void stop();

    quint16 port() const { return _port; }
    int connectionCount() const { return int(_sessions.size()); }
    BackendServices &services() { return _services; }

private:
    void _acceptWebSockets();

    ServerConfig _config;
    BackendServices &_services;
    std::unique_ptr<QTcpServer> _listener;
    std::unique_ptr<QWebSocketServer> _webSockets;
    std::unique_ptr<HttpFront> _http;
    std::unique_ptr<ConnectionRouter> _router;
    std::map<ClientSession *, std::unique_ptr<ClientSession>> _sessions;
    quint16 _port = 0;
};

// The public URL the config names, or the one the listening address makes.
std::string effectivePublicUrl(const ServerConfig &config, quint16 port);

} // namespace veltrana::backend
