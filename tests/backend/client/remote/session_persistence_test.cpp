// The signed-in user survives a restart of the App: the refresh token is kept in the
// keychain or in a 0600 file.

#include "backend/client/remote/refresh_token_stores.h"
#include "tests/backend/client/remote/client_harness.h"

#include <gtest/gtest.h>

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
        EXPECT_FALSE(await(db.get(db.doc("users/" + ann + "/notes/n"))).exists());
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

} // namespace
} // namespace veltrana::backend::test
