// Which backend clients the App uses, and the whole sign-in against a real veltrana-backend
// on loopback: sign in, start the App again, still signed in, sign out.

#include "tests/app/auth/auth_test_support.h"
#include "tests/backend/client/remote/backend_process.h"

#include "app/stores/auth_store.h"

#include "backend/server/backend_services.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace veltrana {
namespace {

using namespace std::chrono_literals;

// Sets an environment variable for the lifetime of the object.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char *name, const std::optional<std::string> &value) : _name(name)
    {
        if (const char *old = std::getenv(name))
            _previous = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (_previous)
            ::setenv(_name, _previous->c_str(), 1);
        else
            ::unsetenv(_name);
    }

private:
    const char *_name;
    std::optional<std::string> _previous;
};

std::string configurationFailure()
{
    try {
        openBackendClients(std::filesystem::temp_directory_path());
    } catch (const BackendConfigurationError &e) {
        return e.what();
    }
    return "none";
}

TEST(BackendWiringTest, InstalledClientsWinThenTheAddressDecidesAndNothingElseIsGuessed)
{
    test::InProcessBackend backend;
    QTemporaryDir dir;
    {
        ScopedEnvironment url(kBackendUrlVariable, "ws://127.0.0.1:9/");
        installBackendClientsForTests([&](const std::filesystem::path &folder) {
            return std::make_unique<test::InProcessBackendClients>(backend, folder);
        });
        EXPECT_EQ(openBackendClients(dir.path().toStdString())->description(), QStringLiteral("in-process"));
        installBackendClientsForTests({});
        EXPECT_EQ(openBackendClients(dir.path().toStdString())->description(), QStringLiteral("remote ws://127.0.0.1:9/"));
    }
    {
        ScopedEnvironment none(kBackendUrlVariable, std::nullopt);
        EXPECT_NE(configurationFailure().find("No backend is configured: set VELTRANA_BACKEND_URL"), std::string::npos);
    }
    for (const char *bad : {"http://127.0.0.1:8080/", "127.0.0.1:8080", "ws://", "  "}) {
        ScopedEnvironment url(kBackendUrlVariable, std::string(bad));
        EXPECT_NE(configurationFailure(), "none") << bad;
    }
}

// The App against a real backend process: the remote clients chosen by the address, the
// rest of the sign-in services as the App registers them, real time.
class RemoteApp
{
public:
    explicit RemoteApp(const QString &folder) : _folder(folder)
    {
        services = test::SignInServices::registerIn(folder, log.logger);
        clients = std::shared_ptr<BackendClients>(openBackendClients(folder.toStdString() + "/app"));
        registerBackendClients(sl(), clients);
        restoredUser = test::await(clients->start());
        store = AuthStore::create();
        EXPECT_TRUE(test::waitUntil([this] { return store->initialised.get(); }, 10000));
    }
    ~RemoteApp()
    {
        test::await(store->dispose());
        store.reset();
        services = {};
        clients.reset();
        sl().resetForTests();
        test::flushEvents();
    }

    test::LogCapture log;
    test::SignInServices services;
    std::shared_ptr<BackendClients> clients;
    std::shared_ptr<AuthStore> store;
    bool restoredUser = false;

private:
    QString _folder;
};

TEST(BackendWiringTest, SignInStaysAcrossARestartAgainstARealBackendUntilSignOut)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/backend");
    std::string uid;
    {
        backend::BackendServicesOptions options;
        options.dataFolder = data.toStdString();
        options.publicUrl = "http://127.0.0.1:1";
        options.accounts.passwordHash = backend::PasswordHashParams::cheapest();
        backend::BackendServices services(options);
        backend::NewUser user;
        user.email = "ann@example.com";
        user.password = test::kTestPassword;
        uid = services.accounts().createUser(user).uid;
    }
    backend::test::BackendProcess server(data);
    ASSERT_NE(server.port, 0) << server.output().toStdString();
    installBackendClientsForTests({});
    ScopedEnvironment url(kBackendUrlVariable, server.url().toStdString());
    const QString appData = dir.path() + QStringLiteral("/desktop");

    {
        RemoteApp app(appData);
        EXPECT_TRUE(app.clients->description().startsWith(QStringLiteral("remote ws://127.0.0.1:")));
        EXPECT_FALSE(app.restoredUser);
        EXPECT_FALSE(app.store->isSomewhatAuthenticated.get());
        test::await(app.store->attemptPasswordSignIn(QStringLiteral("ann@example.com"), test::kTestPassword));
        EXPECT_EQ(app.store->exception.get(), nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return app.store->isFullyAuthenticated.get(); }, 10000));
        EXPECT_EQ(app.store->session.get()->uid, QString::fromStdString(uid));
        EXPECT_EQ(app.store->session.get()->user->email, QStringLiteral("ann@example.com"));
    }
    {
        // The App starts again: the backend signs the user in again and the stored session
        // is confirmed against it.
        RemoteApp app(appData);
        EXPECT_TRUE(app.restoredUser);
        EXPECT_TRUE(app.store->isSomewhatAuthenticated.get());
        EXPECT_EQ(app.store->session.get()->uid, QString::fromStdString(uid));
        ASSERT_TRUE(test::waitUntil([&] { return app.store->isFullyAuthenticated.get(); }, 10000));

        test::await(app.store->signOut());
        EXPECT_FALSE(app.store->isSomewhatAuthenticated.get());
        EXPECT_EQ(app.services.preferences->allKeys(), QStringList{QString::fromLatin1(kIsFreshInstall)});
        EXPECT_FALSE(app.clients->auth().currentUser());
    }
    {
        RemoteApp app(appData);
        EXPECT_FALSE(app.restoredUser);
        EXPECT_FALSE(app.store->isSomewhatAuthenticated.get());
    }
}

} // namespace
} // namespace veltrana
