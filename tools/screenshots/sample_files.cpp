/*
 * Answers HTTP requests on loopback from a table of bodies held in memory, and offers a timed
 * event loop wait and a drawn test picture. Publishing stores a body under its path and returns
 * the URL to fetch it from; the server starts with the first call. Requests are handled by the
 * event loop of the thread that made that call, so a client gets its answer while that loop runs,
 * for example inside waitUntil. The table is keyed by the whole request target, query included.
 */
#include "sample_files.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace veltrana::screenshots {

namespace {

// Serves fixed bodies by path to GET requests, one request per connection.
class SampleFileServer : public QObject
{
public:
    static SampleFileServer &instance()
    {
        // Kept on the heap and not destroyed at exit, so its sockets are not torn down after the
        // application object is gone.
        static auto *server = new SampleFileServer;
        return *server;
    }

    // Publishing a path again replaces its body. The path needs its leading slash, as it is
    // appended directly to the port.
    QUrl publish(const QString &path, const QByteArray &body, const QByteArray &type)
    {
        _files.insert(path, {body, type});
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path));
    }

private:
    SampleFileServer()
    {
        // Port 0 lets the system pick a free port, which is why publish asks the server for the
        // number.
        _server.listen(QHostAddress::LocalHost, 0);
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = _server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // A request may arrive in several pieces, so each connection collects its bytes in
                // a buffer shared with its handler until the blank line that ends the headers.
                auto request = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    *request += socket->readAll();
                    if (request->contains("\r\n\r\n"))
                        _reply(socket, *request);
                });
            }
        });
    }

    void _reply(QTcpSocket *socket, const QByteArray &request)
    {
        // The request line reads "GET /path HTTP/1.1", so the second word is the target. It is
        // compared as sent, without decoding or dropping the query.
        const QList<QByteArray> words = request.split(' ');
        const auto file = _files.constFind(words.size() > 1 ? QString::fromLatin1(words[1]) : QString());
        if (file == _files.constEnd()) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        } else {
            // "Range: bytes=N-" (a player seeking): the rest of the body from N.
            const QByteArray &body = file->first;
            const QByteArray lower = request.toLower();
            // The searched text is 15 characters long, hence the offsets below. For "bytes=200-"
            // the number is 200; for "bytes=-500" it is empty, numeric stays false and the full
            // body is sent.
            const qsizetype range = lower.indexOf("\r\nrange: bytes=");
            bool numeric = false;
            const qsizetype from = range < 0 ? 0
                                             : lower.mid(range + 15, lower.indexOf('-', range + 15) - range - 15)
                                                   .trimmed()
                                                   .toLongLong(&numeric);
            // With a body of 1000 bytes and N = 200 the reply says 200-999/1000 with a length of
            // 800. Zero or a start beyond the end falls through to the full reply.
            if (numeric && from > 0 && from < body.size()) {
                socket->write("HTTP/1.1 206 Partial Content\r\nContent-Type: " + file->second +
                              "\r\nAccept-Ranges: bytes\r\nContent-Range: bytes " + QByteArray::number(from) + '-' +
                              QByteArray::number(body.size() - 1) + '/' + QByteArray::number(body.size()) +
                              "\r\nContent-Length: " + QByteArray::number(body.size() - from) +
                              "\r\nConnection: close\r\n\r\n");
                socket->write(body.mid(from));
            } else {
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + file->second + "\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
                socket->write(body);
            }
        }
        // Closes after the pending bytes are written, matching the "Connection: close" header.
        socket->disconnectFromHost();
    }

    QTcpServer _server;
    QHash<QString, std::pair<QByteArray, QByteArray>> _files;
};

} // namespace

QUrl publishSampleFile(const QString &path, const QByteArray &body, const QByteArray &type)
{
    return SampleFileServer::instance().publish(path, body, type);
}

// Runs the event loop until done holds or the time is up.
void waitUntil(const std::function<bool()> &done, int milliseconds)
{
    // The condition is checked before the clock, so one that already holds returns at once. The
    // caller is not told about a timeout and has to check for itself; a condition that stays false
    // makes this a plain delay with events running.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A landscape at dusk: sky, sun, two hills.
QByteArray landscapeJpeg(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(0x2B, 0x4C, 0x7E));
    sky.setColorAt(0.7, QColor(0xF2, 0x9E, 0x6B));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFF, 0xE0, 0x8A));
    painter.drawEllipse(QPointF(size.width() * 0.68, size.height() * 0.55), size.height() * 0.12,
                        size.height() * 0.12);
    // Heights are fractions from the top, so a smaller value is higher. At 400 pixels, 0.75, 0.5
    // and 0.7 start the edge at 300, pull it towards 200 and end it at 280.
    const auto hill = [&](double left, double peak, double right, const QColor &colour) {
        QPainterPath path;
        path.moveTo(0, size.height() * left);
        path.cubicTo(size.width() * 0.3, size.height() * peak, size.width() * 0.6, size.height() * peak,
                     size.width(), size.height() * right);
        path.lineTo(size.width(), size.height());
        path.lineTo(0, size.height());
        painter.setBrush(colour);
        painter.drawPath(path);
    };
    hill(0.75, 0.5, 0.7, QColor(0x3B, 0x5D, 0x4A));
    hill(0.85, 0.7, 0.9, QColor(0x22, 0x3A, 0x2E));
    // Painting has to be finished before the image is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

} // namespace veltrana::screenshots
