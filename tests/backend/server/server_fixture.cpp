/*
 * Runs a backend inside the test process on loopback and drives it with two clients, one
 * exchanging decoded frames over a QWebSocket and one writing bytes to a TCP socket. The server
 * works on a reference to the services, so services are built before it and dropped after it.
 * Waits run the event loop through waitUntil(), which lets Qt deliver socket events while a test
 * blocks. Incoming data collects in a client's queue or buffer, and reads look there first, so
 * what came early is still found.
 */
#include "tests/backend/server/server_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace veltrana::backend::test {

// Without a given folder the data lives under the temporary directory and goes away with this
// object. Port 0 lets the system pick a free port, which start() then reports.
TestBackend::TestBackend(ServerLimits serverLimits, std::optional<QString> folder, std::string databaseUrl)
    : database(std::move(databaseUrl))
    , limits(serverLimits)
{
    dataFolder = folder ? *folder : dir.path() + QStringLiteral("/data");
    _start(0);
}

TestBackend::~TestBackend()
{
    // The server refers to the services, so it must be gone before they are.
    server.reset();
    services.reset();
}

void TestBackend::_start(quint16 wantedPort)
{
    BackendServicesOptions options;
    options.dataFolder = dataFolder.toStdString();
    options.database = database;
    // The services are built before the server listens, so this is a fixed address and not the one
    // the server gets.
    options.publicUrl = "http://127.0.0.1:1";
    options.clock = &clock;
    options.accounts.passwordHash = PasswordHashParams::cheapest();
    // The services and the server both work with limits; copying from the same member keeps them
    // in agreement, also after a restart.
    options.maxUploadBytes = limits.maxUploadBytes;
    options.maxAccountBytes = limits.maxAccountBytes;
    services = std::make_unique<BackendServices>(options);
    _listen(wantedPort);
}

void TestBackend::_listen(quint16 wantedPort)
{
    ServerConfig config;
    config.listenAddress = QStringLiteral("127.0.0.1");
    config.port = wantedPort;
    config.limits = limits;
    // Each attempt builds a new server. It is stored before start() is called, so a start that
    // throws leaves an object behind, which the retry below drops.
    const auto bind = [&] {
        server = std::make_unique<BackendServer>(config, *services);
        port = server->start();
    };
    if (wantedPort == 0) {
        bind();
        return;
    }
    // The same port again (after a stop or a restart): it binds once the closed sockets have
    // let it go.
    std::exception_ptr refused;
    // Another attempt is made whenever waitUntil() checks its condition, for up to ten seconds.
    // Only BackendError counts as a reason to try again.
    const bool bound = waitUntil(
        [&] {
            try {
                bind();
                return true;
            } catch (const BackendError &) {
                // Kept so that the caller gets the real cause once the time is up, not just a note
                // that binding failed.
                refused = std::current_exception();
                server.reset();
                return false;
            }
        },
        10000);
    if (!bound)
        std::rethrow_exception(refused);
}

void TestBackend::stopServer()
{
    server.reset();
}

void TestBackend::startServer()
{
    // stopServer() leaves the port member alone, so it still holds the number the clients know.
    _listen(port);
}

void TestBackend::restart()
{
    const quint16 old = port;
    server.reset();
    // The old services are released before _start() opens new ones over the same folder and
    // database. The clock is a member and keeps its time across the restart.
    services.reset();
    _start(old);
}

std::string TestBackend::addUser(const std::string &email, const std::string &password)
{
    NewUser user;
    user.email = email;
    user.password = password;
    return services->accounts().createUser(user).uid;
}

QString TestBackend::url() const { return QStringLiteral("ws://127.0.0.1:%1/").arg(port); }
QString TestBackend::httpUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

RawClient::RawClient(const QString &url)
{
    // Connected before open(), so that no frame can arrive unheard. The constructor does not
    // report a failed connection; a test that cares asks isConnected().
    QObject::connect(&_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
        _frames.push_back(wire::decodeFrame(text.toStdString()));
    });
    _socket.open(QUrl(url));
    waitUntil([this] { return isConnected(); });
}

void RawClient::sendText(const QByteArray &text) { _socket.sendTextMessage(QString::fromUtf8(text)); }

