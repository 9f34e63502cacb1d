// The signed-in user survives a restart of the App: the refresh token is kept in the
// keychain or in a 0600 file, with the user, so that the App also starts without the
// backend on the user's local copy and has the sign-in confirmed once the backend is back.

#include "backend/client/remote/refresh_token_stores.h"
#include "backend/client/remote/remote_clients.h"
#include "backend/common/json_codec.h"
#include "lib/async/spawn.h"
#include "tests/backend/client/remote/client_harness.h"

#include <gtest/gtest.h>

#include <QTcpServer>

#include <sys/stat.h>

namespace veltrana::backend::test {
namespace {

using veltrana::test::await;
using namespace std::chrono_literals;

// Checks what a sign-in leaves behind for the next run, first on the token stores alone, then on a
// RemoteAuthSession over a store, then on whole RemoteClients with their local copy. A restart is
// played by ending a scope and building new objects on the same file or folder, so what was kept
// there links the two runs. The store in memory lets a case begin with a chosen kept text, or with
// none. The offline tests share a fixture: its first run must end and the server must stop before
// the next clients start, and the server's documents are read after it has stopped again.
class MemoryTokenStore final : public RefreshTokenStore
{
public:
    explicit MemoryTokenStore(std::optional<std::string> kept) : _kept(std::move(kept)) {}
    QCoro::Task<std::optional<std::string>> load() override { co_return _kept; }
    QCoro::Task<> save(std::string text) override
    {
        _kept = std::move(text);
        // Makes the body a coroutine; without it nothing would build the task that the caller
        // awaits.
        co_return;
    }
    QCoro::Task<> clear() override
    {
        _kept.reset();
        co_return;
    }

private:
    std::optional<std::string> _kept;
};

TEST(RefreshTokenStoreTest, FileStoreKeepsTheTokenPrivate)
{
    QTemporaryDir dir;
    // The folder "app" does not exist yet, so the store has to create it before the token can be
    // written.
    const std::filesystem::path file = dir.path().toStdString() + "/app/session-token";
    FileRefreshTokenStore store(file);
    // A file that is not there is an empty answer, not an error.
    EXPECT_FALSE(await(store.load()));
    await(store.save("secret-token"));
    EXPECT_EQ(await(store.load()), std::optional<std::string>("secret-token"));
    // The word struct is needed: stat is also the name of the function called below, which hides
    // the type.
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // st_mode also holds the kind of file; the mask leaves the permission bits, which must be read
    // and write for the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A second save replaces the first token: the load gives "newer" alone.
    await(store.save("newer"));
    EXPECT_EQ(await(store.load()), std::optional<std::string>("newer"));
    await(store.clear());
    EXPECT_FALSE(await(store.load()));
}

TEST(RefreshTokenStoreTest, KeychainStoreRoundTripsWithOrWithoutAKeychain)
{
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    // The second argument ends in the path of the temporary folder, which differs from run to run,
    // so an entry kept under it is not mistaken for one of another run.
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
        // The scope ends without signOut, which would clear the file (the last block shows it) and
        // leave the second run nobody to restore.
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
        // Nobody wrote this document, so its absence is the right answer. What matters is that the
        // read is answered for the restored user; a refusal would leave await as an exception and
        // fail the test.
        EXPECT_FALSE(await(db.get(db.doc("users/" + ann + "/workspacePrefs/n"))).exists());
        await(auth.signOut());
    }
    {
        RemoteConnection connection(options);
        connection.open();
        await(connection.waitConnected());
        RemoteAuthSession auth(connection, std::make_unique<FileRefreshTokenStore>(file));
        // After the sign-out the file gives nothing to restore: that is false, not an exception,
        // even with the backend connected.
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
        // The result tells whether a user was restored, not whether the backend was reached: here
        // it runs, but the folder is new.
        EXPECT_FALSE(await(clients.start()));
        await(clients.auth().signInWithEmailAndPassword("ann@example.com", "correct horse"));
        await(clients.database().set(clients.database().doc("users/" + ann + "/workspacePrefs/n"), Map{{"v", Value(1)}}));
    }
    RemoteClients again(QUrl(backend.url()), folder);
    ASSERT_TRUE(await(again.start()));
    ASSERT_TRUE(again.auth().currentUser());
    EXPECT_EQ(again.auth().currentUser()->uid, ann);
    EXPECT_TRUE(await(again.database().get(again.database().doc("users/" + ann + "/workspacePrefs/n"))).exists());
    // RemoteClients picks its own store, possibly a keychain, which would outlive the temporary
    // folder.
    await(again.auth().signOut());
}

TEST(SessionPersistenceTest, StartingWithoutABackendDoesNotFail)
{
    QTemporaryDir appData;
    // Nobody to restore: start() gives up waiting, the connection keeps trying.
    RemoteClients clients(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(closedPort())), appData.path().toStdString());
    EXPECT_FALSE(await(clients.start(std::chrono::milliseconds(300))));
    EXPECT_FALSE(clients.connection().isConnected());
}

