// The server over TLS (wss:// and https://) with a throw-away self-signed certificate.

#include "tests/backend/server/server_fixture.h"

#include <QProcess>
#include <QSslConfiguration>
#include <QSslError>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace veltrana::backend::test {
namespace {

TEST(ServerTlsTest, ServesTheWebSocketOverTls)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        GTEST_SKIP() << "no openssl program to make a certificate";
    // Declared before the services and the server, so it is destroyed after them: its destructor
    // deletes the folder that holds their data, the certificate and the key.
    QTemporaryDir dir;
    const QString cert = dir.path() + QStringLiteral("/cert.pem");
    const QString key = dir.path() + QStringLiteral("/key.pem");
    QProcess make;
    // -nodes leaves the private key unencrypted, so no passphrase is needed to create it or to
    // load it.
    make.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                         "-keyout", key, "-out", cert});
    ASSERT_TRUE(make.waitForFinished(30000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();

    BackendServicesOptions options;
    options.dataFolder = (dir.path() + QStringLiteral("/data")).toStdString();
    options.publicUrl = "https://127.0.0.1:1";
    options.accounts.passwordHash = PasswordHashParams::cheapest();
    BackendServices services(options);
    NewUser user;
    user.email = "ann@example.com";
    user.password = "correct horse";
    services.accounts().createUser(user);
    ServerConfig config;
    // Port 0 lets the system pick a free port; start() returns the one in use, and both sockets
    // below connect to that.
    config.port = 0;
    config.tlsCertFile = cert;
    config.tlsKeyFile = key;
    BackendServer server(config, services);
    const quint16 port = server.start();

    QWebSocket socket;
    QObject::connect(&socket, &QWebSocket::sslErrors, &socket, [&socket](const QList<QSslError> &) {
        socket.ignoreSslErrors(); // the throw-away certificate is self-signed
    });
    std::vector<wire::Frame> frames;
    QObject::connect(&socket, &QWebSocket::textMessageReceived,
                     [&](const QString &text) { frames.push_back(wire::decodeFrame(text.toStdString())); });
    socket.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/").arg(port)));
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000));
    // Sent only once connected, since QWebSocket does not queue messages for a socket that is
    // still opening.
    socket.sendTextMessage(QString::fromStdString(wire::encodeFrame(
        wire::Frame{1, "signIn", Map{{"email", Value("ann@example.com")}, {"password", Value("correct horse")}}})));
    ASSERT_TRUE(waitUntil([&] { return !frames.empty(); }));
    EXPECT_EQ(frames[0].type, "reply");

    // A plain (unencrypted) WebSocket is not served on the TLS port.
    QWebSocket plain;
    plain.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    // The result is not checked: running out the 1500 ms is the expected course, and the state
    // afterwards decides.
    waitUntil([&] { return plain.state() == QAbstractSocket::ConnectedState; }, 1500);
    EXPECT_NE(plain.state(), QAbstractSocket::ConnectedState);
}

} // namespace
} // namespace veltrana::backend::test
