#include "tests/backend/server/server_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

namespace veltrana::backend::test {

TestBackend::TestBackend(ServerLimits serverLimits, std::optional<QString> folder)
    : limits(serverLimits)
{
    dataFolder = folder ? *folder : dir.path() + QStringLiteral("/data");
    _start(0);
}

TestBackend::~TestBackend()
{
    server.reset();
    services.reset();
}

void TestBackend::_start(quint16 wantedPort)
{
    BackendServicesOptions options;
    options.dataFolder = dataFolder.toStdString();
    options.publicUrl = "http://127.0.0.1:1";
    options.clock = &clock;
    options.accounts.passwordHash = PasswordHashParams::cheapest();
    options.maxUploadBytes = limits.maxUploadBytes;
    services = std::make_unique<BackendServices>(options);
    ServerConfig config;
    config.listenAddress = QStringLiteral("127.0.0.1");
    config.port = wantedPort;
    config.limits = limits;
    server = std::make_unique<BackendServer>(config, *services);
    port = server->start();
}

void TestBackend::restart()
{
    const quint16 old = port;
    server.reset();
    services.reset();
    // Let the closed sockets go before binding the same port again.
    waitUntil([] { return false; }, 100);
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
    QObject::connect(&_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
        _frames.push_back(wire::decodeFrame(text.toStdString()));
    });
    _socket.open(QUrl(url));
    waitUntil([this] { return isConnected(); });
}

void RawClient::sendText(const QByteArray &text) { _socket.sendTextMessage(QString::fromUtf8(text)); }

wire::Frame RawClient::request(const std::string &type, Map body)
{
    const std::int64_t id = _nextId++;
    const std::string text = wire::encodeFrame(wire::Frame{id, type, std::move(body)});
    _socket.sendTextMessage(QString::fromStdString(text));
    std::optional<wire::Frame> found;
    waitUntil([&] {
        for (auto it = _frames.begin(); it != _frames.end(); ++it)
            if (it->id == id) {
                found = *it;
                _frames.erase(it);
                return true;
            }
        return false;
    });
    if (!found) {
        ADD_FAILURE() << "no reply to " << type;
        return wire::Frame{id, "timeout", {}};
    }
    return *found;
}

std::optional<wire::Frame> RawClient::nextPush(int timeoutMs)
{
    std::optional<wire::Frame> found;
    waitUntil(
        [&] {
            for (auto it = _frames.begin(); it != _frames.end(); ++it)
                if (it->id == 0) {
                    found = *it;
                    _frames.erase(it);
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

std::optional<wire::Frame> RawClient::nextFrame(int timeoutMs)
{
    if (!waitUntil([&] { return !_frames.empty(); }, timeoutMs))
        return std::nullopt;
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

} // namespace veltrana::backend::test
