/*
 * Checks which addresses the repository probes and how probe answers become a yes or no about
 * internet access. The first two tests only inspect the configured probe list, once with defaults
 * and once from a settings file. The last one sends real requests to loopback servers with fixed
 * statuses and to a port that nobody serves.
 */
#include "app/core/services/network_repository.h"

#include "tests/support/test_support.h"
#include "tools/harness/loopback_http_server.h"

#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::await;

// A loopback HTTP server that answers its probe address with one status.
class StatusServer
{
public:
    explicit StatusServer(int status)
    {
        harness::LoopbackHttpServer::Response response;
        response.status = status;
        _server.serve(QStringLiteral("/probe"), response);
    }
    QString url() const { return _server.url(QStringLiteral("/probe")).toString(); }
    int requests() const { return _server.requests(); }

private:
    harness::LoopbackHttpServer _server;
};

// An address nothing listens on.
QString closedPortUrl()
{
    // Listening without naming a port lets the system choose a free one. Its number has to be read
    // before close, after which connections to it find no listener.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return QStringLiteral("http://127.0.0.1:%1/").arg(port);
}

TEST(NetworkRepositoryTest, DefaultsToThreeHttpsProbesOfThreeSeconds)
{
    const NetworkRepository repository;
    const auto &probes = repository.internetConnection->probes();
    ASSERT_EQ(probes.size(), 3);
    for (const auto &probe : probes) {
        EXPECT_EQ(probe.url.scheme(), "https");
        EXPECT_EQ(probe.timeout, std::chrono::milliseconds(3000));
    }
    EXPECT_EQ(probes[1].url.path(), "/internet-check");
}

TEST(NetworkRepositoryTest, ProbeAddressesComeFromTheSettingAndSkipOtherSchemes)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
    settings.setValue(kNetworkProbeAddressesSetting,
                      QStringList{"http://127.0.0.1:1/", "file:///etc/hosts", "ftp://example.com/", "https://a.example/"});
    const NetworkRepository repository(&settings);
    const auto &probes = repository.internetConnection->probes();
    // Of the four addresses only the http and https ones remain, in the order in which the setting
    // lists them.
    ASSERT_EQ(probes.size(), 2);
    EXPECT_EQ(probes[0].url, QUrl("http://127.0.0.1:1/"));
    EXPECT_EQ(probes[1].url, QUrl("https://a.example/"));
}

TEST(NetworkRepositoryTest, ReachableWhenAnyProbeAnswersWithSuccess)
{
    StatusServer ok(204);
    StatusServer broken(503);
    // The successful probe stands last, so neither a refused connection nor a 503 may settle the
    // result before it is heard.
    InternetConnection mixed({InternetProbe{QUrl(closedPortUrl())}, InternetProbe{QUrl(broken.url())},
                              InternetProbe{QUrl(ok.url())}});
    EXPECT_TRUE(await(mixed.hasInternetAccess()));
    EXPECT_EQ(ok.requests(), 1);
    EXPECT_EQ(broken.requests(), 1);

    // A 503 proves that a server answered, yet it does not count as access.
    InternetConnection none({InternetProbe{QUrl(closedPortUrl())}, InternetProbe{QUrl(broken.url())}});
    EXPECT_FALSE(await(none.hasInternetAccess()));
}

} // namespace
} // namespace veltrana
