// The remote client offline: the local cache, writes shown at once and queued, metadata.

#include "backend/client/remote/local_cache.h"
#include "backend/common/json_codec.h"
#include "backend/client/remote/remote_clients.h"
#include "lib/async/spawn.h"
#include "tests/backend/client/remote/client_harness.h"
#include "tests/support/live_values.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace veltrana::backend::test {
namespace {

using veltrana::test::await;
using veltrana::test::Live;


// A running write that nobody awaits yet: its outcome, once it ends.
struct Running
{
    std::optional<Timestamp> time; // the commit time (an empty one for set() and batches)
    std::optional<ErrorCode> error;
    // An exception that is not a BackendError fills neither field, so done() then stays false and
    // a wait on it runs into its time limit.
    bool done() const { return time || error; }
};

// Runs the write in the background and records how it ends. The lambda captures nothing and takes
// the task and the record as parameters: parameters live in the coroutine's frame, while captures
// would die with the temporary closure at the end of this statement. The shared record lets the
// test go on, or end, while the write is still running.
void start(QCoro::Task<Timestamp> task, std::shared_ptr<Running> into)
{
    async::spawn([](QCoro::Task<Timestamp> t, std::shared_ptr<Running> r) -> QCoro::Task<> {
        try {
            r->time = co_await std::move(t);
        } catch (const BackendError &e) {
            r->error = e.code();
        }
    }(std::move(task), std::move(into)));
}

// The same for writes that yield no commit time.
void start(QCoro::Task<> task, std::shared_ptr<Running> into)
{
    async::spawn([](QCoro::Task<> t, std::shared_ptr<Running> r) -> QCoro::Task<> {
        try {
            co_await std::move(t);
            // A default Timestamp marks success here, so that done() turns true; its value means
            // nothing.
            r->time = Timestamp{};
        } catch (const BackendError &e) {
            r->error = e.code();
        }
    }(std::move(task), std::move(into)));
}

// Keeps the snapshot's order, so comparing the result with a list checks the order of the
// documents as well as which ones are there.
std::vector<std::string> ids(const QuerySnapshot &snapshot)
{
    std::vector<std::string> out;
    for (const auto &doc : snapshot.docs)
        out.push_back(doc.id());
    return out;
}

// One desktop program: a connection, its user and a database with a local cache.
struct Desk
{
    // The declaration order matters: members are destroyed in reverse, so a Desk that just leaves
    // its scope also drops the database and the session before the connection they borrow.
    std::unique_ptr<RemoteConnection> connection;
    std::unique_ptr<RemoteAuthSession> auth;
    std::unique_ptr<RemoteDatabase> database;

    // The program ends: what borrows the connection goes first.
    void end()
    {
        // Resetting leaves null pointers, so the destructor finds nothing more to do after end(),
        // but the Desk can no longer be used either.
        database.reset();
        auth.reset();
        connection.reset();
    }
};

class OfflineTest : public ::testing::Test
{
protected:
    // Both ways of making a Desk use this one path, which is what lets a second Desk in the same
    // test find what the first one left behind.
    std::filesystem::path cacheFile() const { return std::filesystem::path(folder.path().toStdString()) / "ann.sqlite"; }

    // Signed in and connected, with the cache of ann.
    Desk signedIn()
    {
        // The client comes signed in from the harness and gets its cache here, before a test
        // starts its listeners or writes.
        RemoteClient client = connectRemote(backend, "ann@example.com");
        client.database->setCache(std::make_unique<LocalCache>(cacheFile(), ann));
        return Desk{std::move(client.connection), std::move(client.auth), std::move(client.database)};
    }