// What is kept decides whether a start without the backend signs the user in.
TEST(SessionPersistenceTest, WithoutTheBackendOnlyAKeptUserIsSignedIn)
{
    const Map user{{"uid", Value("u1")}, {"email", Value("ann@example.com")}, {"displayName", Value("Ann")}};
    // The kept text is a JSON object with the refresh token and the user. The user beside the
    // token is what lets a start without the backend know who is signing in.
    const std::string keptWithUser = toJsonText(Value(Map{{"refreshToken", Value("r1")}, {"user", Value(user)}}));
    struct Case
    {
        const char *name;
        std::optional<std::string> kept;
        bool signedIn;
        bool throws; // "unavailable": a token of an older version, only the backend can tell whose
    };
    // Both parts are needed to sign in. The text r1 is taken as a token whose user is unknown, so
    // restore throws; the JSON cut off after its colon and the user without a token count as
    // nothing kept, so restore answers false.
    const Case cases[] = {
        {"token and user", keptWithUser, true, false},
        {"nothing", std::nullopt, false, false},
        {"a bare token", std::string("r1"), false, true},
        {"unreadable", std::string("{\"refreshToken\": "), false, false},
        {"no token", toJsonText(Value(Map{{"user", Value(user)}})), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RemoteConnectionOptions options;
        options.url = QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(closedPort()));
        RemoteConnection connection(options); // never opened: unreachable
        RemoteAuthSession auth(connection, std::make_unique<MemoryTokenStore>(c.kept));
        int changes = 0;
        // Set before restore, so that the change made by restoring is counted too.
        auth.onChanged = [&] { ++changes; };
        if (c.throws) {
            EXPECT_THROW(await(auth.restore()), BackendError);
            EXPECT_FALSE(auth.currentUser());
            // A restore that throws has no result to compare, so the checks below do not apply.
            continue;
        }
        EXPECT_EQ(await(auth.restore()), c.signedIn);
        EXPECT_EQ(auth.restoredOffline(), c.signedIn);
        // A restored user is announced exactly once; a start with nobody to restore announces
        // nothing.
        EXPECT_EQ(changes, c.signedIn ? 1 : 0);
        if (c.signedIn) {
            EXPECT_EQ(*auth.currentUser(), user);
            EXPECT_EQ(auth.secondsLeft(), 0); // no identity token yet
            EXPECT_TRUE(connection.identityToken().empty());
        }
    }
}

// The App started while the backend is away, with the user of the last run kept.
class OfflineStartTest : public ::testing::Test
{
protected:
    std::filesystem::path folder() const { return appData.path().toStdString(); }
    QUrl url() const { return QUrl(backend.url()); }
    std::string notes() const { return "users/" + ann + "/workspacePrefs"; }

    // A first run: ann signs in and sees her notes (so her local copy holds them), and the
    // program ends without signing out.
    void firstRun()
    {
        RemoteClients clients(url(), folder());
        await(clients.start());
        await(clients.auth().signInWithEmailAndPassword("ann@example.com", "correct horse"));
        await(clients.database().set(clients.database().doc(notes() + "/n1"), Map{{"t", Value("first")}}));
        std::optional<QuerySnapshot> seen;
        auto sub = clients.database().snapshots(clients.database().collection(notes()).query()).listen(
            [&](const QuerySnapshot &s) { seen = s; });
        // Waits for the server's own result holding the note. A snapshot from the cache would not
        // do, as the later runs rely on the local copy having the note as the server confirmed it.
        ASSERT_TRUE(waitUntil([&] { return seen && !seen->metadata.fromCache && seen->size() == 1; }));
    }
    void stopServer() { backend.stopServer(); }
    void startServer() { backend.startServer(); }
    // Read while no server runs (the store is used from this thread only then).
    std::optional<Document> onServer(const std::string &path)
    {
        // Asks the backend's own store, past every client, so neither a cache nor a pending write
        // can show in the answer. Empty when the path holds no document.
        return backend.services->serverDocuments().get(CallerContext::system(), DocumentPath::parse(path)).document;
    }

