// The PostgreSQL store: the conformance suite, and what only several processes on one
// database show (two stores on one schema stand for two processes).

#include "backend/engine/postgres/pg_connection.h"
#include "backend/engine/postgres/postgres_store.h"
#include "backend/engine/triggers/application_indexes.h"
#include "tests/backend/engine/postgres_test_database.h"
#include "tests/backend/engine/engine_test_values.h"
#include "tests/backend/engine/store_conformance.h"
#include "tools/harness/event_pump.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <thread>

namespace veltrana::backend::test {
namespace {

std::unique_ptr<PostgresDocumentStore> openStore(const std::string &connection,
                                                 std::chrono::milliseconds retention = std::chrono::minutes(10))
{
    PostgresDocumentStore::Options options;
    options.indexes = applicationIndexes();
    options.totalledCollections = applicationTotalledCollections();
    options.connection = connection;
    options.changeLogRetention = retention;
    return std::make_unique<PostgresDocumentStore>(std::move(options));
}

INSTANTIATE_TEST_SUITE_P(Postgres, DocumentStoreConformance,
                         ::testing::Values(StoreFactory{"postgres",
                                                        []() -> std::unique_ptr<DocumentStore> {
                                                            return openStore(freshPostgresSchema());
                                                        },
                                                        postgresUnavailable}),
                         [](const auto &info) { return info.param.name; });

using test_values::doc;
using harness::pumpUntil;

class PostgresStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!testPostgresUrl())
            GTEST_SKIP() << kNoPostgres;
        connection = freshPostgresSchema();
    }

    // Cuts a store's notification connection, as a network failure would.
    static void cutNotifications(PostgresDocumentStore &store)
    {
        const int pid = store.notificationBackendPid();
        ASSERT_NE(pid, 0);
        postgresAdmin().exec("SELECT pg_terminate_backend($1)", pg::Params().int4(pid));
    }

    std::string connection;
    CallerContext caller = CallerContext::system();
};

std::vector<std::int64_t> counts(const std::vector<DocumentResult> &seen)
{
    std::vector<std::int64_t> out;
    for (const auto &r : seen)
        out.push_back(r.document ? r.document->data.find("n")->asInteger() : -1);
    return out;
}