    // The program started again with the identity of the last run while the backend may
    // be away: it answers from the cache and catches up once the backend is back.
    Desk restarted(const std::string &idToken)
    {
        // Short retry delays, 50 ms growing to at most 200 ms, so that a Desk started while the
        // server is down reconnects soon after startServer(), well within the limits the tests
        // wait for.
        RemoteConnectionOptions options;
        options.url = QUrl(backend.url());
        options.initialBackoff = std::chrono::milliseconds(50);
        options.maxBackoff = std::chrono::milliseconds(200);
        // The session stays null in this Desk: signing in would need the backend, so the token of
        // the earlier run is handed to the connection directly. Tests must not use auth of a
        // restarted Desk.
        Desk desk;
        desk.connection = std::make_unique<RemoteConnection>(options);
        desk.connection->setIdentityToken(idToken);
        desk.database = std::make_unique<RemoteDatabase>(*desk.connection);
        // The cache is in place before open(), so the queue of the last run is there before the
        // connection can come up.
        desk.database->setCache(std::make_unique<LocalCache>(cacheFile(), ann));
        desk.connection->open();
        return desk;
    }

    void stopServer() { backend.stopServer(); }
    void startServer() { backend.startServer(); }

    // Reads the store directly, past any client and its cache, so the answer is what the backend
    // really holds; empty if there is no such document.
    std::optional<Document> onServer(const std::string &path)
    {
        return backend.services->serverDocuments().get(CallerContext::system(), DocumentPath::parse(path)).document;
    }

    std::string notes() const { return "users/" + ann + "/workspacePrefs"; }

