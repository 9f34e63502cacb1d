// The network module is found where the program looks for it, and its HTTP client answers
// what a server on loopback sends: the status, the body in pieces, the failure of an address
// nothing listens on. A transfer ended from inside its own callback says nothing more.

#include "app/core/modules/module_library.h"
#include "app/core/modules/network_module_loader.h"
#include "tests/support/test_support.h"
#include "tools/harness/loopback_http_server.h"

#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::await;

TEST(NetworkModuleLoader, FindsTheModuleOnceAndSaysWhyWhenItCannot)
{
    QString error;
    net::NetworkModule *module = loadNetworkModule(programModuleFolders(), &error);
    ASSERT_NE(module, nullptr) << error.toStdString();
    EXPECT_EQ(networkModule(), module);
    EXPECT_TRUE(networkModuleError().isEmpty());

    QTemporaryDir empty;
    EXPECT_EQ(loadNetworkModule({empty.path()}, &error), nullptr);
    EXPECT_TRUE(error.contains(QLatin1String(kNetworkModuleFileName))) << error.toStdString();
}

TEST(NetworkModuleHttp, AnswersWithTheStatusAndTheWholeBody)
{
    harness::LoopbackHttpServer server;
    harness::LoopbackHttpServer::Response pieces;
    pieces.body = QByteArray(50'000, 'x');
    pieces.chunkSize = 8'000;
    pieces.chunkIntervalMs = 5;
    server.serve(QStringLiteral("/pieces"), pieces);
    harness::LoopbackHttpServer::Response missing;
    missing.status = 404;
    missing.body = "gone";
    server.serve(QStringLiteral("/missing"), missing);
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    const QUrl nobody(QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
    closed.close();

    struct Case
    {
        const char *name;
        QUrl url;
        int status;
        QByteArray body;
        bool fails;
    };
    const Case cases[] = {
        {"body in pieces", server.url(QStringLiteral("/pieces")), 200, pieces.body, false},
        {"an error status is an answer", server.url(QStringLiteral("/missing")), 404, "gone", false},
        {"nobody listens", nobody, 0, {}, true},
    };
    const std::unique_ptr<net::HttpClient> client = makeHttpClient();
    for (const Case &c : cases) {
        const HttpResult result = await(httpGet(*client, net::HttpRequest{c.url}));
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.body, c.body) << c.name;
        EXPECT_EQ(result.error != 0, c.fails) << c.name;
        EXPECT_EQ(result.errorText.isEmpty(), !c.fails) << c.name;
    }
}

TEST(NetworkModuleHttp, ATransferEndedInItsOwnCallbackSaysNoMore)
{
    harness::LoopbackHttpServer server;
    harness::LoopbackHttpServer::Response pieces;
    pieces.body = QByteArray(40'000, 'y');
    pieces.chunkSize = 4'000;
    pieces.chunkIntervalMs = 5;
    server.serve(QStringLiteral("/pieces"), pieces);
    const std::unique_ptr<net::HttpClient> client = makeHttpClient();

    std::unique_ptr<net::HttpTransfer> transfer;
    int pieceCount = 0;
    bool finished = false;
    net::HttpTransfer::Callbacks callbacks;
    callbacks.data = [&](const QByteArray &) {
        ++pieceCount;
        transfer.reset();
    };
    callbacks.finished = [&](int, int, const QString &) { finished = true; };
    transfer = client->get(net::HttpRequest{server.url(QStringLiteral("/pieces"))}, std::move(callbacks));
    ASSERT_TRUE(test::waitUntil([&] { return pieceCount > 0; }));
    // The connection ends (dropped by the client, or answered whole); what was still on its way
    // then has a moment to arrive.
    ASSERT_TRUE(test::waitUntil([&] { return server.closedConnections() == 1; }, 30000));
    test::waitUntil([] { return false; }, 100);
    EXPECT_EQ(pieceCount, 1);
    EXPECT_FALSE(finished);
}

} // namespace
} // namespace veltrana