TEST_F(PostgresStoreTest, AnotherProcessCommitsReachListenersWholeAndInOrder)
{
    auto a = openStore(connection);
    auto b = openStore(connection);
    const auto messages = CollectionPath::parse("workspaces/w/conversations/c/messages");
    std::vector<QueryResult> results;
    auto h1 = b->listen(caller, Query::collection(messages).orderBy("createdAt", Direction::Descending).limit(2),
                        QueryListener{[&](const QueryResult &r) { results.push_back(r); }, {}});
    std::vector<DocumentResult> seen;
    auto h2 = b->listen(caller, doc("c/d"), DocumentListener{[&](const DocumentResult &r) { seen.push_back(r); }, {}});
    ASSERT_TRUE(pumpUntil([&] { return results.size() == 1 && seen.size() == 1; }, 10'000));

    // Three messages in one batch: the listener sees the two newest at once, never one alone.
    a->commit(caller, {Write::set(messages.document("m1"), Map{{"createdAt", 1}}),
                       Write::set(messages.document("m2"), Map{{"createdAt", 2}}),
                       Write::set(messages.document("m3"), Map{{"createdAt", 3}})});
    for (int i = 0; i < 5; ++i)
        a->commit(caller, {Write::set(doc("c/d"), Map{{"n", i}})});
    ASSERT_TRUE(pumpUntil([&] { return results.size() == 2 && seen.size() == 6; }, 10'000));
    ASSERT_EQ(results[1].documents.size(), 2u);
    EXPECT_EQ(results[1].documents[0].path.id(), "m3");
    EXPECT_EQ(results[1].documents[1].path.id(), "m2");
    EXPECT_EQ(counts(seen), (std::vector<std::int64_t>{-1, 0, 1, 2, 3, 4}));
    // The delivered state is the committed one, times included.
    EXPECT_EQ(seen.back().document, a->get(caller, doc("c/d")).document);
}

TEST_F(PostgresStoreTest, EveryProcessHearsInterleavedCommitsInTheSameOrderWithGrowingTimes)
{
    auto a = openStore(connection);
    auto b = openStore(connection);
    std::vector<DocumentResult> seenByA, seenByB;
    auto ha = a->listen(caller, doc("c/d"), DocumentListener{[&](const DocumentResult &r) { seenByA.push_back(r); }, {}});
    auto hb = b->listen(caller, doc("c/d"), DocumentListener{[&](const DocumentResult &r) { seenByB.push_back(r); }, {}});
    // No event loop between the commits: each store learns of the other's commits only
    // when it commits itself, and must still tell its listeners in commit order.
    std::vector<Timestamp> times;
    for (int i = 0; i < 10; ++i) {
        auto &store = i % 2 ? *b : *a;
        times.push_back(store.commit(caller, {Write::set(doc("c/d"), Map{{"n", i}})}));
    }
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_LT(times[i - 1], times[i]) << "commit " << i;
    ASSERT_TRUE(pumpUntil([&] { return seenByA.size() == 11 && seenByB.size() == 11; }, 10'000));
    std::vector<std::int64_t> expected{-1};
    for (int i = 0; i < 10; ++i)
        expected.push_back(i);
    EXPECT_EQ(counts(seenByA), expected);
    EXPECT_EQ(counts(seenByB), expected);
    for (std::size_t i = 1; i < seenByB.size(); ++i)
        EXPECT_EQ(seenByB[i].document->updateTime, times[i - 1]);
}

TEST_F(PostgresStoreTest, ConcurrentReadModifyWritesFromTwoProcessesLoseNothing)
{
    // Two stores on two threads, each adding its own elements to one array: every commit
    // reads the document and writes it back, so commits must not overlap.
    {
        auto store = openStore(connection);
        store->commit(caller, {Write::set(doc("c/d"), Map{{"items", Array{}}})});
    }
    auto work = [&](const std::string &who) {
        PostgresDocumentStore::Options options;
        options.indexes = applicationIndexes();
        options.connection = connection;
        options.followOtherProcesses = false;
        options.dispatcher = [](std::function<void()>) {};
        PostgresDocumentStore store(std::move(options));
        for (int i = 0; i < 40; ++i)
            store.commit(caller, {Write::update(doc("c/d"), {FieldChange::arrayUnion("items", Array{who + std::to_string(i)})})});
    };
    std::thread first(work, "a"), second(work, "b");
    first.join();
    second.join();
    auto store = openStore(connection);
    EXPECT_EQ(store->get(caller, doc("c/d")).document->data.find("items")->asArray().size(), 80u);
}

TEST_F(PostgresStoreTest, AProcessThatReconnectsCatchesUpOnEveryCommit)
{
    auto a = openStore(connection);
    auto b = openStore(connection);
    std::vector<DocumentResult> seen;
    auto h = b->listen(caller, doc("c/d"), DocumentListener{[&](const DocumentResult &r) { seen.push_back(r); }, {}});
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 1; }, 10'000));
    cutNotifications(*b);
    for (int i = 0; i < 3; ++i)
        a->commit(caller, {Write::set(doc("c/d"), Map{{"n", i}})});
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 4; }, 10'000));
    EXPECT_EQ(counts(seen), (std::vector<std::int64_t>{-1, 0, 1, 2}));
    // And it hears new commits again.
    a->commit(caller, {Write::set(doc("c/d"), Map{{"n", 3}})});
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 5; }, 10'000));
}

TEST_F(PostgresStoreTest, AProcessAwayLongerThanTheLogKeepsRereadsItsListeners)
{
    // The writer keeps no history: every commit prunes the ones before it.
    auto a = openStore(connection, std::chrono::milliseconds(0));
    auto b = openStore(connection);
    const auto tasks = CollectionPath::parse("w/w1/projects/p/tasks");
    std::vector<DocumentResult> seen;
    std::vector<QueryResult> results;
    auto h1 = b->listen(caller, doc("c/d"), DocumentListener{[&](const DocumentResult &r) { seen.push_back(r); }, {}});
    auto h2 = b->listen(caller, Query::collection(tasks).orderBy("order"),
                        QueryListener{[&](const QueryResult &r) { results.push_back(r); }, {}});
    ASSERT_TRUE(pumpUntil([&] { return seen.size() == 1 && results.size() == 1; }, 10'000));
    cutNotifications(*b);
    for (int i = 0; i < 4; ++i) {
        a->commit(caller, {Write::set(doc("c/d"), Map{{"n", i}}),
                           Write::set(tasks.document("t" + std::to_string(i)), Map{{"order", 10 - i}})});
    }
    a->commit(caller, {Write::remove(tasks.document("t0"))});
    ASSERT_TRUE(pumpUntil([&] { return !seen.empty() && seen.back().document && counts(seen).back() == 3; }, 10'000));
    ASSERT_TRUE(pumpUntil([&] { return results.back().documents.size() == 3; }, 10'000));
    std::vector<std::string> ids;
    for (const auto &d : results.back().documents)
        ids.push_back(d.path.id());
    EXPECT_EQ(ids, (std::vector<std::string>{"t3", "t2", "t1"}));
}

TEST_F(PostgresStoreTest, EveryApplicationQueryIsServedByAnIndex)
{
    // With sequential scans ruled out, a plan still scanning a table has no index to use.
    auto store = openStore(freshPostgresSchema("-cenable_seqscan%3Doff"));
    for (const auto &q : applicationQueries()) {
        const std::string plan = store->explainQueryPlan(q);
        EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << q.toString() << "\n" << plan;
        EXPECT_NE(plan.find("Index"), std::string::npos) << q.toString() << "\n" << plan;
        EXPECT_EQ(plan.find("Sort"), std::string::npos) << q.toString() << "\n" << plan;
    }
}

TEST_F(PostgresStoreTest, ReopenKeepsDataAndFillsNewIndexes)
{
    Timestamp first;
    {
        auto store = openStore(connection);
        first = store->commit(caller, {Write::set(doc("things/a"), Map{{"colour", "red"}}),
                                       Write::set(doc("things/b"), Map{{"colour", "blue"}})});
    }
    auto indexes = applicationIndexes();
    indexes.push_back(IndexDefinition{"things", false, {{"colour", IndexField::Mode::Ascending}}});
    const auto q = Query::collection(CollectionPath::parse("things")).whereEqualTo("colour", "red");
    {
        PostgresDocumentStore::Options options;
        options.indexes = applicationIndexes();
        options.connection = connection;
        options.indexes = indexes;
        PostgresDocumentStore store(std::move(options));
        EXPECT_EQ(store.get(caller, doc("things/a")).document->createTime, first);
        EXPECT_EQ(store.run(caller, q).documents.size(), 1u);
        EXPECT_GT(store.commit(caller, {Write::update(doc("things/b"), {FieldChange::set("colour", "red")})}), first);
        EXPECT_EQ(store.run(caller, q).documents.size(), 2u);
    }
    auto store = openStore(connection);
    EXPECT_THROW(store->run(caller, q), BackendError);
}

TEST_F(PostgresStoreTest, TotalsAreCountedForADatabaseWrittenWithoutThem)
{
    checkTotalsOfAStoreWrittenWithoutThem([&](const std::vector<std::string> &totalled) {
        PostgresDocumentStore::Options options;
        options.indexes = applicationIndexes();
        options.totalledCollections = totalled;
        options.connection = connection;
        return std::make_unique<PostgresDocumentStore>(std::move(options));
    });
}

TEST_F(PostgresStoreTest, PathsAndValuesReachTheDatabaseOnlyAsBoundBytes)
{
    auto store = openStore(connection);
    const std::vector<std::string> ids{"it's", "a\"b", "x'); DROP TABLE documents; --", std::string("nul\0byte", 8),
                                       "\xff\xfe not utf-8", "$1", "\\x00"};
    std::vector<Write> writes;
    for (const auto &id : ids)
        writes.push_back(Write::set(CollectionPath::parse("workspaceInvites").document(id), Map{{"email", id}}));
    store->commit(caller, writes);
    for (const auto &id : ids) {
        SCOPED_TRACE(id);
        const auto path = CollectionPath::parse("workspaceInvites").document(id);
        const auto r = store->get(caller, path);
        ASSERT_TRUE(r.document);
        EXPECT_EQ(r.document->path, path);
        const auto found =
            store->run(caller, Query::collection(CollectionPath::parse("workspaceInvites")).whereEqualTo("email", id));
        ASSERT_EQ(found.documents.size(), 1u);
        EXPECT_EQ(found.documents[0].path.id(), id);
    }
    EXPECT_EQ(store->run(caller, Query::collection(CollectionPath::parse("workspaceInvites"))).documents.size(), ids.size());
}

TEST_F(PostgresStoreTest, AnUnreachableServerIsAnInternalError)
{
    PostgresDocumentStore::Options options;
    options.indexes = applicationIndexes();
    options.connection = "postgresql://nobody:secret-word@127.0.0.1:1/none?connect_timeout=2";
    try {
        PostgresDocumentStore store(std::move(options));
        ADD_FAILURE() << "opened a store without a server";
    } catch (const BackendError &e) {
        EXPECT_EQ(e.code(), ErrorCode::Internal);
        EXPECT_EQ(std::string(e.what()).find("secret-word"), std::string::npos) << e.what();
    }
}

TEST(PostgresConnectionStringTest, PasswordsAreRedacted)
{
    const std::vector<std::pair<std::string, std::string>> table{
        {"postgresql://user:s3cret@db.example:5432/veltrana", "postgresql://user:***@db.example:5432/veltrana"},
        {"postgres://user:p%40ss@db/x?sslmode=require", "postgres://user:***@db/x?sslmode=require"},
        {"postgresql://user@db/x?password=s3cret&sslmode=require", "postgresql://user@db/x?password=***&sslmode=require"},
        {"postgresql://db/x", "postgresql://db/x"},
        {"host=db user=u password=s3cret dbname=x", "host=db user=u password=*** dbname=x"},
        {"host=db password = 'a b\\' c' dbname=x", "host=db password=*** dbname=x"},
    };
    for (const auto &[in, out] : table)
        EXPECT_EQ(pg::redactConnectionString(in), out) << in;
}

} // namespace
} // namespace veltrana::backend::test