    // Must stay the first member: the initializers of ann and bob call it, and members are
    // initialized in the order they are declared.
    TestBackend backend;
    std::string ann = backend.addUser("ann@example.com");
    std::string bob = backend.addUser("bob@example.com");
    QTemporaryDir folder;
};

// Two runs over one cache file. The first fills the cache from the server, the second starts with
// the server down and must show the old result, then exactly one newer one.
TEST_F(OfflineTest, StartingOfflineShowsTheLastResultFromTheCacheThenTheServers)
{
    std::string token;
    {
        Desk desk = signedIn();
        // Kept for the second run, which cannot sign in.
        token = desk.connection->identityToken();
        await(desk.database->set(desk.database->doc(notes() + "/n1"), Map{{"t", Value("first")}}));
        Live<QuerySnapshot> seen;
        Live<DocumentSnapshot> doc;
        auto sub = seen.listen(desk.database->snapshots(desk.database->collection(notes()).query()));
        auto docSub = doc.listen(desk.database->snapshots(desk.database->doc(notes() + "/n1")));
        // Both listeners must have had their result before this scope ends, because the second run
        // can show nothing but what this one left in the cache.
        ASSERT_TRUE(waitUntil([&] { return !seen.values.empty() && !doc.values.empty(); }));
        EXPECT_FALSE(seen.last().metadata.fromCache);
    }
    // The first Desk is gone by now, so nothing can bring the coming note n2 into the cache.
    stopServer();
    // Meanwhile another device adds a note.
    backend.services->serverDocuments().commit(CallerContext::system(),
                                               {Write::set(DocumentPath::parse(notes() + "/n2"), Map{{"t", Value("second")}})});

    Desk desk = restarted(token);
    Live<QuerySnapshot> seen;
    Live<DocumentSnapshot> doc;
    auto sub = seen.listen(desk.database->snapshots(desk.database->collection(notes()).query()));
    auto docSub = doc.listen(desk.database->snapshots(desk.database->doc(notes() + "/n1")));
    ASSERT_TRUE(waitUntil([&] { return !seen.values.empty() && !doc.values.empty(); }));
    EXPECT_TRUE(seen.last().metadata.fromCache);
    // Without n2: the cache knows nothing of the commit made while the server was down.
    EXPECT_EQ(ids(seen.last()), std::vector<std::string>{"n1"});
    EXPECT_TRUE(doc.last().metadata.fromCache);
    EXPECT_EQ(doc.last().get(FieldPath{"t"})->asString(), "first");
    // One-time reads answer from the cache too; a document it never held is unavailable.
    EXPECT_EQ(await(desk.database->get(desk.database->doc(notes() + "/n1"))).get(FieldPath{"t"})->asString(), "first");
    EXPECT_EQ(await(desk.database->get(desk.database->collection(notes()).query())).size(), 1u);
    // Here "no answer" must not look like "does not exist": the cache has no record of this path,
    // so the read throws instead of returning a missing document.
    EXPECT_THROW(await(desk.database->get(desk.database->doc(notes() + "/never"))), BackendError);

    startServer();
    // Exactly two results: n1 from the cache, then n1 and n2 from the server. The longer limit
    // leaves time for the reconnect.
    ASSERT_TRUE(waitUntil([&] { return seen.values.size() == 2; }, 10000));
    EXPECT_FALSE(seen.last().metadata.fromCache);
    EXPECT_EQ(ids(seen.last()), (std::vector<std::string>{"n1", "n2"}));
    // The changes are counted from the cached result already shown, so n1 is not reported again
    // and n2 is the one change.
    ASSERT_EQ(seen.last().changes.size(), 1u);
    EXPECT_EQ(seen.last().changes[0].document.id(), "n2");
    // The document is unchanged: its listener (without metadata changes) hears nothing new, by
    // the time a listener started after it has the server's answer.
    Live<DocumentSnapshot> later;
    // This document does not exist, so the server's answer may differ from a cached one in its
    // metadata alone; Include makes sure that step is heard.
    auto laterSub = later.listen(desk.database->snapshots(desk.database->doc(notes() + "/other"), MetadataChanges::Include));
    ASSERT_TRUE(waitUntil([&] { return !later.values.empty() && !later.last().metadata.fromCache; }, 10000));
    EXPECT_EQ(doc.values.size(), 1u);
}

// Follows one write through both of its states: the local version with a guessed time, then the
// server's version with the real one.
TEST_F(OfflineTest, ALocalWriteShowsAtOnceWithAnEstimatedTimestampThenConfirmed)
{
    Desk desk = signedIn();
    auto running = std::make_shared<Running>();
    Live<QuerySnapshot> seen;
    // Runs parallel to seen.values: the callback below adds to both, so entry i belongs to
    // snapshot i.
    std::vector<bool> answeredBefore; // whether the server had confirmed the write when each snapshot came
    auto sub = desk.database->snapshots(desk.database->collection(notes()).query(), MetadataChanges::Include)
                   .listen([&](const QuerySnapshot &s) {
                       seen.values.push_back(s);
                       answeredBefore.push_back(running->done());
                   });
    // The empty base result must be in first, so that index 1 is the local write.
    ASSERT_TRUE(waitUntil([&] { return seen.values.size() == 1; }));

    // Taken before the commit, as the lower bound for the estimated timestamp.
    const auto before = Timestamp::now();
    // The field "at" has no value of its own: the backend fills it in at the commit, and until
    // then the client has to show an estimate.
    std::vector<Write> writes{makeSetWrite(desk.database->doc(notes() + "/n1"), Map{{"t", Value("hi")}},
                                           SetOptions().withFieldValues({{FieldPath{"at"}, FieldValue::serverTimestamp()}}))};
    start(desk.database->commit(std::move(writes)), running);
    // The confirmation may already be in when the wait looks, hence "at least 2", and the checks
    // below read entry 1 and not the last one.
    ASSERT_TRUE(waitUntil([&] { return seen.values.size() >= 2; }));
    const QuerySnapshot &local = seen.values[1];
    EXPECT_FALSE(answeredBefore[1]) << "shown before the server answered";
    ASSERT_EQ(local.size(), 1u);
    EXPECT_TRUE(local.metadata.hasPendingWrites);
    EXPECT_TRUE(local.docs[0].metadata.hasPendingWrites);
    EXPECT_GE(local.docs[0].get(FieldPath{"at"})->asTimestamp(), before); // the estimate

    // The commit's answer and the confirmed snapshot are two separate events, so the test waits
    // for both and relies on no order between them.
    ASSERT_TRUE(waitUntil([&] { return running->done() && !seen.last().metadata.hasPendingWrites; }));
    ASSERT_TRUE(running->time);
    const QuerySnapshot &confirmed = seen.last();
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_FALSE(confirmed.docs[0].metadata.hasPendingWrites);
    // The estimate has been replaced by the commit time that the caller was given too.
    EXPECT_EQ(confirmed.docs[0].get(FieldPath{"at"})->asTimestamp(), *running->time);
    EXPECT_EQ(desk.database->pendingWriteCount(), 0u);
}

// Three runs over one cache file: the first queues a batch offline, the second sends it, the third
// must find the queue empty.
TEST_F(OfflineTest, AWriteMadeOfflineSurvivesARestartAndReachesTheServerOnce)
{
    Desk first = signedIn();
    const std::string token = first.connection->identityToken();
    Live<DocumentSnapshot> doc;
    auto sub = doc.listen(first.database->snapshots(first.database->doc(notes() + "/n1")));
    ASSERT_TRUE(waitUntil([&] { return doc.values.size() == 1; }));
    EXPECT_FALSE(doc.last().exists());

    stopServer();
    // Without this wait the batch could still leave over the old connection and would not be an
    // offline write.
    ASSERT_TRUE(waitUntil([&] { return !first.connection->isConnected(); }));
    auto running = std::make_shared<Running>();
    WriteBatch batch = first.database->batch();
    batch.set(first.database->doc(notes() + "/n1"), Map{{"tags", Value(Array{Value("a")})}});
    // Builds on the set() before it in the same batch: tags is {a} after the set and {a, b} after
    // the union, so the local view must show two entries.
    batch.update(first.database->doc(notes() + "/n1"), {{FieldPath{"tags"}, FieldValue::arrayUnion({Value("b")})}});
    start(batch.commit(), running);
    // Losing the connection added no value, since this listener did not ask for metadata changes;
    // the second value is therefore the local write.
    ASSERT_TRUE(waitUntil([&] { return doc.values.size() == 2; }));
    EXPECT_TRUE(doc.last().metadata.hasPendingWrites);
    EXPECT_EQ(doc.last().get(FieldPath{"tags"})->asArray().size(), 2u); // the union applied locally
    // Being shown locally does not end the commit: its task waits for the server's answer, which
    // cannot come while the server is down.
    EXPECT_FALSE(running->done());
    // The listener ends before the database it listens to is destroyed.
    sub.cancel();
    first.end(); // the program ends with the write unsent

    Desk second = restarted(token);
    // Checked before any listener starts and while the server is down, so the count can only come
    // from the cache file.
    EXPECT_EQ(second.database->pendingWriteCount(), 1u);
    // Two listeners on one document: withMetadata shows when the server's own result has arrived,
    // while again shows what a listener without metadata changes gets to see.
    Live<DocumentSnapshot> again, withMetadata;
    auto sub2 = again.listen(second.database->snapshots(second.database->doc(notes() + "/n1")));
    auto sub3 = withMetadata.listen(second.database->snapshots(second.database->doc(notes() + "/n1"), MetadataChanges::Include));
    ASSERT_TRUE(waitUntil([&] { return again.values.size() == 1 && withMetadata.values.size() == 1; }));
    EXPECT_TRUE(again.last().metadata.fromCache);
    EXPECT_TRUE(again.last().metadata.hasPendingWrites);

    startServer();
    // An empty queue means that the server has answered the batch, not yet that the listeners have
    // its result; the waits below see to that.
    ASSERT_TRUE(waitUntil([&] { return second.database->pendingWriteCount() == 0; }, 60000));
    ASSERT_TRUE(waitUntil(
        [&] { return !withMetadata.last().metadata.hasPendingWrites && !withMetadata.last().metadata.fromCache; }, 60000));
    // Without metadata changes the listener is shown the write as the backend made it. Whether
    // it is also shown the server's result depends on which came first: after the commit's
    // answer, a result holding the same document changes the metadata alone.
    ASSERT_TRUE(waitUntil([&] { return !again.last().metadata.hasPendingWrites; }, 60000));
    EXPECT_EQ(again.last().get(FieldPath{"tags"})->asArray(), (Array{Value("a"), Value("b")}));
    // Both listeners must end on the same version of the document, whichever way it reached them.
    EXPECT_EQ(again.last().updateTime, withMetadata.last().updateTime);
    stopServer(); // (the store is read from this thread only while no server runs)
    const auto stored = onServer(notes() + "/n1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data.find("tags")->asArray(), (Array{Value("a"), Value("b")}));
    // A batch applied twice would show here: the second commit would move updateTime past
    // createTime.
    EXPECT_EQ(stored->createTime, stored->updateTime) << "written by one commit";
    sub2.cancel();
    sub3.cancel();
    second.end();
    // Nothing is left to send in a third run.
    Desk third = restarted(token);
    EXPECT_EQ(third.database->pendingWriteCount(), 0u);
}

// Follows the snapshots of a refused batch: n1 as stored, then n1 and n2 as written locally, then
// n1 as stored again.
TEST_F(OfflineTest, ARefusedWriteIsRolledBackAndReportedToItsCaller)
{
    Desk desk = signedIn();
    // Awaited, so "kept" is confirmed by the server and is the state that a rollback has to return
    // to.
    await(desk.database->set(desk.database->doc(notes() + "/n1"), Map{{"t", Value("kept")}}));
    Live<QuerySnapshot> seen;
    auto sub = seen.listen(desk.database->snapshots(desk.database->collection(notes()).query()));
    ASSERT_TRUE(waitUntil([&] { return seen.values.size() == 1; }));

    // One batch: a note of ann's (allowed alone) and one of bob's (refused): all or nothing.
    WriteBatch batch = desk.database->batch();
    batch.set(desk.database->doc(notes() + "/n1"), Map{{"t", Value("changed")}});
    batch.set(desk.database->doc(notes() + "/n2"), Map{{"t", Value("new")}});
    batch.set(desk.database->doc("users/" + bob + "/workspacePrefs/x"), Map{});
    auto running = std::make_shared<Running>();
    start(batch.commit(), running);
    ASSERT_TRUE(waitUntil([&] { return running->done(); }));
    // The batch's caller gets the refusal itself, as the error of the task it started.
    EXPECT_EQ(running->error, ErrorCode::PermissionDenied);
    // Exactly three, though the listener did not ask for metadata changes: both the local write
    // and its rollback change the data, so both are delivered.
    ASSERT_TRUE(waitUntil([&] { return seen.values.size() == 3; }));
    EXPECT_EQ(ids(seen.values[1]), (std::vector<std::string>{"n1", "n2"}));
    EXPECT_TRUE(seen.values[1].metadata.hasPendingWrites);
    const QuerySnapshot &rolledBack = seen.values[2];
    // n2 has existed only locally, so the rollback removes it altogether, while n1 gets its old
    // text back.
    EXPECT_EQ(ids(rolledBack), std::vector<std::string>{"n1"});
    EXPECT_EQ(rolledBack.docs[0].get(FieldPath{"t"})->asString(), "kept");
    EXPECT_FALSE(rolledBack.metadata.hasPendingWrites);
    EXPECT_EQ(desk.database->pendingWriteCount(), 0u);
}

// After a restart no caller is left to receive the error of a queued write, so the database
// reports it through onWriteRefused.
TEST_F(OfflineTest, ARefusedWriteOfAnEarlierRunIsDroppedWithItsError)
{
    std::string token;
    {
        Desk desk = signedIn();
        token = desk.connection->identityToken();
        stopServer();
        ASSERT_TRUE(waitUntil([&] { return !desk.connection->isConnected(); }));
        // Two separate writes, the refused one first: the second can reach the server only if the
        // queue moves on after the refusal. Their records are thrown away, as nobody waits for
        // them in this run.
        start(desk.database->set(desk.database->doc("users/" + bob + "/workspacePrefs/x"), Map{}), std::make_shared<Running>());
        start(desk.database->set(desk.database->doc(notes() + "/after"), Map{}), std::make_shared<Running>());
        EXPECT_EQ(desk.database->pendingWriteCount(), 2u);
    }
    Desk desk = restarted(token);
    std::vector<ErrorCode> refused;
    // Setting the handler after the connection was opened is early enough here, because the server
    // is still down and cannot have refused anything.
    desk.database->onWriteRefused = [&](const BackendError &error, const std::vector<Write> &) {
        refused.push_back(error.code());
    };
    startServer();
    // Zero is reached both by sending a write and by dropping it; the two checks below tell which
    // write went which way.
    ASSERT_TRUE(waitUntil([&] { return desk.database->pendingWriteCount() == 0; }, 10000));
    // One entry, not two: the allowed write must not be reported.
    EXPECT_EQ(refused, std::vector<ErrorCode>{ErrorCode::PermissionDenied});
    stopServer();
    EXPECT_TRUE(onServer(notes() + "/after")) << "the queue goes on after a refused batch";
}

// Two listeners on one unchanged document go through a lost and a restored connection, in which
// fromCache flips twice and the data stays the same.
TEST_F(OfflineTest, MetadataChangesReachOnlyTheListenersThatAskForThem)
{
    Desk desk = signedIn();
    await(desk.database->set(desk.database->doc(notes() + "/n1"), Map{}));
    Live<DocumentSnapshot> plain, withMetadata;
    auto a = plain.listen(desk.database->snapshots(desk.database->doc(notes() + "/n1")));
    auto b = withMetadata.listen(desk.database->snapshots(desk.database->doc(notes() + "/n1"), MetadataChanges::Include));
    ASSERT_TRUE(waitUntil([&] { return plain.values.size() == 1 && withMetadata.values.size() == 1; }));
    EXPECT_FALSE(withMetadata.last().metadata.fromCache);

    stopServer();
    // Losing the connection is news by itself: the same document is shown again, now marked as
    // coming from the cache.
    ASSERT_TRUE(waitUntil([&] { return withMetadata.values.size() == 2; }));
    EXPECT_TRUE(withMetadata.last().metadata.fromCache);
    startServer();
    // Three values in all: from the server, from the cache, from the server again.
    ASSERT_TRUE(waitUntil([&] { return withMetadata.values.size() == 3; }, 10000));
    EXPECT_FALSE(withMetadata.last().metadata.fromCache);
    // Checked last, when the other listener has heard both flips, so a wrong delivery to this one
    // had its chance to show.
    EXPECT_EQ(plain.values.size(), 1u);
}

// The listeners' results, the cache's and the snapshots shown share one copy of each
// document's data: a local write, the server's answer or a rollback must change what a
// listener shows from then on, never the data of a snapshot it already holds.
TEST_F(OfflineTest, ALocalWriteNeverChangesTheDataOfSnapshotsAlreadyShown)
{
    Desk desk = signedIn();
    const auto note = [&](const std::string &id) { return desk.database->doc(notes() + "/" + id); };
    // Added to a batch, this makes the server refuse all of it, as bob's notes are closed to ann
    // and a batch is all or nothing.
    const auto refusedWrite = [&] { return makeSetWrite(desk.database->doc("users/" + bob + "/workspacePrefs/x"), Map{}, SetOptions()); };
    struct Case
    {
        const char *name;
        // A function, so that each case builds fresh writes at the moment of its commit, which
        // takes the vector over.
        std::function<std::vector<Write>()> writes;
        bool refused;
        std::optional<std::string> finalText; // of n1; none: it does not exist
    };
    // The cases cover an update, an insert and a delete that succeed, then an update and a delete
    // that are refused. The lambdas refer to note and refusedWrite above, which outlive the table.
    const std::vector<Case> cases = {
        {"an update, then the server's answer",
         [&] { return std::vector<Write>{makeUpdateWrite(note("n1"), {{FieldPath{"t"}, Value("changed")}})}; }, false,
         "changed"},
        {"a new document beside, then the server's answer",
         [&] { return std::vector<Write>{makeSetWrite(note("n3"), Map{{"t", Value("new")}}, SetOptions())}; }, false, "kept"},
        {"a delete, then the server's answer", [&] { return std::vector<Write>{Write::remove(note("n1").path())}; }, false,
         std::nullopt},
        {"a refused update is rolled back",
         [&] {
             return std::vector<Write>{makeUpdateWrite(note("n1"), {{FieldPath{"t"}, Value("changed")}}), refusedWrite()};
         },
         true, "kept"},
        {"a refused delete is rolled back",
         [&] { return std::vector<Write>{Write::remove(note("n1").path()), refusedWrite()}; }, true, "kept"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every round begins with the same notes, whatever the last one left: n1 with "kept", n2
        // as the document no case touches, and no n3. The nested map puts data below the top level
        // under test too.
        await(desk.database->set(note("n1"), Map{{"t", Value("kept")}, {"nested", Value(Map{{"k", Value("v")}})}}));
        await(desk.database->set(note("n2"), Map{{"t", Value("untouched")}}));
        // In the first round n3 does not exist yet; deleting it must succeed all the same, or the
        // await would throw.
        await(desk.database->deleteDocument(note("n3")));
        // Each snapshot with the text of its documents' data as it arrived.
        std::vector<std::pair<QuerySnapshot, std::vector<std::string>>> seen;
        // The text is a copy independent of the shared data, so making it again later and
        // comparing reveals any change made in place.
        const auto texts = [](const QuerySnapshot &snapshot) {
            std::vector<std::string> out;
            for (const auto &doc : snapshot.docs)
                out.push_back(doc.id() + " " + toJsonText(Value(*doc.data)));
            return out;
        };
        auto sub = desk.database->snapshots(desk.database->collection(notes()).query(), MetadataChanges::Include)
                       .listen([&](const QuerySnapshot &s) { seen.emplace_back(s, texts(s)); });
        // Earlier snapshots may come from the cache; the base of the comparison has to be the
        // server's confirmed state.
        ASSERT_TRUE(waitUntil([&] {
            return !seen.empty() && !seen.back().first.metadata.fromCache && !seen.back().first.metadata.hasPendingWrites;
        }));
        // The index of that base. If one cached snapshot came before it, first is 1 and the local
        // write is entry 2.
        const std::size_t first = seen.size() - 1;

        auto running = std::make_shared<Running>();
        start(desk.database->commit(c.writes()), running);
        // A refused write counts as done as well, so one condition serves both kinds of case: the
        // outcome is known and nothing pending is shown.
        ASSERT_TRUE(waitUntil([&] { return running->done() && !seen.back().first.metadata.hasPendingWrites; }));
        EXPECT_EQ(running->error.has_value(), c.refused);
        ASSERT_GE(seen.size(), first + 2) << "the base, the local write (and its outcome, when it shows)";
        EXPECT_NE(texts(seen[first + 1].first), seen[first].second) << "the local write is shown at once";

        // Returns a pointer into the snapshot it is given, or null if the document is not in it,
        // so the snapshot must outlive the pointer.
        const auto find = [](const QuerySnapshot &snapshot, const std::string &id) -> const DocumentSnapshot * {
            for (const auto &doc : snapshot.docs) {
                if (doc.id() == id)
                    return &doc;
            }
            return nullptr;
        };
        // References into the vector: they hold as long as no further snapshot is added to it, so
        // no wait may come between here and their last use.
        const QuerySnapshot &base = seen[first].first;
        const QuerySnapshot &last = seen.back().first;
        const DocumentSnapshot *shownN1 = find(last, "n1");
        // An ASSERT and not an EXPECT, because the checks below dereference shownN1.
        ASSERT_EQ(shownN1 != nullptr, c.finalText.has_value());
        if (c.finalText) {
            EXPECT_EQ(shownN1->get(FieldPath{"t"})->asString(), *c.finalText);
        }
        // Goes over all the snapshots, those from before the write too, and compares their data
        // now with the text taken on arrival.
        for (const auto &[snapshot, text] : seen)
            EXPECT_EQ(texts(snapshot), text) << "a snapshot already shown changed";
        // What no write touched is the same copy in every snapshot; a rollback shows the base's again.
        for (std::size_t i = first; i < seen.size(); ++i)
            EXPECT_TRUE(find(seen[i].first, "n2")->data->sharesEntriesWith(*find(base, "n2")->data)) << i;
        // shownN1 is not null here, as both refused cases expect the text "kept". Equal content
        // would not be enough: the rollback has to show the very copy that the base holds.
        if (c.refused) {
            EXPECT_TRUE(shownN1->data->sharesEntriesWith(*find(base, "n1")->data));
        }
        // Ends this round's listener before the next round resets the notes.
        sub.cancel();
    }
}

// Opens one cache file in turn as its owner, as another user, and after its content was
// overwritten. The scopes matter: each closes its cache before the next step opens or replaces the
// file.
TEST(LocalCacheTest, ADamagedFileOrAnotherUsersIsRebuiltEmpty)
{
    QTemporaryDir folder;
    const auto file = LocalCache::fileFor(folder.path().toStdString(), "ann");
    const auto path = DocumentPath::parse("users/ann/notes/n1");
    {
        LocalCache cache(file, "ann");
        cache.storeDocument(path, Document{path, Map{{"t", Value("secret")}}, {}, {}});
        cache.addPendingWrite({Write::set(path, Map{})}, Timestamp::now());
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask leaves the permission bits: reading and writing for the owner and nothing for group
    // or others, since the file holds a user's documents.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    {
        // The control for the cases below: the same user finds both the document and the queued
        // write.
        LocalCache again(file, "ann");
        EXPECT_TRUE(again.document(path));
        EXPECT_EQ(again.pendingWrites().size(), 1u);
    }
    {
        // The same path on purpose, with another user id: the id the cache is opened with decides,
        // not the name of the file.
        LocalCache other(file, "bob"); // never shows what another user saw
        EXPECT_FALSE(other.document(path));
        EXPECT_TRUE(other.pendingWrites().empty());
    }
    LocalCache::remove(file);
    {
        std::ofstream garbage(file, std::ios::binary);
        // 8192 bytes of one letter, which no cache could have written. Opening must neither throw
        // nor keep them.
        garbage << std::string(8192, 'x');
    }
    LocalCache rebuilt(file, "ann");
    EXPECT_FALSE(rebuilt.document(path));
    // document() has two levels of "nothing": an empty outer optional means the cache never heard
    // of the path, as just above; an outer one holding an empty inner one means it was told that
    // the document does not exist.
    rebuilt.storeDocument(path, std::nullopt);
    ASSERT_TRUE(rebuilt.document(path));
    EXPECT_FALSE(*rebuilt.document(path)); // known not to exist
}

// Here RemoteClients itself attaches and removes the cache, in step with the signed-in user; the
// test only looks at the result.
TEST(RemoteClientsCacheTest, SigningOutDeletesTheUsersCache)
{
    TestBackend backend;
    const std::string ann = backend.addUser("ann@example.com");
    QTemporaryDir appData;
    RemoteClients clients(QUrl(backend.url()), appData.path().toStdString());
    await(clients.connection().waitConnected());
    await(clients.auth().signInWithEmailAndPassword("ann@example.com", "correct horse"));
    const auto file = LocalCache::fileFor(appData.path().toStdString(), ann);
    // The cache need not be attached by the time the sign-in returns, so the test waits for it
    // before looking for its file.
    ASSERT_TRUE(waitUntil([&] { return clients.database().cache() != nullptr; }));
    EXPECT_TRUE(std::filesystem::exists(file));
    await(clients.auth().signOut());
    // The same on the way out: the file is looked for once the database has let go of the cache.
    ASSERT_TRUE(waitUntil([&] { return clients.database().cache() == nullptr; }));
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
} // namespace veltrana::backend::test