    TestBackend backend;
    // Initialised from backend, which therefore has to be declared before it.
    std::string ann = backend.addUser("ann@example.com");
    QTemporaryDir appData;
};

// The newest snapshot a listener was given. ids() reads it without a check, so a test first waits
// until one has arrived.
struct Latest
{
    std::optional<QuerySnapshot> snapshot;
    std::vector<std::string> ids() const
    {
        std::vector<std::string> out;
        for (const auto &doc : snapshot->docs)
            out.push_back(doc.id());
        return out;
    }
};

// Starts the write without waiting for it, since offline it gets no answer until the backend is
// back. The result has three states: empty while unanswered, true when the write succeeded, false
// when it failed with a BackendError.
void startWrite(QCoro::Task<> write, std::shared_ptr<std::optional<bool>> ok)
{
    // The task and the result are parameters, not captures: parameters live in the coroutine's
    // frame, while the lambda object is gone at the end of this statement, before the write is
    // answered.
    async::spawn([](QCoro::Task<> w, std::shared_ptr<std::optional<bool>> into) -> QCoro::Task<> {
        try {
            co_await std::move(w);
            *into = true;
        } catch (const BackendError &) {
            *into = false;
        }
    }(std::move(write), std::move(ok)));
}

TEST_F(OfflineStartTest, TheKeptUserWorksOnTheLocalCopyUntilTheBackendConfirmsTheSignIn)
{
    firstRun();
    stopServer();

    RemoteClients clients(url(), folder());
    // True although nothing is connected: after 300 ms without the backend the user kept by the
    // first run is signed in.
    ASSERT_TRUE(await(clients.start(300ms)));
    EXPECT_FALSE(clients.connection().isConnected());
    ASSERT_TRUE(clients.auth().currentUser());
    EXPECT_EQ(clients.auth().currentUser()->uid, ann);
    EXPECT_EQ(clients.auth().currentUser()->email, std::optional<std::string>("ann@example.com"));
    EXPECT_TRUE(clients.auth().session().restoredOffline());
    ASSERT_TRUE(clients.database().cache());
    EXPECT_EQ(clients.database().cache()->uid(), ann);
    EXPECT_THROW(await(clients.auth().idToken()), AuthError); // nothing to show the backend yet

    Latest latest;
    // Metadata changes are asked for because the last step, from pending or cached to confirmed,
    // may leave the documents as they are; without them the listener might not be told and the
    // wait for it would run out.
    auto sub = clients.database()
                   .snapshots(clients.database().collection(notes()).query(), MetadataChanges::Include)
                   .listen([&](const QuerySnapshot &s) { latest.snapshot = s; });
    ASSERT_TRUE(waitUntil([&] { return latest.snapshot.has_value(); }));
    EXPECT_TRUE(latest.snapshot->metadata.fromCache);
    EXPECT_EQ(latest.ids(), std::vector<std::string>{"n1"});
    auto written = std::make_shared<std::optional<bool>>();
    startWrite(clients.database().set(clients.database().doc(notes() + "/n2"), Map{{"t", Value("offline")}}), written);
    // The local copy gives n1 and the unsent write adds n2, so two ids show before any server has
    // seen the write.
    ASSERT_TRUE(waitUntil([&] { return latest.ids().size() == 2; }));
    EXPECT_TRUE(latest.snapshot->metadata.hasPendingWrites);

    startServer();
    // The longer limit leaves time for the connection to try again and for the sign-in to be
    // confirmed.
    ASSERT_TRUE(waitUntil([&] { return written->has_value(); }, 15000));
    // The first star goes through the shared pointer, the second through the optional, which the
    // wait above has shown to be filled.
    EXPECT_TRUE(**written);
    // The write's answer may come before the server's first result for this listener, so its
    // success does not yet mean that the snapshot is no longer from the cache.
    ASSERT_TRUE(waitUntil([&] {
        return !latest.snapshot->metadata.fromCache && !latest.snapshot->metadata.hasPendingWrites;
    }));
    EXPECT_EQ(latest.ids(), (std::vector<std::string>{"n1", "n2"}));
    EXPECT_FALSE(clients.auth().session().restoredOffline());
    EXPECT_FALSE(await(clients.auth().idToken()).empty());
    sub.cancel();
    await(clients.auth().signOut()); // (no sign-in left behind in a keychain)
    stopServer();
    const auto sent = onServer(notes() + "/n2");
    ASSERT_TRUE(sent);
    // A second sending of the kept write would move updateTime past createTime.
    EXPECT_EQ(sent->createTime, sent->updateTime) << "written once";
}

