#include "backend/server/backend_server.h"

#include "backend/common/errors.h"
#include "backend/common/auth_error.h"
#include "backend/engine/objects/serving_headers.h"
#include "backend/engine/rules/access_rules.h"
#include "backend/server/client_session.h"

#include <QAbstractHttpServer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QSslServer>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <spdlog/spdlog.h>

namespace veltrana::backend {

namespace {

constexpr qint64 kChunkBytes = 256 * 1024;

using Status = QHttpServerResponder::StatusCode;

// Every HTTP connection carries one request: the router checks each request head (and
// its body size) before the HTTP front reads it, which a kept-alive connection would
// bypass for its later requests.
void writeJson(QHttpServerResponder &responder, const QJsonObject &object, Status status = Status::Ok)
{
    responder.write(QJsonDocument(object), {{"Connection", "close"}}, status);
}

void writeError(QHttpServerResponder &responder, Status status, ErrorCode code, const QString &message)
{
    writeJson(responder,
              QJsonObject{{QStringLiteral("error"),
                           QJsonObject{{QStringLiteral("code"), QString::fromUtf8(errorCodeName(code).data(),
                                                                                  qsizetype(errorCodeName(code).size()))},
                                       {QStringLiteral("message"), message}}}},
              status);
}

Status statusFor(ErrorCode code)
{
    switch (code) {
    case ErrorCode::NotFound: return Status::NotFound;
    case ErrorCode::InvalidArgument: return Status::BadRequest;
    case ErrorCode::Unauthenticated: return Status::Unauthorized;
    case ErrorCode::PermissionDenied: return Status::Forbidden;
    case ErrorCode::ResourceExhausted: return Status::PayloadTooLarge;
    default: return Status::InternalServerError;
    }
}

// Copies a file to the socket a chunk at a time, as the socket drains.
class FileStreamer : public QObject
{
public:
    FileStreamer(std::unique_ptr<QFile> file, QTcpSocket *socket)
        : QObject(socket)
        , _file(std::move(file))
        , _socket(socket)
    {
        connect(socket, &QTcpSocket::bytesWritten, this, &FileStreamer::pump);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        pump();
    }

    void pump()
    {
        while (_socket->bytesToWrite() < 4 * kChunkBytes) {
            const QByteArray chunk = _file->read(kChunkBytes);
            if (chunk.isEmpty()) {
                deleteLater();
                disconnect(_socket, nullptr, this, nullptr);
                _socket->disconnectFromHost(); // one request per connection
                return;
            }
            _socket->write(chunk);
        }
    }

private:
    std::unique_ptr<QFile> _file;
    QTcpSocket *_socket;
};

// Hands sockets that were accepted elsewhere to the HTTP front.
class SocketFeeder : public QTcpServer
{
public:
    void feed(QTcpSocket *socket) { addPendingConnection(socket); }
};

constexpr qsizetype kMaxRequestHeadBytes = 16 * 1024;
constexpr int kRequestHeadTimeoutMs = 10'000;

} // namespace

// Accepts connections on the listening port and sends each one to the WebSocket server
// (an upgrade request) or to the HTTP front (anything else), judging by the request head,
// which it only peeks at.
class ConnectionRouter : public QObject
{
public:
    ConnectionRouter(QTcpServer *listener, SocketFeeder *http, QWebSocketServer *webSockets, qint64 maxBodyBytes)
        : _listener(listener)
        , _http(http)
        , _webSockets(webSockets)
        , _maxBodyBytes(maxBodyBytes)
    {
        connect(listener, &QTcpServer::pendingConnectionAvailable, this, &ConnectionRouter::_accept);
    }

private:
    void _accept()
    {
        while (QTcpSocket *socket = _listener->nextPendingConnection()) {
            auto *timer = new QTimer(socket);
            timer->setSingleShot(true);
            connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); socket->deleteLater(); });
            timer->start(kRequestHeadTimeoutMs);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, timer] { _route(socket, timer); });
            if (socket->bytesAvailable() > 0)
                _route(socket, timer);
        }
    }

    void _route(QTcpSocket *socket, QTimer *timer)
    {
        const QByteArray head = socket->peek(kMaxRequestHeadBytes);
        const auto end = head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (head.size() >= kMaxRequestHeadBytes)
                socket->abort();
            return;
        }
        timer->stop();
        timer->deleteLater();
        disconnect(socket, nullptr, this, nullptr);
        disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        const QByteArray lower = head.left(end).toLower();
        const bool upgrade = lower.contains("\nupgrade: websocket") || lower.contains("\nupgrade:websocket");
        if (upgrade) {
            _webSockets->handleConnection(socket);
        } else if (const char *refusal = _refuseBody(lower)) {
            // The HTTP front reads a whole body into memory before handling it: a body
            // over the upload limit, or one of unknown length, is refused before that.
            socket->write(refusal);
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        } else {
            _http->feed(socket);
            QMetaObject::invokeMethod(socket, [socket] { emit socket->readyRead(); }, Qt::QueuedConnection);
        }
    }

    const char *_refuseBody(const QByteArray &lowerHead) const
    {
        if (lowerHead.contains("\ntransfer-encoding:"))
            return "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        const auto at = lowerHead.indexOf("\ncontent-length:");
        if (at < 0)
            return nullptr;
        const auto end = lowerHead.indexOf('\r', at + 1);
        bool ok = false;
        const qint64 length = lowerHead.mid(at + 16, end < 0 ? -1 : end - at - 16).trimmed().toLongLong(&ok);
        if (!ok || length < 0 || length > _maxBodyBytes)
            return "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        return nullptr;
    }

    QTcpServer *_listener;
    SocketFeeder *_http;
    QWebSocketServer *_webSockets;
    qint64 _maxBodyBytes;
};

