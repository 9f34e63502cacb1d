// How the remote database turns the server's frames into snapshots when several arrive in
// one turn of the event loop: against a scripted server on loopback that sends frames
// together (one write to the socket, so the client reads them at once).

#include "backend/client/remote/local_cache.h"
#include "backend/client/remote/remote_database.h"
#include "backend/common/wire/frame.h"
#include "lib/async/spawn.h"
#include "tests/support/live_values.h"
#include "tests/support/test_support.h"

#include <QHostAddress>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <deque>

namespace veltrana::backend::test {
namespace {

using veltrana::test::Live;
using veltrana::test::waitUntil;
namespace ft = wire::frame_types;

// One client at a time. Answers "token" and "listen" at once; "commit" waits for the test.
class ScriptedServer
{
public:
    ScriptedServer() : _server(QStringLiteral("scripted"), QWebSocketServer::NonSecureMode)
    {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QWebSocketServer::newConnection, [this] {
            _client.reset(_server.nextPendingConnection());
            QObject::connect(_client.get(), &QWebSocket::textMessageReceived, [this](const QString &text) {
                wire::Frame frame = wire::decodeFrame(text.toStdString());
                if (frame.type == ft::kCommit) {
                    commits.push_back(frame);
                    return;
                }
                if (frame.type == ft::kListen)
                    listens.push_back(frame.id);
                send({wire::replyFrame(frame.id, Value())});
            });
        });
    }

    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/").arg(_server.serverPort()); }

    // The frames in one write: they reach the client together.
    void send(const std::vector<wire::Frame> &frames)
    {
        for (const auto &frame : frames)
            _client->sendTextMessage(QString::fromStdString(wire::encodeFrame(frame)));
        _client->flush();
    }

    static wire::Frame result(std::int64_t listen, const std::vector<Document> &documents, Timestamp readTime)
    {
        QueryResult result{documents, {}, readTime, {}};
        return wire::Frame{0, std::string(ft::kListenResult),
                           Map{{"listen", Value(listen)}, {"result", wire::encodeQueryResult(result)}}};
    }

    std::vector<std::int64_t> listens; // the wire ids of the listenings
    std::deque<wire::Frame> commits;   // not answered yet

private:
    QWebSocketServer _server;
    std::unique_ptr<QWebSocket> _client;
};

Timestamp later(int seconds)
{
    static const Timestamp start = Timestamp::now();
    return Timestamp{start.seconds + seconds, 0};
}

Document note(const std::string &id, std::int64_t n, int at)
{
    return Document{DocumentPath::parse("notes/" + id), Map{{"n", Value(n)}}, later(at), later(at)};
}

std::vector<std::string> noteIds(const QuerySnapshot &snapshot)
{
    std::vector<std::string> out;
    for (const auto &doc : snapshot.docs)
        out.push_back(doc.id());
    return out;
}

class ServerFramesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RemoteConnectionOptions options;
        options.url = QUrl(server.url());
        connection = std::make_unique<RemoteConnection>(options);
        connection->open();
        veltrana::test::await(connection->waitConnected());
        database = std::make_unique<RemoteDatabase>(*connection);
        database->setCache(std::make_unique<LocalCache>(std::filesystem::path(folder.path().toStdString()) / "c.sqlite", "ann"));
    }

    Query notes() { return database->collection("notes").query(); }

    // A listener that has the server's first result (the note a).
    std::unique_ptr<Live<QuerySnapshot>> listening(MetadataChanges changes = MetadataChanges::Exclude)
    {
        auto live = std::make_unique<Live<QuerySnapshot>>(database->snapshots(notes(), changes));
        EXPECT_TRUE(waitUntil([&] { return server.listens.size() == 1; }));
        server.send({ScriptedServer::result(server.listens[0], {note("a", 1, 1)}, later(1))});
        EXPECT_TRUE(live->waitFor(1));
        return live;
    }

    QTemporaryDir folder;
    ScriptedServer server;
    std::unique_ptr<RemoteConnection> connection;
    std::unique_ptr<RemoteDatabase> database;
};

// A write started now; `seenBefore` is how many snapshots the listener had when the
// writer learned the outcome.
struct Writing
{
    std::optional<Timestamp> time;
    std::optional<ErrorCode> error;
    std::size_t seenBefore = 0;
    bool done() const { return time || error; }
};

std::shared_ptr<Writing> writeWatched(RemoteDatabase &database, const Live<QuerySnapshot> &live, std::vector<Write> writes)
{
    auto writing = std::make_shared<Writing>();
    async::spawn([](QCoro::Task<Timestamp> task, std::shared_ptr<Writing> w, const Live<QuerySnapshot> *l) -> QCoro::Task<> {
        try {
            w->time = co_await std::move(task);
        } catch (const BackendError &e) {
            w->error = e.code();
        }
        w->seenBefore = l->values.size();
    }(database.commit(std::move(writes)), writing, &live));
    return writing;
}