namespace {

// The result of a piece joined to what came before it; the frame is the last one's.
void joinPieceOf(std::optional<wire::Frame> &joined, wire::Frame piece)
{
    if (!joined) {
        joined = std::move(piece);
        return;
    }
    // The result so far is taken out before the newest piece replaces the frame. After three
    // pieces, joined holds the third one's other fields with the results of all three, so
    // hasMorePieces() reflects the latest piece.
    Value whole = joined->body.find("result") ? *joined->body.find("result") : Value();
    if (Value *result = piece.body.find("result"))
        wire::joinResultPiece(whole, std::move(*result));
    joined = std::move(piece);
    joined->body.set("result", std::move(whole));
}

} // namespace

wire::Frame RawClient::request(const std::string &type, Map body)
{
    // Ids start at 1, because id 0 marks a push.
    const std::int64_t id = _nextId++;
    const std::string text = wire::encodeFrame(wire::Frame{id, type, std::move(body)});
    _socket.sendTextMessage(QString::fromStdString(text));
    std::optional<wire::Frame> found;
    _lastPieces = 0;
    waitUntil([&] {
        // One piece is taken per check: erasing invalidates the iterator, so the lambda returns at
        // once and the next check looks for the next piece. Frames with other ids stay queued for
        // nextPush() and nextFrame().
        for (auto it = _frames.begin(); it != _frames.end(); ++it)
            if (it->id == id) {
                ++_lastPieces;
                joinPieceOf(found, std::move(*it));
                _frames.erase(it);
                return !wire::hasMorePieces(*found);
            }
        return false;
    }, 20000);
    // A result that stopped halfway counts as no reply. The test is marked as failed, and the
    // made-up frame lets it run on.
    if (!found || wire::hasMorePieces(*found)) {
        ADD_FAILURE() << "no reply to " << type;
        return wire::Frame{id, "timeout", {}};
    }
    return *found;
}

std::optional<wire::Frame> RawClient::nextPush(int timeoutMs)
{
    std::optional<wire::Frame> found;
    _lastPieces = 0;
    waitUntil(
        [&] {
            // The first push found settles which one is being joined. After that only frames of
            // the same type with an equal "listen" value are taken, so pushes to other listeners
            // keep their place in the queue.
            for (auto it = _frames.begin(); it != _frames.end(); ++it)
                if (it->id == 0 && (!found || (it->type == found->type && it->body.find("listen")
                                               && *it->body.find("listen") == *found->body.find("listen")))) {
                    ++_lastPieces;
                    joinPieceOf(found, std::move(*it));
                    _frames.erase(it);
                    return !wire::hasMorePieces(*found);
                }
            return false;
        },
        timeoutMs);
    // Time ran out between pieces. Those already taken do not go back into the queue.
    if (found && wire::hasMorePieces(*found))
        return std::nullopt;
    return found;
}

std::optional<wire::Frame> RawClient::nextFrame(int timeoutMs)
{
    if (!waitUntil([&] { return !_frames.empty(); }, timeoutMs))
        return std::nullopt;
    // Pieces are not joined here: each comes back as a frame of its own.
    auto frame = _frames.front();
    _frames.pop_front();
    return frame;
}

wire::Frame RawClient::signIn(const std::string &email, const std::string &password)
{
    return request("signIn", Map{{"email", Value(email)}, {"password", Value(password)}});
}