class HttpFront : public QAbstractHttpServer
{
public:
    HttpFront(BackendServices &services, const ServerConfig &config)
        : _services(services)
        , _config(config)
    {
    }

    QString publicUrl;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        const QString path = request.url().path();
        bool streaming = false;
        {
            auto responder = makeResponder(request, socket);
            try {
                if (path == QLatin1String("/health") && request.method() == QHttpServerRequest::Method::Get) {
                    writeJson(responder, QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
                } else if (path == QLatin1String("/v0/upload") && request.method() == QHttpServerRequest::Method::Post) {
                    _upload(request, responder);
                } else if (path.startsWith(QLatin1String("/v0/o/"))
                           && request.method() == QHttpServerRequest::Method::Get) {
                    _download(request, responder, socket);
                    streaming = true; // the streamer closes the connection when done
                } else {
                    writeError(responder, Status::NotFound, ErrorCode::NotFound, QStringLiteral("No such address"));
                }
            } catch (const BackendError &error) {
                writeError(responder, statusFor(error.code()), error.code(), QString::fromUtf8(error.what()));
            } catch (const AuthError &) {
                writeError(responder, Status::Unauthorized, ErrorCode::Unauthenticated,
                           QStringLiteral("A valid identity token is required"));
            } catch (const std::exception &error) {
                spdlog::error("HTTP request failed: {}", error.what());
                writeError(responder, Status::InternalServerError, ErrorCode::Internal,
                           QStringLiteral("Internal error"));
            }
        }
        if (!streaming)
            socket->disconnectFromHost();
        return true;
    }

    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        auto responder = makeResponder(request, socket);
        writeError(responder, Status::NotFound, ErrorCode::NotFound, QStringLiteral("No such address"));
    }

private:
    void _upload(const QHttpServerRequest &request, QHttpServerResponder &responder)
    {
        const QByteArray authorization = request.value("Authorization");
        if (!authorization.startsWith("Bearer "))
            throw BackendError(ErrorCode::Unauthenticated, "A valid identity token is required");
        const auto claims = _services.accounts().verifyIdTokenAndAccount(authorization.mid(7).toStdString());
        const auto objectPath = ObjectPath::parse(request.query().queryItemValue(QStringLiteral("path"),
                                                                                  QUrl::FullyDecoded).toStdString());
        access_rules::require(access_rules::canWriteObject(CallerContext{claims.uid, {}, false, claims.email, claims.emailVerified},
                                                           objectPath, StoreRuleReader(_services.serverDocuments())));
        const QByteArray body = request.body();
        if (body.size() > _config.limits.maxUploadBytes)
            throw BackendError(ErrorCode::InvalidArgument, "The upload is over the size limit");
        ObjectMetadata metadata;
        const QUrlQuery query = request.query();
        if (query.hasQueryItem(QStringLiteral("contentType")))
            metadata.contentType = query.queryItemValue(QStringLiteral("contentType"), QUrl::FullyDecoded).toStdString();
        if (query.hasQueryItem(QStringLiteral("cacheControl")))
            metadata.cacheControl = query.queryItemValue(QStringLiteral("cacheControl"), QUrl::FullyDecoded).toStdString();
        // The parser has buffered the body; hand it to the store through a private file.
        const std::filesystem::path temporary = _services.objects().createTemporaryFile();
        const auto removeTemporary = qScopeGuard([&] {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
        });
        QFile temp(QString::fromStdString(temporary.string()));
        if (!temp.open(QIODevice::WriteOnly) || temp.write(body) != body.size() || !temp.flush())
            throw BackendError(ErrorCode::Internal, "Could not buffer the upload");
        temp.close();
        const StoredObject object = _services.objects().put(objectPath, temporary, metadata, claims.uid);
        std::string url = _services.objects().downloadUrl(object);
        const std::string &base = _services.objects().options().publicBaseUrl;
        if (url.rfind(base, 0) == 0)
            url = publicUrl.toStdString() + url.substr(base.size());
        const auto optionalText = [](const std::optional<std::string> &text) {
            return text ? QJsonValue(QString::fromStdString(*text)) : QJsonValue(QJsonValue::Null);
        };
        writeJson(responder, QJsonObject{{QStringLiteral("path"), QString::fromStdString(object.path)},
                                         {QStringLiteral("size"), qint64(object.size)},
                                         {QStringLiteral("contentType"), optionalText(object.contentType)},
                                         {QStringLiteral("cacheControl"), optionalText(object.cacheControl)},
                                         {QStringLiteral("downloadUrl"), QString::fromStdString(url)}});
    }

    void _download(const QHttpServerRequest &request, QHttpServerResponder &responder, QTcpSocket *socket)
    {
        const std::string url = "http://server" + request.url().toString(QUrl::RemoveScheme | QUrl::RemoveAuthority
                                                                          | QUrl::FullyEncoded).toStdString();
        const StoredObject object = _services.objects().objectForDownloadUrl(url);
        auto file = std::make_unique<QFile>(QString::fromStdString(_services.objects().blobFile(object).string()));
        if (!file->open(QIODevice::ReadOnly))
            throw BackendError(ErrorCode::NotFound, "The object's bytes are missing");
        responder.writeStatusLine(Status::Ok);
        for (const auto &[name, value] : servingHeaders(object))
            responder.writeHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        responder.writeHeader("Connection", "close");
        responder.writeBody(QByteArray());
        new FileStreamer(std::move(file), socket);
    }

    BackendServices &_services;
    const ServerConfig &_config;
};

