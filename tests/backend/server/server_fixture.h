#pragma once

#include "tests/support/test_support.h"

// A backend on a free loopback port over a temporary data folder, and a raw protocol
// client for driving it frame by frame.

#include "backend/common/wire/frame.h"
#include "backend/engine/accounts/clock.h"
#include "backend/server/backend_server.h"
#include "backend/server/backend_services.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>

#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace veltrana::backend::test {

// Runs the event loop until `done` holds or `timeoutMs` passes; returns done().
using veltrana::test::waitUntil;

// "ok" for a reply frame, the error code of an error frame.
inline std::string codeOf(const wire::Frame &frame)
{
    if (frame.type != "error")
        return "ok";
    return frame.body.find("code")->asString();
}

// A loopback port on which nothing listens (a backend that cannot be reached).
inline quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

struct TestBackend
{
    // `database`: empty for SQLite files in the data folder, else the PostgreSQL database
    // (freshPostgresSchema()) that holds accounts and documents.
    explicit TestBackend(ServerLimits limits = {}, std::optional<QString> dataFolder = std::nullopt,
                         std::string database = {});
    ~TestBackend();

    // Creates a user with a cheap password hash; returns its uid.
    std::string addUser(const std::string &email, const std::string &password = "correct horse");
    QString url() const;
    QString httpUrl() const;
    // Stops and starts the server on the same port (the data stays).
    void restart();
    // The server goes away (its clients see the backend unreachable) and comes back on the
    // same port over the same services; meanwhile the services may be used from the test.
    void stopServer();
    void startServer();

    QTemporaryDir dir;
    QString dataFolder;
    std::string database;
    ManualClock clock;
    ServerLimits limits;
    std::unique_ptr<BackendServices> services;
    std::unique_ptr<BackendServer> server;
    quint16 port = 0;

private:
    void _start(quint16 wantedPort);
    void _listen(quint16 wantedPort);
};

// The identity token of a sign-in's reply frame.
inline std::string idTokenOf(const wire::Frame &signIn)
{
    return signIn.field("result").asMap().find("idToken")->asString();
}

// The head of an upload request of `length` bytes to `path`, with the token when given.
inline QByteArray uploadHead(const std::string &path, std::int64_t length, const std::string &token = {})
{
    QByteArray head = "POST /v0/upload?path=" + QByteArray::fromStdString(path).toPercentEncoding()
                      + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                      + QByteArray::number(length) + "\r\n";
    if (!token.empty())
        head += "Authorization: Bearer " + QByteArray::fromStdString(token) + "\r\n";
    return head + "\r\n";
}

class RawClient
{
public:
    explicit RawClient(const QString &url);

    bool isConnected() const { return _socket.state() == QAbstractSocket::ConnectedState; }
    void sendText(const QByteArray &text);
    // Sends a request with a fresh id and waits for its reply or error frame; a reply in
    // pieces is joined into one (lastPieces() says how many came).
    wire::Frame request(const std::string &type, Map body = {});
    // The next push (a frame without an id), waiting up to timeoutMs; a listener's result in
    // pieces is joined into one, as the client library joins it.
    std::optional<wire::Frame> nextPush(int timeoutMs = 5000);
    int lastPieces() const { return _lastPieces; }
    // The next frame of any kind.
    std::optional<wire::Frame> nextFrame(int timeoutMs = 5000);
    wire::Frame signIn(const std::string &email, const std::string &password = "correct horse");
    bool waitDisconnected(int timeoutMs = 5000);

    QWebSocket &socket() { return _socket; }

private:
    QWebSocket _socket;
    std::deque<wire::Frame> _frames;
    std::int64_t _nextId = 1;
    int _lastPieces = 0;
};

// A client over a plain TCP socket, for what a well-behaved client never sends: raw HTTP
// heads, trickled bodies, unmasked WebSocket frames. `from` picks the local address (any
// of 127.0.0.0/8), so tests can come from several addresses.
class RawSocket
{
public:
    // `receiveBufferBytes` (with `from`) shrinks the socket's receive buffer before it
    // connects: a client that does not read then holds little in the kernel.
    explicit RawSocket(quint16 port, const QString &from = {}, int receiveBufferBytes = 0);

    bool isOpen() const { return _socket.state() == QAbstractSocket::ConnectedState; }
    int descriptor() const { return int(_socket.socketDescriptor()); }
    void setReadBufferSize(qint64 bytes) { _socket.setReadBufferSize(bytes); }
    void write(const QByteArray &bytes);
    // What arrived until `done(received)` holds, the peer closed, or the time ran out.
    QByteArray readUntil(const std::function<bool(const QByteArray &)> &done, int timeoutMs = 5000);
    // The HTTP answer (head and what came of the body) once the peer closes.
    QByteArray readAnswer(int timeoutMs = 5000);
    bool waitClosed(int timeoutMs = 5000);

    // WebSocket: the upgrade (true on 101), frames out (masked unless told) and in.
    bool upgrade();
    // `final` false leaves the message open for continuation frames (opcode 0).
    void sendFrame(const QByteArray &payload, bool masked = true, int opcode = 1, bool final = true);
    void sendText(const std::string &text) { sendFrame(QByteArray::fromStdString(text)); }
    struct WsFrame
    {
        int opcode = 0;
        QByteArray payload;
        int closeCode() const; // for a close frame
    };
    std::optional<WsFrame> readFrame(int timeoutMs = 5000);
    // The code of the close frame, skipping the frames before it; none when none comes.
    std::optional<int> readCloseCode(int timeoutMs = 5000);
    // The next text frame decoded, skipping pings.
    std::optional<wire::Frame> readWireFrame(int timeoutMs = 5000);

private:
    QTcpSocket _socket;
    QByteArray _buffer;
};

} // namespace veltrana::backend::test
