// Which backend clients the App uses, and the whole sign-in against a real veltrana-backend
// on loopback: sign in, start the App again, still signed in, sign out; and the App started
// while that backend is away.

#include "tests/app/auth/auth_test_support.h"
#include "tests/backend/client/remote/backend_process.h"
#include "tests/support/scoped_environment.h"

#include "app/stores/auth_store.h"

#include "backend/client/remote/local_cache.h"
#include "backend/client/remote/remote_auth.h"
#include "backend/client/remote/remote_database.h"
#include "backend/server/backend_services.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace veltrana {
namespace {

using namespace std::chrono_literals;

using test::ScopedEnvironment;

// Gives the text of the BackendConfigurationError, or "none" when clients could be opened. Clients
// that do open are dropped again without being started, so no connection is waited for, and an
// exception of another type passes through and fails the calling test.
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
    // The factory installed below captures this backend by reference, so it has to be uninstalled
    // before the test returns; the empty function given further down does that.
    test::InProcessBackend backend;
    QTemporaryDir dir;
    {
        ScopedEnvironment url(kBackendUrlVariable, "ws://127.0.0.1:9/");
        installBackendClientsForTests([&](const std::filesystem::path &folder) {
            return std::make_unique<test::InProcessBackendClients>(backend, folder);
        });
        EXPECT_EQ(openBackendClients(dir.path().toStdString())->description(), QStringLiteral("in-process"));
        // An empty function takes the factory away. The address has been set all along, so the
        // change of description from in-process to remote shows that the installed factory had won
        // over it.
        installBackendClientsForTests({});
        EXPECT_EQ(openBackendClients(dir.path().toStdString())->description(), QStringLiteral("remote ws://127.0.0.1:9/"));
    }
    {
        ScopedEnvironment none(kBackendUrlVariable, std::nullopt);
        EXPECT_NE(configurationFailure().find("No backend is configured: set VELTRANA_BACKEND_URL"), std::string::npos);
    }
    // In turn: a scheme that is not ws, no scheme at all, a scheme without a host, and blanks
    // only. Just the refusal is checked here, not its wording.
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
    // The order matters: AuthStore::create() takes no arguments, so the services and clients are
    // registered before it runs, and start() is awaited first so that the store begins with the
    // restored user already decided. A second RemoteApp on the same folder acts as a restart of
    // the App.
    explicit RemoteApp(const QString &folder, std::chrono::milliseconds connectTimeout = 5s) : _folder(folder)
    {
        services = test::SignInServices::registerIn(folder, log.logger);
        clients = std::shared_ptr<BackendClients>(openBackendClients(folder.toStdString() + "/app"));
        registerBackendClients(sl(), clients);
        restoredUser = test::await(clients->start(connectTimeout));
        store = AuthStore::create();
        EXPECT_TRUE(test::waitUntil([this] { return store->initialised.get(); }, 10000));
    }
    // Takes the App down without signing out, which is what lets the next run on the folder find
    // the user again. The store is disposed while the services and clients it works with still
    // exist; the locator is emptied last, so the next RemoteApp can register its own.
    ~RemoteApp()
    {
        test::await(store->dispose());
        store.reset();
        services = {};
        clients.reset();
        sl().resetForTests();
        test::flushEvents();
    }

    // The cast to a reference throws std::bad_cast if the clients are not the remote ones, so a
    // wrongly chosen client fails the test at this point.
    backend::RemoteDatabase &database() { return dynamic_cast<backend::RemoteDatabase &>(clients->database()); }
    backend::RemoteAuth &auth() { return dynamic_cast<backend::RemoteAuth &>(clients->auth()); }
    // Must name the same "/app" subfolder that the constructor passes to openBackendClients;
    // otherwise the checks that the cache file is gone would pass on a path that was never
    // written.
    std::filesystem::path cacheFileOf(const std::string &uid) const
    {
        return backend::LocalCache::fileFor(_folder.toStdString() + "/app", uid);
    }