std::string effectivePublicUrl(const ServerConfig &config, quint16 port)
{
    if (!config.publicUrl.isEmpty()) {
        QString url = config.publicUrl;
        while (url.endsWith(QLatin1Char('/')))
            url.chop(1);
        return url.toStdString();
    }
    QString host = config.listenAddress;
    if (QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("%1://%2:%3").arg(config.hasTls() ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(port)
        .toStdString();
}

BackendServer::BackendServer(ServerConfig config, BackendServices &services, QObject *parent)
    : QObject(parent)
    , _config(std::move(config))
    , _services(services)
{
}

BackendServer::~BackendServer()
{
    stop();
}

quint16 BackendServer::start()
{
    _http = std::make_unique<HttpFront>(_services, _config);
    _webSockets = std::make_unique<QWebSocketServer>(QStringLiteral("veltrana-backend"), QWebSocketServer::NonSecureMode);
    if (_config.hasTls()) {
        QFile certFile(_config.tlsCertFile);
        QFile keyFile(_config.tlsKeyFile);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            throw BackendError(ErrorCode::Unavailable, "Cannot read the TLS certificate or key");
        const QSslCertificate certificate(&certFile, QSsl::Pem);
        const QByteArray keyPem = keyFile.readAll();
        QSslKey key(keyPem, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
        if (certificate.isNull() || key.isNull())
            throw BackendError(ErrorCode::Unavailable, "The TLS certificate or key is not valid PEM");
        auto ssl = std::make_unique<QSslServer>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        ssl->setSslConfiguration(configuration);
        _listener = std::move(ssl);
    } else {
        _listener = std::make_unique<QTcpServer>();
    }
    const QHostAddress address = _config.listenAddress.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        ? QHostAddress(QHostAddress::LocalHost)
        : QHostAddress(_config.listenAddress);
    if (!_listener->listen(address, quint16(_config.port)))
        throw BackendError(ErrorCode::Unavailable, "Cannot listen on " + _config.listenAddress.toStdString() + ":"
                                                       + std::to_string(_config.port) + ": "
                                                       + _listener->errorString().toStdString());
    _port = _listener->serverPort();
    // The HTTP front takes the feeder as its child.
    // bind() wants a listening server: the feeder listens on a loopback port with
    // accepting paused, so it only ever hands over what the router gives it.
    auto *feeder = new SocketFeeder;
    if (!feeder->listen(QHostAddress::LocalHost, 0))
        throw BackendError(ErrorCode::Unavailable, "Cannot set up the HTTP front");
    feeder->pauseAccepting();
    _http->bind(feeder);
    _router = std::make_unique<ConnectionRouter>(_listener.get(), feeder, _webSockets.get(),
                                                 _config.limits.maxUploadBytes);
    _http->publicUrl = QString::fromStdString(effectivePublicUrl(_config, _port));
    connect(_webSockets.get(), &QWebSocketServer::newConnection, this, &BackendServer::_acceptWebSockets);
    return _port;
}

void BackendServer::_acceptWebSockets()
{
    while (_webSockets && _webSockets->hasPendingConnections()) {
        auto socket = std::unique_ptr<QWebSocket>(_webSockets->nextPendingConnection());
        if (!socket)
            continue;
        auto session = std::make_unique<ClientSession>(std::move(socket), _services, _config.limits,
                                                       effectivePublicUrl(_config, _port));
        ClientSession *raw = session.get();
        raw->onFinished = [this, raw] {
            if (auto it = _sessions.find(raw); it != _sessions.end()) {
                it->second.release()->deleteLater();
                _sessions.erase(it);
            }
        };
        _sessions.emplace(raw, std::move(session));
    }
}

void BackendServer::stop()
{
    if (_listener)
        _listener->close();
    auto sessions = std::move(_sessions);
    _sessions.clear();
    for (auto &[raw, session] : sessions) {
        session->onFinished = nullptr;
        session->close();
    }
    sessions.clear();
    _router.reset();
    _http.reset();
    _webSockets.reset();
    _listener.reset();
}

} // namespace veltrana::backend