TEST_F(ServerFramesTest, ResultsArrivingTogetherGiveOneSnapshotOfTheNewest)
{
    auto live = listening();
    const auto id = server.listens[0];
    server.send({ScriptedServer::result(id, {note("a", 1, 1), note("b", 2, 2)}, later(2)),
                 ScriptedServer::result(id, {note("a", 1, 1), note("b", 2, 2), note("c", 3, 3)}, later(3))});
    ASSERT_TRUE(live->waitFor(2));
    // Another turn: its result comes as a snapshot of its own.
    server.send({ScriptedServer::result(id, {note("b", 2, 2), note("c", 3, 3)}, later(4))});
    ASSERT_TRUE(live->waitFor(3));

    ASSERT_EQ(live->values.size(), 3u);
    EXPECT_EQ(noteIds(live->values[1]), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(live->values[1].changes.size(), 2u);
    EXPECT_EQ(live->values[1].changes[0].document.id(), "b");
    EXPECT_EQ(live->values[1].changes[1].document.id(), "c");
    EXPECT_EQ(noteIds(live->values[2]), (std::vector<std::string>{"b", "c"}));
    // The cache keeps the newest result, also when only a document changed in place.
    const auto cached = database->cache()->queryResult(notes());
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->size(), 2u);
    server.send({ScriptedServer::result(id, {note("b", 7, 5), note("c", 3, 3)}, later(5))});
    ASSERT_TRUE(live->waitFor(4));
    const auto changedInPlace = database->cache()->queryResult(notes());
    ASSERT_TRUE(changedInPlace);
    ASSERT_EQ(changedInPlace->size(), 2u);
    EXPECT_EQ(changedInPlace->front().data.find("n")->asInteger(), 7);
}

// Requests the server leaves unanswered fail at their own deadlines, whatever order they
// were sent in; one answered in time is not failed afterwards.
TEST_F(ServerFramesTest, UnansweredRequestsFailEachAtItsOwnDeadline)
{
    struct Outcome
    {
        std::optional<ErrorCode> error;
        bool answered = false;
        bool done() const { return error || answered; }
    };
    const auto ask = [&](std::chrono::milliseconds timeout) {
        auto outcome = std::make_shared<Outcome>();
        async::spawn([](QCoro::Task<Value> task, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
            try {
                co_await std::move(task);
                out->answered = true;
            } catch (const BackendError &e) {
                out->error = e.code();
            }
        }(connection->request(std::string(ft::kCommit), Map{}, timeout), outcome));
        return outcome;
    };
    using namespace std::chrono_literals;
    const auto slow = ask(5s);
    const auto answeredInTime = ask(300ms);
    const auto first = ask(150ms);
    ASSERT_TRUE(waitUntil([&] { return server.commits.size() == 3; }));
    server.send({wire::replyFrame(server.commits[1].id, Value())});

    ASSERT_TRUE(waitUntil([&] { return first->done(); }));
    EXPECT_EQ(first->error, ErrorCode::DeadlineExceeded);
    ASSERT_TRUE(waitUntil([&] { return answeredInTime->done(); }));
    EXPECT_TRUE(answeredInTime->answered);
    // Past the answered request's deadline, the slow one is still waiting for its answer.
    const auto pastDeadline = std::chrono::steady_clock::now() + 400ms;
    veltrana::test::waitUntil([&] { return std::chrono::steady_clock::now() >= pastDeadline; });
    EXPECT_FALSE(slow->done());
    EXPECT_TRUE(answeredInTime->answered);
    EXPECT_FALSE(answeredInTime->error);
    server.send({wire::replyFrame(server.commits[0].id, Value())});
    ASSERT_TRUE(waitUntil([&] { return slow->done(); }));
    EXPECT_TRUE(slow->answered);
}