    // Declared first and therefore destroyed last, after the services that were given its logger.
    test::LogCapture log;
    test::SignInServices services;
    std::shared_ptr<BackendClients> clients;
    std::shared_ptr<AuthStore> store;
    // What start() answered: whether a user of an earlier run was signed in again before the store
    // was created.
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
        // The account is made by opening the services directly on the data folder. The block
        // closes them before the server process starts on that same folder.
        backend::BackendServicesOptions options;
        options.dataFolder = data.toStdString();
        options.publicUrl = "http://127.0.0.1:1";
        // Cheap hashing keeps creating the account and checking its password quick; the test is
        // not about the strength of the hash.
        options.accounts.passwordHash = backend::PasswordHashParams::cheapest();
        backend::BackendServices services(options);
        backend::NewUser user;
        user.email = "ann@example.com";
        user.password = test::kTestPassword;
        uid = services.accounts().createUser(user).uid;
    }
    backend::test::BackendProcess server(data);
    ASSERT_NE(server.port, 0) << server.output().toStdString();
    // Removes any factory an earlier test left behind, since an installed one would win over the
    // address set next.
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
        // The awaited sign-in may return before the session is fully confirmed, so this state is
        // waited for and not read once.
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
        // Signing out has to empty the preferences except for the fresh install mark, which
        // belongs to the device and not to the user.
        EXPECT_EQ(app.services.preferences->allKeys(), QStringList{QString::fromLatin1(kIsFreshInstall)});
        EXPECT_FALSE(app.clients->auth().currentUser());
    }
    {
        // A third run on the same folder: with the server still up and the account intact, only
        // what the sign-out removed can keep the user from being restored.
        RemoteApp app(appData);
        EXPECT_FALSE(app.restoredUser);
        EXPECT_FALSE(app.store->isSomewhatAuthenticated.get());
    }
}

// The App started while the backend is away, after a run that ended signed in: the user of
// that run is signed in from this device, on the local copy of their data.
class OfflineStartTest : public ::testing::Test
{
protected:
    OfflineStartTest()
    {
        installBackendClientsForTests({});
        startServer();
    }

    // The backend on the same port every time (the App knows one address).
    void startServer()
    {
        // The first start passes no port and keeps the one the process reports; if that was 50123,
        // the next start passes "--port 50123". A running server must be stopped first, because
        // the new process is created before the assignment releases the old one.
        server = std::make_unique<backend::test::BackendProcess>(
            backendData, port ? QStringList{QStringLiteral("--port"), QString::number(port)} : QStringList{});
        ASSERT_NE(server->port, 0) << server->output().toStdString();
        port = server->port;
        url.set(server->url().toStdString());
    }
    void stopServer() { server.reset(); }
    // Runs `change` on the backend's store while no backend process runs.
    void whileStopped(const std::function<void(backend::BackendServices &)> &change)
    {
        // Does not stop the server itself: callers call stopServer() before. The services are
        // closed on return, so a later startServer() finds the folder free.
        backend::BackendServicesOptions options;
        options.dataFolder = backendData.toStdString();
        options.publicUrl = "http://127.0.0.1:1";
        backend::BackendServices services(options);
        change(services);
    }

    std::string notePath(const char *id) const { return "users/" + ann + "/workspacePrefs/" + id; }

    // A run that signs ann in, shows her a note (so her local copy holds it) and ends
    // without signing out.
    void signedInRun()
    {
        // Leaving this function destroys the App without a sign-out, so the sign-in and the local
        // copy stay in appData for the next run.
        RemoteApp app(appData);
        test::await(app.store->attemptPasswordSignIn(QStringLiteral("ann@example.com"), QStringLiteral("correct horse")));
        ASSERT_TRUE(test::waitUntil([&] { return app.store->isFullyAuthenticated.get(); }, 10000));
        auto &db = app.clients->database();
        test::await(db.set(db.doc(notePath("n1")), backend::Map{{"t", backend::Value("first")}}));
        std::optional<backend::DocumentSnapshot> seen;
        auto sub = db.snapshots(db.doc(notePath("n1"))).listen([&](const backend::DocumentSnapshot &s) { seen = s; });
        // A snapshot from the local copy may come first; waiting for one that is not from the
        // cache makes sure that the server holds the note too.
        ASSERT_TRUE(test::waitUntil([&] { return seen && seen->exists() && !seen->metadata.fromCache; }));
    }

