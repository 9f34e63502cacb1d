#pragma once

#include "tests/support/test_support.h"

// A backend on a free loopback port over a temporary data folder, and a raw protocol
// client for driving it frame by frame.

#include "backend/common/wire/frame.h"
#include "backend/engine/accounts/clock.h"
#include "backend/server/backend_server.h"
#include "backend/server/backend_services.h"

#include <QTemporaryDir>
#include <QWebSocket>

#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace veltrana::backend::test {

// Runs the event loop until `done` holds or `timeoutMs` passes; returns done().
using veltrana::test::waitUntil;

struct TestBackend
{
    explicit TestBackend(ServerLimits limits = {}, std::optional<QString> dataFolder = std::nullopt);
    ~TestBackend();

    // Creates a user with a cheap password hash; returns its uid.
    std::string addUser(const std::string &email, const std::string &password = "correct horse");
    QString url() const;
    QString httpUrl() const;
    // Stops and starts the server on the same port (the data stays).
    void restart();

    QTemporaryDir dir;
    QString dataFolder;
    ManualClock clock;
    ServerLimits limits;
    std::unique_ptr<BackendServices> services;
    std::unique_ptr<BackendServer> server;
    quint16 port = 0;

private:
    void _start(quint16 wantedPort);
};

class RawClient
{
public:
    explicit RawClient(const QString &url);

    bool isConnected() const { return _socket.state() == QAbstractSocket::ConnectedState; }
    void sendText(const QByteArray &text);
    // Sends a request with a fresh id and waits for its reply or error frame.
    wire::Frame request(const std::string &type, Map body = {});
    // The next push (a frame without an id), waiting up to timeoutMs.
    std::optional<wire::Frame> nextPush(int timeoutMs = 5000);
    // The next frame of any kind.
    std::optional<wire::Frame> nextFrame(int timeoutMs = 5000);
    wire::Frame signIn(const std::string &email, const std::string &password = "correct horse");
    bool waitDisconnected(int timeoutMs = 5000);

    QWebSocket &socket() { return _socket; }

private:
    QWebSocket _socket;
    std::deque<wire::Frame> _frames;
    std::int64_t _nextId = 1;
};

} // namespace veltrana::backend::test