TEST_F(ServerFramesTest, ALocalWriteShowsBeforeAResultReadAfterItThenConfirmedBeforeItsWriterHears)
{
    auto live = listening(MetadataChanges::Include);
    const auto id = server.listens[0];
    // A result waits on the socket when the write is made: the write is shown first, on
    // what the listener had, then on the result.
    server.send({ScriptedServer::result(id, {note("a", 1, 1), note("b", 2, 2)}, later(2))});
    auto writing = writeWatched(*database, *live, {Write::set(DocumentPath::parse("notes/w"), Map{{"n", Value(std::int64_t(9))}})});
    ASSERT_TRUE(live->waitFor(3));
    EXPECT_EQ(noteIds(live->values[1]), (std::vector<std::string>{"a", "w"}));
    EXPECT_TRUE(live->values[1].metadata.hasPendingWrites);
    EXPECT_EQ(noteIds(live->values[2]), (std::vector<std::string>{"a", "b", "w"}));
    EXPECT_TRUE(live->values[2].metadata.hasPendingWrites);

    // The commit's answer and the result holding the write, together: one snapshot, confirmed,
    // seen before the writer resumes.
    ASSERT_TRUE(waitUntil([&] { return server.commits.size() == 1; }));
    Document written = note("w", 9, 5);
    server.send({wire::replyFrame(server.commits.front().id, Value(Map{{"commitTime", Value(later(5))}})),
                 ScriptedServer::result(id, {note("a", 1, 1), note("b", 2, 2), written}, later(5))});
    ASSERT_TRUE(waitUntil([&] { return writing->done(); }));
    ASSERT_TRUE(writing->time);
    EXPECT_EQ(writing->seenBefore, 4u);
    ASSERT_EQ(live->values.size(), 4u);
    EXPECT_EQ(noteIds(live->last()), (std::vector<std::string>{"a", "b", "w"}));
    EXPECT_FALSE(live->last().metadata.hasPendingWrites);
    EXPECT_EQ(live->last().docs[2].updateTime, later(5));
    EXPECT_EQ(database->pendingWriteCount(), 0u);
}