    // The order of these members matters: the folder comes before the paths built from it, and
    // ann's account is created in backendData before the constructor body starts the server.
    // Destruction runs the other way, so the server ends before its folder is removed.
    QTemporaryDir dir;
    QString backendData = dir.path() + QStringLiteral("/backend");
    QString appData = dir.path() + QStringLiteral("/desktop");
    std::string ann = backend::test::addUserBeforeStart(backendData, "ann@example.com");
    quint16 port = 0;
    ScopedEnvironment url{kBackendUrlVariable, std::nullopt};
    std::unique_ptr<backend::test::BackendProcess> server;
};

// A write of the App's that nobody waits for: its outcome once it ends.
std::shared_ptr<std::optional<bool>> startWrite(QCoro::Task<> write)
{
    // Empty while the write is under way, then true if it succeeded or false if it threw. It is
    // shared, so the coroutine can still set it after the caller has let go of it.
    auto outcome = std::make_shared<std::optional<bool>>();
    // The lambda captures nothing and takes all it needs as parameters: the closure is gone at the
    // end of this statement, while parameters live in the coroutine's frame until it ends.
    async::spawn([](QCoro::Task<> w, std::shared_ptr<std::optional<bool>> into) -> QCoro::Task<> {
        try {
            co_await std::move(w);
            *into = true;
        } catch (const std::exception &) {
            *into = false;
        }
    }(std::move(write), outcome));
    return outcome;
}

TEST_F(OfflineStartTest, SignedInOnTheLocalCopyThenOnTheServersDataOnceItIsBack)
{
    signedInRun();
    stopServer();

    // The short timeout lets start() give up on the absent server quickly, and the user must be
    // restored all the same.
    RemoteApp app(appData, 300ms);
    EXPECT_TRUE(app.restoredUser);
    EXPECT_FALSE(app.clients->isConnected());
    EXPECT_TRUE(app.store->isSomewhatAuthenticated.get());
    ASSERT_TRUE(app.store->session.get());
    EXPECT_EQ(app.store->session.get()->uid, QString::fromStdString(ann));
    ASSERT_TRUE(app.store->session.get()->user);
    EXPECT_EQ(app.store->session.get()->user->email, QStringLiteral("ann@example.com"));
    ASSERT_TRUE(app.database().cache());
    EXPECT_EQ(app.database().cache()->uid(), ann);

    auto &db = app.clients->database();
    std::optional<backend::DocumentSnapshot> note;
    // The note's data is the same on both sides, so the change from local copy to server shows
    // only in the metadata. Include asks for such snapshots too, and the later wait on fromCache
    // relies on them.
    auto sub = db.snapshots(db.doc(notePath("n1")), backend::MetadataChanges::Include)
                   .listen([&](const backend::DocumentSnapshot &s) { note = s; });
    ASSERT_TRUE(test::waitUntil([&] { return note.has_value(); }));
    EXPECT_TRUE(note->metadata.fromCache);
    EXPECT_EQ(note->get(backend::FieldPath{"t"})->asString(), "first");
    // Started without awaiting it, as it cannot complete until the server is back; meanwhile it
    // counts as the one pending write.
    auto offlineWrite = startWrite(db.set(db.doc(notePath("n2")), backend::Map{{"t", backend::Value("offline")}}));
    EXPECT_EQ(app.database().pendingWriteCount(), 1u);
    // The user document is followed from the local copy meanwhile; no session is lost.
    test::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(app.store->isSomewhatAuthenticated.get());

    startServer();
    ASSERT_TRUE(test::waitUntil([&] { return offlineWrite->has_value(); }, 20000));
    EXPECT_TRUE(**offlineWrite);
    ASSERT_TRUE(test::waitUntil([&] { return !note->metadata.fromCache; }, 10000));
    EXPECT_FALSE(app.auth().session().restoredOffline());
    ASSERT_TRUE(test::waitUntil([&] { return app.store->isFullyAuthenticated.get(); }, 10000));
    const auto sent = test::await(db.get(db.doc(notePath("n2"))));
    EXPECT_FALSE(sent.metadata.fromCache);
    // Equal times mean that the queued write reached the server as a single write; sending it
    // again after the reconnect would have moved updateTime on.
    EXPECT_EQ(sent.createTime, sent.updateTime) << "written once";
    // (the account refresh of the confirmed sign-in may still be under way)
    EXPECT_TRUE(test::waitUntil([&] { return app.database().pendingWriteCount() == 0; }, 10000));
    sub.cancel();
    test::await(app.store->signOut()); // (no sign-in left behind in a keychain)
}

