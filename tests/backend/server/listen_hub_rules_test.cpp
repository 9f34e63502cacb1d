// The access rules a listener passes before every result judge the documents as they stand
// now: what the rules read is kept from one result to the next, and a commit that takes a
// member out of a conversation or a workspace (from this process, or from another one on
// the same database) ends that member's listening at the very next result, on both engines.

#include "tests/backend/engine/rules/rules_world.h"
#include "tests/backend/server/hub_member.h"
#include "tests/backend/server/server_fixture.h"

#include <QTemporaryDir>

#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace veltrana::backend::test {
namespace {

const std::string kHubWorkspace = "workspaces/w1";
const std::string kHubConversation = kHubWorkspace + "/conversations/priv";

// ann and bob in workspace w1 and in its private channel "priv".
std::vector<Write> hubWorld(const std::string &ann, const std::string &bob)
{
    const Map workspace{{"id", "w1"},
                        {"name", "Acme"},
                        {"ownerId", ann},
                        {"memberIds", Array{ann, bob}},
                        {"members", Map{{ann, memberEntry(ann, "owner")}, {bob, memberEntry(bob, "member")}}}};
    return {Write::set(doc(kHubWorkspace), workspace),
            Write::set(doc(kHubConversation), conversationDoc("priv", "channel", true, Array{ann, bob}))};
}

Write hubMessage(const std::string &id, const std::string &sender)
{
    return Write::set(doc(kHubConversation + "/messages/" + id), messageDoc("priv", id, sender));
}

Query hubMessages()
{
    return Query::collection(CollectionPath::parse(kHubConversation + "/messages"));
}

// What takes bob's access away: writes (run by the server), or a new caller for his member.
struct AccessEnd
{
    const char *name;
    std::function<std::vector<Write>(const std::string &ann, const std::string &bob)> writes;
    const char *newCaller = nullptr; // the member's caller becomes this account instead
};

const std::vector<AccessEnd> &accessEnds()
{
    static const std::vector<AccessEnd> ends{
        {"taken out of the conversation",
         [](const std::string &ann, const std::string &) {
             return std::vector<Write>{Write::update(doc(kHubConversation), {FieldChange::set(FieldPath{"memberIds"}, Value(Array{ann}))})};
         }},
        {"taken out of the workspace",
         [](const std::string &ann, const std::string &) {
             return std::vector<Write>{
                 Write::update(doc(kHubWorkspace),
                               {FieldChange::set(FieldPath{"memberIds"}, Value(Array{ann})),
                                FieldChange::set(FieldPath{"members"}, Value(Map{{ann, memberEntry(ann, "owner")}}))})};
         }},
        {"the conversation gone",
         [](const std::string &, const std::string &) { return std::vector<Write>{Write::remove(doc(kHubConversation))}; }},
        {"the member's caller another account", nullptr, "max"},
    };
    return ends;
}

std::unique_ptr<PostgresDocumentStore> openPostgresStore(const std::string &connection,
                                                         std::chrono::milliseconds retention = std::chrono::minutes(10))
{
    PostgresDocumentStore::Options options;
    options.indexes = applicationIndexes();
    options.connection = connection;
    options.changeLogRetention = retention;
    return std::make_unique<PostgresDocumentStore>(std::move(options));
}

class ListenHubRulesTest : public ::testing::TestWithParam<std::string>
{
};

// bob listens to a conversation's messages beside ann through the hub; the rules' reads are
// kept after the second result; then his access ends and a message follows: he gets it not,
// his listening ends refused, and ann, judged after him, gets it. On PostgreSQL the access
// ends and the message come also from another process on the same database (on SQLite, a
// second connection to the same file, as veltrana-admin's is).
TEST_P(ListenHubRulesTest, AMemberWhoseAccessEndsGetsNoFurtherResult)
{
    const bool postgres = GetParam() == "postgres";
    if (postgres && !testPostgresUrl())
        GTEST_SKIP() << kNoPostgres;
    for (const AccessEnd &end : accessEnds()) {
        for (const bool elsewhere : {false, true}) {
            SCOPED_TRACE(std::string(end.name) + (elsewhere ? ", written by another process" : ""));
            std::unique_ptr<DocumentStore> store;
            std::unique_ptr<DocumentStore> other;
            QTemporaryDir folder;
            if (postgres) {
                const std::string connection = freshPostgresSchema();
                store = openPostgresStore(connection);
                other = openPostgresStore(connection);
            } else if (elsewhere) {
                // veltrana-admin's connection to the server's file stands for the other process.
                SqliteDocumentStore::Options options;
                options.path = folder.filePath(QStringLiteral("documents.sqlite")).toStdString();
                options.indexes = applicationIndexes();
                store = std::make_unique<SqliteDocumentStore>(options);
                other = std::make_unique<SqliteDocumentStore>(options);
            } else {
                store = openEngineStore("sqlite");
            }
            DocumentStore &writer = elsewhere ? *other : *store;
            store->commit(CallerContext::system(), hubWorld("ann", "bob"));
            ListenHub hub(*store);
            CountingHubMember bob(verifiedUser("bob"));
            CountingHubMember ann(verifiedUser("ann"));
            hub.addQuery(hubMessages(), bob, 1);
            hub.addQuery(hubMessages(), ann, 1);
            ASSERT_TRUE(waitUntil([&] { return ann.results == 1; }, 20000)); // the first result
            writer.commit(CallerContext::system(), {hubMessage("m1", "ann")});
            ASSERT_TRUE(waitUntil([&] { return ann.results == 2; }, 20000));
            ASSERT_EQ(bob.results, 2);

            if (end.writes)
                writer.commit(CallerContext::system(), end.writes("ann", "bob"));
            else
                bob.caller = std::make_shared<const CallerContext>(verifiedUser(end.newCaller));
            writer.commit(CallerContext::system(), {hubMessage("m2", "ann")});
            // ann comes after bob: once she has been judged (she loses her access too when the
            // conversation is gone), so has he.
            ASSERT_TRUE(waitUntil([&] { return ann.results == 3 || !ann.failure.empty(); }, 20000));
            EXPECT_EQ(bob.results, 2);
            EXPECT_EQ(bob.failure, "permission-denied");
        }
    }
}

// A process that missed commits whose log entries are gone (its notifications were cut and
// the writer keeps no log) knows not which documents they changed: it keeps none of what the
// rules read, and a member taken out meanwhile gets no further result.
TEST(ListenHubMissedCommitsTest, AMemberTakenOutWhileTheLogWasMissedGetsNoFurtherResult)
{
    if (!testPostgresUrl())
        GTEST_SKIP() << kNoPostgres;
    const std::string connection = freshPostgresSchema();
    const auto store = openPostgresStore(connection);
    const auto writer = openPostgresStore(connection, std::chrono::milliseconds(0)); // prunes at every commit
    writer->commit(CallerContext::system(), hubWorld("ann", "bob"));
    ListenHub hub(*store);
    CountingHubMember bob(verifiedUser("bob"));
    CountingHubMember ann(verifiedUser("ann"));
    hub.addQuery(hubMessages(), bob, 1);
    hub.addQuery(hubMessages(), ann, 1);
    ASSERT_TRUE(waitUntil([&] { return ann.results == 1; }, 20000));
    writer->commit(CallerContext::system(), {hubMessage("m1", "ann")});
    ASSERT_TRUE(waitUntil([&] { return ann.results == 2; }, 20000));
    ASSERT_EQ(bob.results, 2);

    const int pid = store->notificationBackendPid();
    ASSERT_NE(pid, 0);
    postgresAdmin().exec("SELECT pg_terminate_backend($1)", pg::Params().int4(pid));
    writer->commit(CallerContext::system(), accessEnds().front().writes("ann", "bob"));
    writer->commit(CallerContext::system(), {hubMessage("m2", "ann")});
    ASSERT_TRUE(waitUntil([&] { return ann.results == 3; }, 20000));
    EXPECT_EQ(bob.results, 2);
    EXPECT_EQ(bob.failure, "permission-denied");
}

INSTANTIATE_TEST_SUITE_P(Engines, ListenHubRulesTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto &info) { return info.param; });