TEST_F(ServerFramesTest, ARefusalArrivingWithANewerResultRollsBackOnTheNewerResult)
{
    auto live = listening(MetadataChanges::Include);
    const auto id = server.listens[0];
    for (const bool refusalFirst : {true, false}) {
        SCOPED_TRACE(refusalFirst ? "the refusal first" : "the result first");
        const std::size_t before = live->values.size();
        const std::string path = refusalFirst ? "notes/w" : "notes/x";
        auto writing = writeWatched(*database, *live, {Write::set(DocumentPath::parse(path), Map{{"n", Value(std::int64_t(9))}})});
        ASSERT_TRUE(live->waitFor(before + 1));
        EXPECT_TRUE(live->last().metadata.hasPendingWrites);

        ASSERT_TRUE(waitUntil([&] { return server.commits.size() == 1; }));
        const int at = refusalFirst ? 2 : 3;
        std::vector<Document> newer{note("a", 1, 1), note("b", at, at)};
        wire::Frame refusal = wire::errorFrame(server.commits.front().id, ErrorCode::PermissionDenied, "not yours");
        wire::Frame result = ScriptedServer::result(id, newer, later(at));
        server.commits.pop_front();
        server.send(refusalFirst ? std::vector<wire::Frame>{refusal, result} : std::vector<wire::Frame>{result, refusal});
        ASSERT_TRUE(waitUntil([&] { return writing->done(); }));
        EXPECT_EQ(writing->error, ErrorCode::PermissionDenied);
        EXPECT_EQ(writing->seenBefore, live->values.size()) << "rolled back in the listener before the writer hears";
        EXPECT_EQ(noteIds(live->last()), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(live->last().docs[1].get(FieldPath{"n"})->asInteger(), at);
        EXPECT_FALSE(live->last().metadata.hasPendingWrites);
        // A snapshot still showing the write shows it pending; the newer result's answer
        // first costs one snapshot for both.
        for (std::size_t i = before; i < live->values.size(); ++i) {
            if (live->values[i].size() == 3) {
                EXPECT_TRUE(live->values[i].metadata.hasPendingWrites);
            }
        }
        if (refusalFirst) {
            EXPECT_EQ(live->values.size(), before + 2);
        }
        EXPECT_EQ(database->pendingWriteCount(), 0u);
    }
}

// A result read before the write's commit, arriving after its answer, does not hide the
// confirmed write; a result as new as the commit is shown as it is.
TEST_F(ServerFramesTest, AResultOlderThanAConfirmedWriteKeepsShowingIt)
{
    auto live = listening(MetadataChanges::Include);
    const auto id = server.listens[0];
    auto writing = writeWatched(*database, *live, {Write::set(DocumentPath::parse("notes/w"), Map{{"n", Value(std::int64_t(9))}})});
    ASSERT_TRUE(waitUntil([&] { return server.commits.size() == 1; }));
    server.send({wire::replyFrame(server.commits.front().id, Value(Map{{"commitTime", Value(later(5))}}))});
    ASSERT_TRUE(waitUntil([&] { return writing->done(); }));
    ASSERT_TRUE(writing->time);

    // Read at 3, before the commit at 5: the write stays, confirmed.
    server.send({ScriptedServer::result(id, {note("a", 1, 1), note("b", 2, 3)}, later(3))});
    ASSERT_TRUE(waitUntil([&] { return noteIds(live->last()).size() == 3; }));
    EXPECT_EQ(noteIds(live->last()), (std::vector<std::string>{"a", "b", "w"}));
    EXPECT_FALSE(live->last().metadata.hasPendingWrites);
    EXPECT_EQ(live->last().docs[2].updateTime, later(5));

    // Read at 6 without it (deleted meanwhile by someone else): gone.
    server.send({ScriptedServer::result(id, {note("a", 1, 1), note("b", 2, 3)}, later(6))});
    ASSERT_TRUE(waitUntil([&] { return noteIds(live->last()).size() == 2; }));
    EXPECT_EQ(noteIds(live->last()), (std::vector<std::string>{"a", "b"}));
}

// Listeners answered from the cache make a write; its answer comes before or after the
// server's first result for them (as after a reconnect, when the result of a listening
// sent again races the commit of a write kept while offline). Either way both end on the
// confirmed write; the one asking for metadata changes also on the server's result. The
// other is not told of a change of the metadata alone: when the answer came first, the
// server's result holds the very documents it shows already.
TEST_F(ServerFramesTest, AWriteAnsweredBeforeOrAfterTheFirstResultEndsConfirmedInEveryListener)
{
    for (const bool answerFirst : {true, false}) {
        SCOPED_TRACE(answerFirst ? "the write's answer first" : "the server's first result first");
        const int committedAt = answerFirst ? 5 : 7;
        const std::string written = answerFirst ? "w" : "x";
        database->cache()->storeQueryResult(notes(), {note("a", 1, 1)}, {note("a", 1, 1)});
        const std::size_t listensBefore = server.listens.size();
        Live<QuerySnapshot> plain(database->snapshots(notes()));
        Live<QuerySnapshot> withMetadata(database->snapshots(notes(), MetadataChanges::Include));
        ASSERT_TRUE(waitUntil([&] { return server.listens.size() == listensBefore + 2; }));
        ASSERT_TRUE(plain.waitFor(1));
        ASSERT_TRUE(withMetadata.waitFor(1));
        EXPECT_TRUE(plain.last().metadata.fromCache);

        auto writing = writeWatched(*database, withMetadata,
                                    {Write::set(DocumentPath::parse("notes/" + written), Map{{"n", Value(std::int64_t(9))}})});
        ASSERT_TRUE(plain.waitFor([](const QuerySnapshot &s) { return s.metadata.hasPendingWrites; }));
        ASSERT_TRUE(waitUntil([&] { return server.commits.size() == 1; }));
        const wire::Frame answer =
            wire::replyFrame(server.commits.front().id, Value(Map{{"commitTime", Value(later(committedAt))}}));
        server.commits.pop_front();
        const auto firstResults = [&](const std::vector<Document> &documents, Timestamp readTime) {
            return std::vector<wire::Frame>{ScriptedServer::result(server.listens[listensBefore], documents, readTime),
                                            ScriptedServer::result(server.listens[listensBefore + 1], documents, readTime)};
        };
        if (answerFirst) {
            server.send({answer});
            ASSERT_TRUE(waitUntil([&] { return writing->done(); }));
            EXPECT_FALSE(plain.last().metadata.hasPendingWrites);
            EXPECT_TRUE(plain.last().metadata.fromCache);
            server.send(firstResults({note("a", 1, 1), note(written, 9, committedAt)}, later(committedAt)));
        } else {
            server.send(firstResults({note("a", 1, 1)}, later(committedAt - 1))); // read before the commit
            ASSERT_TRUE(withMetadata.waitFor([](const QuerySnapshot &s) { return !s.metadata.fromCache; }));
            EXPECT_TRUE(withMetadata.last().metadata.hasPendingWrites);
            server.send({answer});
            ASSERT_TRUE(waitUntil([&] { return writing->done(); }));
        }
        ASSERT_TRUE(withMetadata.waitFor(
            [](const QuerySnapshot &s) { return !s.metadata.fromCache && !s.metadata.hasPendingWrites; }));
        ASSERT_TRUE(writing->time);
        for (const Live<QuerySnapshot> *live : {&plain, &withMetadata}) {
            const QuerySnapshot &last = live->last();
            ASSERT_EQ(noteIds(last), (std::vector<std::string>{"a", written}));
            EXPECT_FALSE(last.metadata.hasPendingWrites);
            EXPECT_EQ(last.docs[1].updateTime, later(committedAt));
        }
        EXPECT_EQ(plain.last().metadata.fromCache, answerFirst);
        EXPECT_EQ(database->pendingWriteCount(), 0u);
    }
}

} // namespace
} // namespace veltrana::backend::test
