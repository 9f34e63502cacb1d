// The access rules a listener passes before every result judge the documents as they stand
// now: what the rules read is kept from one result to the next, and a commit that takes a
// member out of a conversation or a workspace (from this process, or from another one on
// the same database) ends that member's listening at the very next result, on both engines.

#include "tests/backend/engine/rules/rules_world.h"
#include "tests/backend/server/hub_member.h"
#include "tests/backend/server/server_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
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

} // namespace
} // namespace veltrana::backend::test
