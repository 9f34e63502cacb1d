#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <optional>

class QTcpSocket;

namespace veltrana::harness {

// A tiny HTTP server on 127.0.0.1 answering requests (any method) from a table of paths (404 for
// the rest); counts the requests it answered and the connections that ended. A response may declare another length than
// its body (a truncated body), leave the length out, arrive in chunks spread over time, or
// carry another status; byte ranges ("Range: bytes=a-b") are answered with 206.
class LoopbackHttpServer : public QObject
{
public:
    struct Response
    {
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
        int status = 200;
        // The Content-Length sent: the body's size when unset, none when negative.
        std::optional<qint64> declaredLength{};
        // Sent in pieces of this size, one per interval (0: all at once).
        int chunkSize = 0;
        int chunkIntervalMs = 0;
    };

    LoopbackHttpServer();
    void serve(const QString &path, const QByteArray &body, const QByteArray &contentType = "image/png");
    void serve(const QString &path, Response response);
    QUrl url(const QString &path) const;
    int requests() const { return _requests; }
    // Connections that ended: answered whole and closed, or dropped by the client.
    int closedConnections() const { return _closed; }
    // The request heads received, in order.
    const QList<QByteArray> &heads() const { return _heads; }

private:
    void _answer(QTcpSocket *socket, const QByteArray &head);

    QTcpServer _server;
    QHash<QString, Response> _routes;
    QList<QByteArray> _heads;
    int _requests = 0;
    int _closed = 0;
};

} // namespace veltrana::harness
