// One table of Database behaviour, run against the in-process and the remote client.

#include "tests/backend/client/remote/client_harness.h"
#include "tests/support/live_values.h"

#include "tests/support/failure.h"

#include <gtest/gtest.h>

namespace veltrana::backend::test {
namespace {

using veltrana::test::await;
using veltrana::test::Live;
using veltrana::test::codeOf;

enum class Kind { InProcess, Remote };

class DatabaseBehaviourTest : public ::testing::TestWithParam<Kind>
{
protected:
    // Picks the client once, so the test bodies speak only to the Database interface and hold for
    // both clients.
    void SetUp() override
    {
        if (GetParam() == Kind::InProcess)
            harness = std::make_unique<InProcessHarness>(backend);
        else
            harness = std::make_unique<RemoteHarness>(backend);
    }

    std::string mine(const std::string &rest) const { return "users/" + ann + "/" + rest; }


    // Members are built in this order and destroyed in reverse: the users need the backend, and
    // the harness with its open databases goes before the backend it refers to.
    TestBackend backend;
    std::string ann = backend.addUser("ann@example.com");
    std::string bob = backend.addUser("bob@example.com");
    std::unique_ptr<ClientHarness> harness;
};

TEST_P(DatabaseBehaviourTest, SetGetUpdateDelete)
{
    Database &db = harness->open("ann@example.com");
    const auto ref = db.doc(mine("workspacePrefs/n1"));
    EXPECT_FALSE(await(db.get(ref)).exists());
    await(db.set(ref, Map{{"title", Value("a")}, {"n", Value(1)}}));
    auto snapshot = await(db.get(ref));
    ASSERT_TRUE(snapshot.exists());
    EXPECT_EQ(snapshot.get("title")->asString(), "a");
    EXPECT_TRUE(snapshot.get("n")->isInteger());
    await(db.update(ref, {{FieldPath{"n"}, FieldValue(2.5)}, {FieldPath{"a.b"}, FieldValue(true)}}));
    snapshot = await(db.get(ref));
    EXPECT_TRUE(snapshot.get("n")->isDouble());
    EXPECT_TRUE(snapshot.get(FieldPath{"a.b"})->asBool());
    await(db.set(ref, Map{{"extra", Value("x")}}, SetOptions::mergeAll()));
    // The merge keeps what was there: title, n, the field made by the a.b update, and extra make
    // four. A set without the merge option would leave extra alone.
    EXPECT_EQ(await(db.get(ref)).data->size(), 4u);
    await(db.deleteDocument(ref));
    EXPECT_FALSE(await(db.get(ref)).exists());
    // Deleting a document that is already gone succeeds; a failure would be thrown out of await.
    await(db.deleteDocument(ref));
}

TEST_P(DatabaseBehaviourTest, FailuresCarryTheirCodes)
{
    Database &db = harness->open("ann@example.com");
    EXPECT_EQ(codeOf(db.update(db.doc(mine("workspacePrefs/none")), {{FieldPath{"x"}, FieldValue(1)}})), "not-found");
    EXPECT_EQ(codeOf(db.set(db.doc("users/" + bob + "/workspacePrefs/n"), Map{})), "permission-denied");
    // Wraps the read in a task without a result for codeOf. The path is a by-value parameter, so
    // the coroutine keeps its own copy, and the lambda captures nothing that could end before the
    // task does.
    EXPECT_EQ(codeOf([](Database &d, std::string path) -> QCoro::Task<> { co_await d.get(d.doc(path)); }(
                  db, "users/" + bob)),
              "permission-denied");
    auto batch = db.batch();
    batch.set(db.doc(mine("workspacePrefs/b1")), Map{{"x", Value(1)}});
    batch.update(db.doc(mine("workspacePrefs/missing")), {{FieldPath{"x"}, FieldValue(1)}});
    EXPECT_EQ(codeOf(batch.commit()), "not-found");
    // The batch is all or nothing: the update of a missing document fails it, so the valid set of
    // b1 before it must leave no trace.
    EXPECT_FALSE(await(db.get(db.doc(mine("workspacePrefs/b1")))).exists());
}

TEST_P(DatabaseBehaviourTest, ServerTimestampIsTheCommitTime)
{
    Database &db = harness->open("ann@example.com");
    const auto ref = db.doc(mine("workspacePrefs/t"));
    // Uses commit directly because it gives back the commit time. The stored field has to equal it
    // exactly, not just be close.
    const Timestamp time = await(db.commit({makeSetWrite(
        ref, Map{}, SetOptions{}.withFieldValues({{FieldPath{"at"}, FieldValue::serverTimestamp()}}))}));
    EXPECT_EQ(await(db.get(ref)).get("at")->asTimestamp(), time);
}

TEST_P(DatabaseBehaviourTest, QueriesOrderAndLimit)
{
    Database &db = harness->open("ann@example.com");
    auto reads = db.collection(mine("conversationReads"));
    for (int i = 1; i <= 3; ++i)
        await(db.set(reads.doc("n" + std::to_string(i)), Map{{"createdAt", Value(Timestamp{i, 0})}}));
    // Has no createdAt. It must not push a dated document out of the latest two, yet the query
    // without an order still counts it, which makes four.
    await(db.set(reads.doc("undated"), Map{}));
    auto latest = await(db.get(reads.orderBy("createdAt", Direction::Descending).limit(2)));
    ASSERT_EQ(latest.size(), 2u);
    EXPECT_EQ(latest.docs[0].id(), "n3");
    EXPECT_EQ(latest.docs[1].id(), "n2");
    EXPECT_EQ(await(db.get(reads.query())).size(), 4u);
}

TEST_P(DatabaseBehaviourTest, PagesStartAfterACursorAndEndAtOne)
{
    Database &db = harness->open("ann@example.com");
    auto reads = db.collection(mine("conversationReads"));
    // Seven documents, two of them at the same time (the id orders them), one with nanoseconds.
    for (int i = 1; i <= 6; ++i)
        await(db.set(reads.doc("n" + std::to_string(i)), Map{{"createdAt", Value(Timestamp{i, i == 4 ? 7 : 0})}}));
    // Shares its time with n2, so the order between them rests on the id: descending like the
    // time, n2 comes before n0.
    await(db.set(reads.doc("n0"), Map{{"createdAt", Value(Timestamp{2, 0})}}));
    const Query newest = reads.orderBy("createdAt", Direction::Descending);
    const auto idsOf = [](const QuerySnapshot &snapshot) {
        std::vector<std::string> out;
        for (const auto &d : snapshot.docs)
            out.push_back(d.id());
        return out;
    };
    std::vector<std::string> paged;
    Query page = newest.limit(3);
    // Seven documents in pages of three come as 3, 3 and 1, and the short page ends the loop. The
    // limit of five rounds stops a cursor that does not advance from looping forever.
    for (int guard = 0; guard < 5; ++guard) {
        const QuerySnapshot snapshot = await(db.get(page));
        const auto ids = idsOf(snapshot);
        paged.insert(paged.end(), ids.begin(), ids.end());
        if (snapshot.size() < 3)
            break;
        const auto &last = snapshot.docs.back();
        // The cursor holds the place of the last document seen, its path included. With the time
        // alone, a page ending on one of two documents of equal time could skip or repeat the
        // other.
        page = page.startAfter(newest.cursorOf(last.reference.path(), *last.data));
    }
    EXPECT_EQ(paged, (std::vector<std::string>{"n6", "n5", "n4", "n3", "n2", "n0", "n1"}));

    // A stretch between two places, live: a change inside it arrives, one outside it does not.
    const Query stretch = newest.startAfter(QueryCursor{{Value(Timestamp{5, 0})}, reads.doc("n5").path()})
                              .endAt(QueryCursor{{Value(Timestamp{2, 0})}, reads.doc("n2").path()});
    // The start is exclusive and the end inclusive, so n5 is out and n2 is in. n0 has the same
    // time as n2 but sorts after it and falls outside.
    EXPECT_EQ(idsOf(await(db.get(stretch))), (std::vector<std::string>{"n4", "n3", "n2"}));
    Live<QuerySnapshot> seen;
    auto subscription = seen.listen(db.snapshots(stretch));
    ASSERT_TRUE(waitUntil([&] { return seen.values.size() == 1; }));
    await(db.set(reads.doc("n7"), Map{{"createdAt", Value(Timestamp{9, 0})}}));
    // At 3 seconds and 5 nanoseconds it lies between n4 and n3. n7, at 9 seconds, is newer than
    // the start of the stretch and must not appear.
    await(db.set(reads.doc("n35"), Map{{"createdAt", Value(Timestamp{3, 5})}}));
    ASSERT_TRUE(waitUntil([&] { return seen.values.size() >= 2; }));
    EXPECT_EQ(idsOf(seen.values.back()), (std::vector<std::string>{"n4", "n35", "n3", "n2"}));
    EXPECT_TRUE(seen.errors.empty());
}

TEST_P(DatabaseBehaviourTest, ListenersSeeCommitsOfAnotherClient)
{
    Database &desk = harness->open("ann@example.com");
    Database &laptop = harness->open("ann@example.com");
    const auto ref = desk.doc(mine("workspacePrefs/live"));
    Live<DocumentSnapshot> docs;
    Live<QuerySnapshot> queries;
    auto docSub = docs.listen(desk.snapshots(ref));
    auto querySub = queries.listen(desk.snapshots(desk.collection(mine("workspacePrefs")).query()));
    // Both listeners must have their first snapshot before the laptop writes. Otherwise the write
    // could already be part of it, and the counts below would be off by one.
    ASSERT_TRUE(waitUntil([&] { return docs.values.size() == 1 && queries.values.size() == 1; }));
    EXPECT_FALSE(docs.values[0].exists());

    await(laptop.set(ref, Map{{"v", Value(1)}}));
    ASSERT_TRUE(waitUntil([&] { return docs.values.size() == 2 && queries.values.size() == 2; }));
    EXPECT_EQ(docs.values[1].get("v")->asInteger(), 1);
    ASSERT_EQ(queries.values[1].changes.size(), 1u);
    EXPECT_EQ(queries.values[1].changes[0].type, DocumentChange::Type::Added);

    await(laptop.update(ref, {{FieldPath{"v"}, FieldValue(2)}}));
    // Each write is awaited by its own snapshot before the next one is sent, so that added,
    // modified and removed are seen as separate changes at fixed positions.
    ASSERT_TRUE(waitUntil([&] { return queries.values.size() == 3; }));
    EXPECT_EQ(queries.values[2].changes[0].type, DocumentChange::Type::Modified);

    await(laptop.deleteDocument(ref));
    ASSERT_TRUE(waitUntil([&] { return queries.values.size() == 4; }));
    EXPECT_EQ(queries.values[3].changes[0].type, DocumentChange::Type::Removed);
    EXPECT_TRUE(queries.values[3].empty());

    // Nothing arrives after cancel, by the time a listener that stays has heard the change.
    docSub.cancel();
    querySub.cancel();
    // Counted after the cancel, so a snapshot of the delete that came earlier does not matter.
    const auto seen = docs.values.size();
    Live<DocumentSnapshot> staying(desk.snapshots(ref));
    ASSERT_TRUE(staying.waitFor(1));
    await(laptop.set(ref, Map{{"v", Value(3)}}));
    // The staying listener first hears that the document is missing, then that it exists. Its news
    // marks the moment by which a cancelled listener would have heard too, without a fixed delay.
    ASSERT_TRUE(waitUntil([&] { return staying.values.back().exists(); }));
    EXPECT_EQ(docs.values.size(), seen);
    for (const auto &error : docs.errors) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "listener failed: " << e.what();
        }
    }
}

TEST_P(DatabaseBehaviourTest, ARefusedListenerEndsWithItsError)
{
    Database &db = harness->open("ann@example.com");
    Live<DocumentSnapshot> docs;
    auto sub = docs.listen(db.snapshots(db.doc("users/" + bob)));
    ASSERT_TRUE(waitUntil([&] { return !docs.errors.empty(); }));
    try {
        // Rethrown to reach the code it carries. An exception of another type is not caught and
        // fails the test.
        std::rethrow_exception(docs.errors[0]);
    } catch (const BackendError &e) {
        EXPECT_EQ(e.code(), ErrorCode::PermissionDenied);
    }
    // The refusal comes instead of a first snapshot, not after one.
    EXPECT_TRUE(docs.values.empty());
}

INSTANTIATE_TEST_SUITE_P(BothClients, DatabaseBehaviourTest, ::testing::Values(Kind::InProcess, Kind::Remote),
                         [](const auto &info) { return info.param == Kind::InProcess ? "InProcess" : "Remote"; });

} // namespace
} // namespace veltrana::backend::test