// The same over the server's sockets: bob's client listens to the conversation's messages,
// loses his place, and the next message reaches him as the end of his listening.
class ListenerAccessOverTheWireTest : public ::testing::TestWithParam<std::string>
{
};

TEST_P(ListenerAccessOverTheWireTest, AClientTakenOutGetsTheEndOfItsListeningInsteadOfTheNextMessage)
{
    const bool postgres = GetParam() == "postgres";
    if (postgres && !testPostgresUrl())
        GTEST_SKIP() << kNoPostgres;
    for (const AccessEnd &end : accessEnds()) {
        if (!end.writes)
            continue; // a connection's caller is its token's
        SCOPED_TRACE(end.name);
        TestBackend backend({}, std::nullopt, postgres ? freshPostgresSchema() : std::string());
        const std::string ann = backend.addUser("ann@example.com");
        const std::string bob = backend.addUser("bob@example.com");
        DocumentStore &documents = backend.services->serverDocuments();
        documents.commit(CallerContext::system(), hubWorld(ann, bob));
        RawClient client(backend.url());
        ASSERT_EQ(codeOf(client.signIn("bob@example.com")), "ok");
        const wire::Frame listen = client.request("listen", Map{{"query", wire::encodeQuery(hubMessages())}});
        ASSERT_EQ(codeOf(listen), "ok");
        ASSERT_TRUE(client.nextPush(20000)); // the first result
        documents.commit(CallerContext::system(), {hubMessage("m1", ann)});
        const auto first = client.nextPush(20000);
        ASSERT_TRUE(first);
        ASSERT_EQ(first->type, "listenResult");

        documents.commit(CallerContext::system(), end.writes(ann, bob));
        documents.commit(CallerContext::system(), {hubMessage("m2", ann)});
        const auto next = client.nextPush(20000);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->type, "listenError");
        EXPECT_EQ(next->integerField("listen"), listen.id);
        EXPECT_EQ(next->stringField("code"), "permission-denied");
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, ListenerAccessOverTheWireTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto &info) { return info.param; });