TEST_F(OfflineStartTest, ASignInTheBackendRefusesOnItsReturnSignsOutAndClearsTheLocalTraces)
{
    signedInRun();
    stopServer();
    // Disabled while the App is not running and the server is down, so the App can learn of it
    // only when it reconnects.
    whileStopped([&](backend::BackendServices &services) { services.accounts().store().setDisabled(ann, true); });

    RemoteApp app(appData, 300ms);
    ASSERT_TRUE(app.store->isSomewhatAuthenticated.get());
    const auto cacheFile = app.cacheFileOf(ann);
    // Checked before the server returns, so that the file's absence later on means it was deleted
    // and not that it never existed.
    EXPECT_TRUE(std::filesystem::exists(cacheFile));
    auto &db = app.clients->database();
    auto offlineWrite = startWrite(db.set(db.doc(notePath("n2")), backend::Map{{"t", backend::Value("offline")}}));

    startServer();
    // The test never calls signOut(): the refusal alone has to end the session. The stored traces
    // may go a little later than the session state, hence the second wait.
    ASSERT_TRUE(test::waitUntil([&] { return !app.store->isSomewhatAuthenticated.get(); }, 20000));
    ASSERT_TRUE(test::waitUntil(
        [&] { return app.services.preferences->allKeys() == QStringList{QString::fromLatin1(kIsFreshInstall)}; },
        10000));
    EXPECT_FALSE(app.clients->auth().currentUser());
    EXPECT_FALSE(std::filesystem::exists(cacheFile));
    ASSERT_TRUE(test::waitUntil([&] { return offlineWrite->has_value(); }));
    // The write queued for the refused user ends as failed and does not stay pending for ever.
    EXPECT_FALSE(**offlineWrite);
    EXPECT_FALSE(test::await(app.services.localDatabase->get(QString::fromLatin1(kAuthSessionTable),
                                                             QString::fromStdString(ann))));
    stopServer();
    whileStopped([&](backend::BackendServices &services) {
        // Read straight from the backend's store, which shows that the offline write was not sent
        // before the refusal took effect.
        EXPECT_FALSE(services.serverDocuments().get(backend::CallerContext::system(),
                                                    backend::DocumentPath::parse(notePath("n2"))).document);
    });
}

TEST_F(OfflineStartTest, SigningOutOfflineLeavesNothingThatSignsTheUserBackIn)
{
    signedInRun();
    stopServer();
    {
        RemoteApp app(appData, 300ms);
        ASSERT_TRUE(app.store->isSomewhatAuthenticated.get());
        const auto cacheFile = app.cacheFileOf(ann);
        auto &db = app.clients->database();
        auto offlineWrite = startWrite(db.set(db.doc(notePath("n2")), backend::Map{{"t", backend::Value("offline")}}));
        // Has to complete with no server to talk to, and also ends the write still queued, which
        // is then reported as failed.
        test::await(app.store->signOut());
        EXPECT_FALSE(app.store->isSomewhatAuthenticated.get());
        EXPECT_EQ(app.services.preferences->allKeys(), QStringList{QString::fromLatin1(kIsFreshInstall)});
        EXPECT_FALSE(app.clients->auth().currentUser());
        EXPECT_FALSE(std::filesystem::exists(cacheFile));
        ASSERT_TRUE(test::waitUntil([&] { return offlineWrite->has_value(); }));
        EXPECT_FALSE(**offlineWrite);
    }
    // The account is still enabled here, so if nobody is signed in after this start, it is because
    // the device kept nothing to sign in with and not because the backend refused.
    startServer();
    {
        RemoteApp app(appData);
        EXPECT_FALSE(app.restoredUser);
        EXPECT_FALSE(app.store->isSomewhatAuthenticated.get());
        // Still nobody once a read has gone to the server and back after the start.
        backend::Database &db = app.clients->database();
        test::await(db.get(db.collection("privacyPolicies").query()));
        test::flushEvents();
        EXPECT_FALSE(app.store->isSomewhatAuthenticated.get());
    }
    stopServer();
    whileStopped([&](backend::BackendServices &services) {
        EXPECT_FALSE(services.serverDocuments().get(backend::CallerContext::system(),
                                                    backend::DocumentPath::parse(notePath("n2"))).document);
    });
}

} // namespace
} // namespace veltrana
