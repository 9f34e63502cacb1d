// The signed-in user survives a restart of the App: the refresh token is kept in the
// keychain or in a 0600 file.

#include "backend/client/remote/refresh_token_stores.h"
#include "backend/client/remote/remote_clients.h"
#include "tests/backend/client/remote/client_harness.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include <sys/stat.h>

namespace veltrana::backend::test {
namespace {

using veltrana::test::await;

TEST(RefreshTokenStoreTest, FileStoreKeepsTheTokenPrivate)
{
    QTemporaryDir dir;
    const std::filesystem::path file = dir.path().toStdString() + "/app/session-token";
    FileRefreshTokenStore store(file);
    EXPECT_FALSE(await(store.load()));
    await(store.save("secret-token"));
    EXPECT_EQ(await(store.load()), std::optional<std::string>("secret-token"));
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    await(store.save("newer"));
    EXPECT_EQ(await(store.load()), std::optional<std::string>("newer"));
    await(store.clear());
    EXPECT_FALSE(await(store.load()));
}

TEST(RefreshTokenStoreTest, KeychainStoreRoundTripsWithOrWithoutAKeychain)
{
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    auto store = defaultRefreshTokenStore(folder, QStringLiteral("ws://127.0.0.1:1/test-") + dir.path());
    await(store->save("keychain-token"));
    EXPECT_EQ(await(store->load()), std::optional<std::string>("keychain-token"));
    await(store->clear());
    EXPECT_FALSE(await(store->load()));
}

TEST(SessionPersistenceTest, TheUserSurvivesARestartOfTheApp)
{
    TestBackend backend;
    const std::string ann = backend.addUser("ann@example.com");
    QTemporaryDir appData;
    const std::filesystem::path file = appData.path().toStdString() + "/session-token";
    RemoteConnectionOptions options;
    options.url = QUrl(backend.url());
    {
        RemoteConnection connection(options);
        connection.open();
        await(connection.waitConnected());
        RemoteAuthSession auth(connection, std::make_unique<FileRefreshTokenStore>(file));
        await(auth.signIn("ann@example.com", "correct horse"));
    }
    {
        // The App starts again.
        RemoteConnection connection(options);
        connection.open();
        await(connection.waitConnected());
        RemoteAuthSession auth(connection, std::make_unique<FileRefreshTokenStore>(file));
        ASSERT_TRUE(await(auth.restore()));
        EXPECT_EQ(auth.uid(), ann);
        RemoteDatabase db(connection);
        EXPECT_FALSE(await(db.get(db.doc("users/" + ann + "/workspacePrefs/n"))).exists());
        await(auth.signOut());
    }
    {
        RemoteConnection connection(options);
        connection.open();
        await(connection.waitConnected());
        RemoteAuthSession auth(connection, std::make_unique<FileRefreshTokenStore>(file));
        EXPECT_FALSE(await(auth.restore()));
        EXPECT_FALSE(auth.currentUser());
    }
}

TEST(SessionPersistenceTest, RemoteClientsRestoreTheUserOfTheLastRun)
{
    TestBackend backend;
    const std::string ann = backend.addUser("ann@example.com");
    QTemporaryDir appData;
    const std::filesystem::path folder = appData.path().toStdString();
    {
        RemoteClients clients(QUrl(backend.url()), folder);
        EXPECT_FALSE(await(clients.start()));
        await(clients.auth().signInWithEmailAndPassword("ann@example.com", "correct horse"));
        await(clients.database().set(clients.database().doc("users/" + ann + "/workspacePrefs/n"), Map{{"v", Value(1)}}));
    }
    RemoteClients again(QUrl(backend.url()), folder);
    ASSERT_TRUE(await(again.start()));
    ASSERT_TRUE(again.auth().currentUser());
    EXPECT_EQ(again.auth().currentUser()->uid, ann);
    EXPECT_TRUE(await(again.database().get(again.database().doc("users/" + ann + "/workspacePrefs/n"))).exists());
    await(again.auth().signOut());
}

TEST(SessionPersistenceTest, StartingWithoutABackendDoesNotFail)
{
    QTemporaryDir appData;
    // A port nothing listens on: start() gives up waiting, the connection keeps trying.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    RemoteClients clients(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)), appData.path().toStdString());
    EXPECT_FALSE(await(clients.start(std::chrono::milliseconds(300))));
    EXPECT_FALSE(clients.connection().isConnected());
}

} // namespace
} // namespace veltrana::backend::test