TEST_F(OfflineStartTest, ASignInTheBackendRefusesOnItsReturnSignsOutAndDeletesTheLocalCopy)
{
    firstRun();
    stopServer();
    // Done while the server is down, so the clients below start on the kept user and can learn of
    // the refusal only after startServer.
    backend.services->accounts().store().setDisabled(ann, true);

    const auto cacheFile = LocalCache::fileFor(folder(), ann);
    {
        RemoteClients clients(url(), folder());
        ASSERT_TRUE(await(clients.start(300ms)));
        ASSERT_TRUE(clients.auth().currentUser());
        auto written = std::make_shared<std::optional<bool>>();
        startWrite(clients.database().set(clients.database().doc(notes() + "/n2"), Map{{"t", Value("offline")}}),
                   written);
        // The write counts as pending as soon as it is started; nothing is waited for in between.
        EXPECT_EQ(clients.database().pendingWriteCount(), 1u);

        startServer();
        ASSERT_TRUE(waitUntil([&] { return !clients.auth().currentUser(); }, 15000));
        // The sign-out and the outcome of the write are waited for separately, so the test does
        // not depend on which of them shows first.
        ASSERT_TRUE(waitUntil([&] { return written->has_value(); }));
        EXPECT_FALSE(**written); // its caller hears it was not sent
        EXPECT_FALSE(clients.database().cache());
        // The database has let go of its copy, and the file itself must be gone as well, with the
        // unsent write in it.
        EXPECT_FALSE(std::filesystem::exists(cacheFile));
    }
    stopServer();
    EXPECT_FALSE(onServer(notes() + "/n2"));
    // Nothing is kept: the next start has nobody to restore.
    RemoteClients again(url(), folder());
    // With no server running, a kept user would be signed in here as in the block above, so false
    // shows that the sign-in itself was cleared.
    EXPECT_FALSE(await(again.start(300ms)));
    EXPECT_FALSE(again.auth().currentUser());
}

TEST_F(OfflineStartTest, ALocalCopyOfAnotherUserIsNeverShown)
{
    firstRun();
    stopServer();
    // The file of ann's copy holds another user's data (copied in, or left by a bug).
    const auto cacheFile = LocalCache::fileFor(folder(), ann);
    // Removed first, so that the cache opened below starts as a new file belonging to bob and does
    // not meet ann's data.
    LocalCache::remove(cacheFile);
    {
        LocalCache bobs(cacheFile, "bob");
        // The same query that ann listens to below: if bob's copy were used, his document would
        // match it and show up. The block ends before the clients start, which closes his cache
        // first.
        const Query query = Query::collection(CollectionPath::parse(notes()));
        Document doc;
        doc.path = DocumentPath::parse(notes() + "/secret");
        doc.data = Map{{"t", Value("bob's")}};
        bobs.storeQueryResult(query, {doc}, {doc});
    }

    RemoteClients clients(url(), folder());
    // The kept sign-in decides the result; a local copy of someone else does not stop ann from
    // being signed in.
    ASSERT_TRUE(await(clients.start(300ms)));
    Latest latest;
    auto sub = clients.database().snapshots(clients.database().collection(notes()).query()).listen(
        [&](const QuerySnapshot &s) { latest.snapshot = s; });
    ASSERT_TRUE(waitUntil([&] { return latest.snapshot.has_value(); }));
    EXPECT_TRUE(latest.snapshot->metadata.fromCache);
    // The listener still gets an answer while offline, but an empty one: neither bob's document
    // nor ann's earlier note, whose file was removed.
    EXPECT_TRUE(latest.ids().empty());
    sub.cancel();
    await(clients.auth().signOut());
}

} // namespace
} // namespace veltrana::backend::test
