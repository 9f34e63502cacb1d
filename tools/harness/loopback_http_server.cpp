/*
 * Each accepted socket gathers its request head until the blank line, then _answer() looks the
 * path up in the route table that serve() fills and writes the reply. The reply is the body as
 * given, a byte range of it, or a 404, and the connection closes after it. Everything hangs on Qt
 * signals, so a thread with a running event loop must own the server, and routes can be added or
 * replaced between requests. The request count and the heads grow together, one entry for each
 * answered request.
 */
#include "tools/harness/loopback_http_server.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace veltrana::harness {

LoopbackHttpServer::LoopbackHttpServer()
{
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = _server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, this, [this] { ++_closed; });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // A head can arrive over several reads, so the buffer is shared with the handler and
            // lives as long as that connection to readyRead does.
            auto head = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
                if (head->endsWith("\r\n\r\n"))
                    return; // one request per connection
                *head += socket->readAll();
                if (head->contains("\r\n\r\n"))
                    _answer(socket, *head);
            });
        }
    });
}

void LoopbackHttpServer::_answer(QTcpSocket *socket, const QByteArray &head)
{
    const QList<QByteArray> words = head.split(' ');
    const QString path = words.size() > 1 ? QString::fromLatin1(words[1]) : QString();
    ++_requests;
    _heads << head;
    auto it = _routes.constFind(path);
    if (it == _routes.constEnd())
        it = _routes.constFind(path.section(QLatin1Char('?'), 0, 0)); // a path served without a query answers any
    if (it == _routes.constEnd()) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    // A copy, because a range cuts the body below and the stored route must stay whole for the
    // next request.
    Response response = *it;
    QByteArray status = QByteArray::number(response.status) + (response.status == 200 ? " OK" : " Status");
    QByteArray extra;
    // "Range: bytes=a-b" (either end may be missing) of a complete body.
    static const QRegularExpression range(QStringLiteral("\\r\\nRange: bytes=(\\d*)-(\\d*)"),
                                          QRegularExpression::CaseInsensitiveOption);
    const auto match = range.match(QString::fromLatin1(head));
    // A response with a declared length is left out, so that a deliberately false length reaches
    // the client unchanged.
    if (match.hasMatch() && response.status == 200 && !response.declaredLength) {
        const qint64 size = response.body.size();
        qint64 from = match.captured(1).isEmpty() ? 0 : match.captured(1).toLongLong();
        qint64 to = match.captured(2).isEmpty() ? size - 1 : std::min(size - 1, match.captured(2).toLongLong());
        // A missing start means the last bytes: for a body of 100, "bytes=-10" gives 90 to 99,
        // while "bytes=90-" reaches the same range through the defaults above.
        if (match.captured(1).isEmpty() && !match.captured(2).isEmpty()) {
            from = std::max<qint64>(0, size - match.captured(2).toLongLong());
            to = size - 1;
        }
        if (from < size && from <= to) {
            status = "206 Partial Content";
            extra = "Content-Range: bytes " + QByteArray::number(from) + "-" + QByteArray::number(to) + "/" +
                    QByteArray::number(size) + "\r\n";
            // Both ends are inclusive, hence the + 1: "bytes=10-19" sends 10 bytes.
            response.body = response.body.mid(from, to - from + 1);
        }
    }
    QByteArray out = "HTTP/1.1 " + status + "\r\nContent-Type: " + response.contentType + "\r\nAccept-Ranges: bytes\r\n" + extra;
    const qint64 declared = response.declaredLength.value_or(response.body.size());
    if (declared >= 0)
        out += "Content-Length: " + QByteArray::number(declared) + "\r\n";
    out += "Connection: close\r\n\r\n";
    socket->write(out);
    if (response.chunkSize <= 0) {
        socket->write(response.body);
        socket->disconnectFromHost();
        return;
    }
    // The body in pieces, one per interval, then the end of the connection.
    auto rest = std::make_shared<QByteArray>(response.body);
    // A child of the socket, so a client that drops the connection also ends the timer.
    auto *timer = new QTimer(socket);
    timer->setInterval(response.chunkIntervalMs);
    const int chunk = response.chunkSize;
    // The head has already gone out, and the first piece follows one interval later. A body of 10
    // with pieces of 4 goes out as 4, 4 and 2, and the tick that sends the last piece closes the
    // connection.
    connect(timer, &QTimer::timeout, socket, [socket, rest, timer, chunk] {
        socket->write(rest->left(chunk));
        rest->remove(0, chunk);
        if (rest->isEmpty()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start();
}

void LoopbackHttpServer::serve(const QString &path, const QByteArray &body, const QByteArray &contentType)
{
    Response response;
    response.body = body;
    response.contentType = contentType;
    _routes.insert(path, std::move(response));
}

void LoopbackHttpServer::serve(const QString &path, Response response) { _routes.insert(path, std::move(response)); }

QUrl LoopbackHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path));
}

} // namespace veltrana::harness