bool RawClient::waitDisconnected(int timeoutMs)
{
    return waitUntil([this] { return _socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

RawSocket::RawSocket(quint16 port, const QString &from, int receiveBufferBytes)
{
    // Binding creates the descriptor that setsockopt() needs, and the size has to be set before
    // connecting, since TCP settles its window scaling in the handshake. Without a local address
    // the size has no effect.
    if (!from.isEmpty() && _socket.bind(QHostAddress(from)) && receiveBufferBytes > 0) {
        ::setsockopt(int(_socket.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes,
                     sizeof receiveBufferBytes);
        // Keeps Qt from reading ahead into its own buffer, so unread data stays in the small
        // kernel buffer.
        _socket.setReadBufferSize(1);
    }
    _socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    waitUntil([this] { return _socket.state() == QAbstractSocket::ConnectedState; });
}

void RawSocket::write(const QByteArray &bytes)
{
    _socket.write(bytes);
    // Hands the bytes to the kernel now, without waiting for the event loop to run.
    _socket.flush();
}

// Nothing is consumed: the whole buffer is returned, and a later call sees the same bytes again
// unless the caller cuts them off, as upgrade() and readFrame() do.
QByteArray RawSocket::readUntil(const std::function<bool(const QByteArray &)> &done, int timeoutMs)
{
    waitUntil(
        [&] {
            _buffer += _socket.readAll();
            return done(_buffer) || _socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    _buffer += _socket.readAll();
    return _buffer;
}

QByteArray RawSocket::readAnswer(int timeoutMs)
{
    // The condition never holds, so only the peer's close or the timeout ends the wait.
    return readUntil([](const QByteArray &) { return false; }, timeoutMs);
}

bool RawSocket::waitClosed(int timeoutMs)
{
    return waitUntil(
        [this] {
            // Reading goes on during the wait, because a full read buffer could keep Qt from
            // noticing the close.
            _buffer += _socket.readAll();
            return _socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
}

bool RawSocket::upgrade()
{
    // The key can be fixed because only the status of the answer is checked, not the accept value
    // computed from the key.
    write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const QByteArray head = readUntil([](const QByteArray &b) { return b.contains("\r\n\r\n"); });
    const auto end = head.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    // Frames may arrive right behind the head; they stay in the buffer for readFrame().
    _buffer = _buffer.mid(end + 4);
    return head.startsWith("HTTP/1.1 101");
}

void RawSocket::sendFrame(const QByteArray &payload, bool masked, int opcode, bool final)
{
    QByteArray frame;
    // The top bit marks the last fragment: a whole text message starts with 0x81, an open one with
    // 0x01, and its closing continuation with 0x80.
    frame.append(char((final ? 0x80 : 0) | opcode));
    const char maskBit = masked ? char(0x80) : char(0);
    // Up to 125 the length fits beside the mask bit. 126 announces two more bytes and 127 eight,
    // high byte first: 300 is sent as 126, 0x01, 0x2c.
    if (payload.size() < 126) {
        frame.append(char(maskBit | payload.size()));
    } else if (payload.size() < 65536) {
        frame.append(char(maskBit | 126));
        frame.append(char((payload.size() >> 8) & 0xff));
        frame.append(char(payload.size() & 0xff));
    } else {
        frame.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((quint64(payload.size()) >> shift) & 0xff));
    }
    if (!masked) {
        frame.append(payload);
    } else {
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.append(mask, 4);
        // Each byte is XORed with the mask byte at its position modulo four, so the fifth uses
        // 0x11 again. The receiver undoes it the same way.
        for (qsizetype i = 0; i < payload.size(); ++i)
            frame.append(char(payload[i] ^ mask[i % 4]));
    }
    write(frame);
}

int RawSocket::WsFrame::closeCode() const
{
    if (opcode != 8 || payload.size() < 2)
        return 0;
    // The code is sent high byte first: 0x03 0xe8 is 1000. The casts keep a byte such as 0xe8 from
    // turning negative where char is signed.
    return (quint8(payload[0]) << 8) | quint8(payload[1]);
}

std::optional<int> RawSocket::readCloseCode(int timeoutMs)
{
    // The timeout applies to each frame, so skipping several can take longer in all.
    while (const auto frame = readFrame(timeoutMs)) {
        if (frame->opcode == 8)
            return frame->closeCode();
    }
    return std::nullopt;
}

std::optional<RawSocket::WsFrame> RawSocket::readFrame(int timeoutMs)
{
    std::optional<WsFrame> frame;
    // Returns false, leaving the buffer alone, until a whole frame is there. No masking key is
    // looked for, since a server sends its frames unmasked.
    auto parse = [&](const QByteArray &b) {
        if (b.size() < 2)
            return false;
        qsizetype length = quint8(b[1]) & 0x7f;
        qsizetype at = 2;
        if (length == 126) {
            if (b.size() < 4)
                return false;
            length = (quint8(b[2]) << 8) | quint8(b[3]);
            at = 4;
        } else if (length == 127) {
            if (b.size() < 10)
                return false;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | quint8(b[2 + i]);
            at = 10;
        }
        if (b.size() < at + length)
            return false;
        // The payload is copied out before the buffer is cut, because b refers to that same
        // buffer. The final bit is dropped, so fragments come back as separate frames.
        frame = WsFrame{quint8(b[0]) & 0x0f, b.mid(at, length)};
        _buffer = _buffer.mid(at + length);
        return true;
    };
    // A frame may already be waiting behind the last one read.
    if (parse(_buffer))
        return frame;
    readUntil([&](const QByteArray &b) { return parse(b); }, timeoutMs);
    return frame;
}

std::optional<wire::Frame> RawSocket::readWireFrame(int timeoutMs)
{
    for (;;) {
        auto frame = readFrame(timeoutMs);
        if (!frame || frame->opcode == 8)
            return std::nullopt;
        if (frame->opcode == 1)
            return wire::decodeFrame(frame->payload.toStdString());
    }
}

} // namespace veltrana::backend::test