// Keeps the calling thread on the core it runs on while it lives: a server started meanwhile
// has one core, so its engine thread writes every fan-out alone (on the Asio loop: all of a
// result's frames handed to the kernel together).
class OnOneCore
{
public:
    OnOneCore()
    {
        _kept = ::sched_getaffinity(0, sizeof _before, &_before) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(std::max(0, ::sched_getcpu()), &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }
    ~OnOneCore()
    {
        if (_kept)
            ::sched_setaffinity(0, sizeof _before, &_before);
    }
    OnOneCore(const OnOneCore &) = delete;
    OnOneCore &operator=(const OnOneCore &) = delete;

private:
    cpu_set_t _before{};
    bool _kept = false;
};

TEST(ListenerFanOutTest, EveryConnectionStillAllowedGetsEachMessageInOrderAndNoneWhoseAccessEnded)
{
    const OnOneCore oneCore;
    TestBackend backend;
    const std::string ann = backend.addUser("ann@example.com");
    const std::string bob = backend.addUser("bob@example.com");
    DocumentStore &documents = backend.services->serverDocuments();
    documents.commit(CallerContext::system(), hubWorld(ann, bob));
    // Several connections of each, the first of each with two listeners of the same query (two
    // frames for one connection in one fan-out).
    struct Listening
    {
        std::unique_ptr<RawClient> client;
        std::vector<std::int64_t> listens;
        bool bob = false;
        std::map<std::int64_t, std::vector<Document>> results; // by listen
    };
    std::vector<Listening> all;
    for (const bool isBob : {false, true}) {
        for (int i = 0; i < 4; ++i) {
            Listening listening{std::make_unique<RawClient>(backend.url()), {}, isBob, {}};
            ASSERT_EQ(codeOf(listening.client->signIn(isBob ? "bob@example.com" : "ann@example.com")), "ok");
            for (int l = 0; l < (i == 0 ? 2 : 1); ++l) {
                const wire::Frame listen =
                    listening.client->request("listen", Map{{"query", wire::encodeQuery(hubMessages())}});
                ASSERT_EQ(codeOf(listen), "ok");
                const auto first = listening.client->nextPush(20000);
                ASSERT_TRUE(first);
                listening.results[listen.id] = wire::decodeQueryResult(first->field("result")).documents;
                listening.listens.push_back(listen.id);
            }
            all.push_back(std::move(listening));
        }
    }
    // Each listener gets each message added once, in order (documents may change meanwhile: the
    // messages' audience follows the conversation's members).
    const auto expectEach = [&](const std::string &message, bool toBob) {
        for (Listening &listening : all) {
            if (listening.bob && !toBob)
                continue;
            std::set<std::int64_t> waiting(listening.listens.begin(), listening.listens.end());
            while (!waiting.empty()) {
                const auto push = listening.client->nextPush(20000);
                ASSERT_TRUE(push) << message;
                ASSERT_EQ(push->type, "listenResult") << message;
                const std::int64_t listen = push->integerField("listen");
                ASSERT_TRUE(listening.results.contains(listen));
                QueryResult result = wire::applyQueryDelta(listening.results[listen], push->field("result"));
                for (const DocumentChange &change : result.changes) {
                    if (change.type == DocumentChange::Type::Modified)
                        continue;
                    EXPECT_EQ(change.type, DocumentChange::Type::Added);
                    EXPECT_EQ(change.document.path.id(), message) << "listen " << listen;
                    EXPECT_EQ(waiting.erase(listen), 1u) << message << " twice to listen " << listen;
                }
                listening.results[listen] = std::move(result.documents);
            }
        }
    };
    for (const std::string message : {"m1", "m2", "m3"}) {
        documents.commit(CallerContext::system(), {hubMessage(message, ann)});
        expectEach(message, true);
    }

    // bob is taken out: his listeners end at the next message, which only ann's get.
    documents.commit(CallerContext::system(), accessEnds().front().writes(ann, bob));
    documents.commit(CallerContext::system(), {hubMessage("m4", ann)});
    expectEach("m4", false);
    for (Listening &listening : all) {
        if (!listening.bob)
            continue;
        std::vector<std::int64_t> ended;
        for (std::size_t l = 0; l < listening.listens.size(); ++l) {
            const auto push = listening.client->nextPush(20000);
            ASSERT_TRUE(push);
            EXPECT_EQ(push->type, "listenError");
            EXPECT_EQ(push->stringField("code"), "permission-denied");
            ended.push_back(push->integerField("listen"));
        }
        std::sort(ended.begin(), ended.end());
        EXPECT_EQ(ended, listening.listens);
    }
    documents.commit(CallerContext::system(), {hubMessage("m5", ann)});
    expectEach("m5", false);
    for (Listening &listening : all) {
        if (listening.bob) {
            const auto extra = listening.client->nextPush(300);
            EXPECT_FALSE(extra) << "a frame after the end: " << (extra ? wire::encodeFrame(*extra) : "");
            continue;
        }
        for (const std::int64_t listen : listening.listens) {
            std::vector<std::string> ids;
            for (const Document &document : listening.results[listen])
                ids.push_back(document.path.id());
            EXPECT_EQ(ids, (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5"}));
        }
    }
}

} // namespace
} // namespace veltrana::backend::test
