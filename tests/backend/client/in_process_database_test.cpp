/*
 * Tests the in-process database client against a real SQLite store held in memory, from path
 * checks through reads, writes and batches to live snapshots. Single calls return tasks, which
 * await runs to a result and codeOf turns into an error code. Snapshots come as posted events
 * instead, so a test drains the event queue before it looks at what a listener received. The last
 * test swaps in a forwarding store to see which caller the client passes down.
 */
#include "backend/client/in_process/in_process_database.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/application_indexes.h"
#include "tests/support/failure.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace veltrana::backend {
namespace {

using veltrana::test::await;
using veltrana::test::codeOf;

// Delivers posted events on the spot without waiting for time to pass. Several rounds leave room
// for a handler that posts further events.
void drainEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents();
}

// Forwards to the real store and remembers who called.
class CallerRecordingStore final : public DocumentStore
{
public:
    // The inner store is borrowed, so it must outlive this one.
    explicit CallerRecordingStore(DocumentStore &inner) : _inner(inner) {}
    // One entry per call, in call order, added before forwarding so that a call that throws is
    // recorded too. What the inner store calls on itself does not pass through here and adds
    // nothing.
    std::vector<std::string> uids;

    DocumentResult get(const CallerContext &c, const DocumentPath &p) override { uids.push_back(c.uid); return _inner.get(c, p); }
    QueryResult run(const CallerContext &c, const Query &q) override { uids.push_back(c.uid); return _inner.run(c, q); }
    Timestamp commit(const CallerContext &c, const std::vector<Write> &w) override { uids.push_back(c.uid); return _inner.commit(c, w); }
    Timestamp commitWith(const CallerContext &c, const std::vector<Write> &w, const CommitHook &hook) override
    {
        uids.push_back(c.uid);
        return _inner.commitWith(c, w, hook);
    }
    ListenerHandle listen(const CallerContext &c, const DocumentPath &p, DocumentListener l) override
    {
        uids.push_back(c.uid);
        return _inner.listen(c, p, std::move(l));
    }
    ListenerHandle listen(const CallerContext &c, const Query &q, QueryListener l) override
    {
        uids.push_back(c.uid);
        return _inner.listen(c, q, std::move(l));
    }

private:
    DocumentStore &_inner;
};

class InProcessDatabaseTest : public ::testing::Test
{
protected:
    // Declared before db, which is built on it: members are destroyed in reverse order, so the
    // store is still there while db goes. Each test gets its own empty store.
    SqliteDocumentStore store{SqliteDocumentStore::Options::inMemory(applicationIndexes())};
    InProcessDatabase db{store, CallerContext{"u1", {}, false}};
};

TEST_F(InProcessDatabaseTest, ReferencesValidatePaths)
{
    EXPECT_EQ(db.collection("workspaces").doc("w1").collection("conversations").path().toString(), "workspaces/w1/conversations");
    EXPECT_EQ(db.doc("users/u1").parent().id(), "users");
    // A collection path has an odd number of segments and a document path an even one, so the
    // first two are each of the wrong kind. The others are ids with a slash, a parent-directory
    // name or nothing in them. The error is thrown while the reference is built, before any task
    // exists.
    const std::vector<std::function<void()>> bad{
        [&] { db.collection("workspaces/w1"); },
        [&] { db.doc("workspaces"); },
        [&] { db.collection("workspaces").doc("a/b"); },
        [&] { db.collection("workspaces").doc(".."); },
        [&] { db.collection("workspaces").doc(""); },
        [&] { db.collectionGroup("a/b"); },
    };
    for (const auto &f : bad) {
        try {
            f();
            ADD_FAILURE() << "accepted a bad path";
        } catch (const BackendError &e) {
            EXPECT_EQ(e.code(), ErrorCode::InvalidArgument);
        }
    }
}

TEST_F(InProcessDatabaseTest, WritesAndReads)
{
    const auto ws = db.collection("workspaces").doc("w1");
    EXPECT_FALSE(await(db.get(ws)).exists());
    await(db.set(ws, Map{{"name", "Team"}, {"members", Map{{"u1", Map{{"role", "owner"}}}}}, {"memberIds", Array{"u1"}}}));
    // The path is given as separate segments, so the dot in "u.2" belongs to the key and does not
    // start another level. The union appends to the stored array: u1 becomes u1, u.2.
    await(db.update(ws, {{FieldPath{"members", "u.2"}, Map{{"role", "member"}}},
                         {"memberIds", FieldValue::arrayUnion({"u.2"})},
                         {"updatedAt", FieldValue::serverTimestamp()}}));
    auto snap = await(db.get(ws));
    ASSERT_TRUE(snap.exists());
    EXPECT_EQ(snap.id(), "w1");
    EXPECT_EQ(*snap.get(FieldPath{"members", "u.2", "role"}), Value("member"));
    EXPECT_EQ(*snap.get("memberIds"), Value(Array{"u1", "u.2"}));
    // The server timestamp resolves to the time of the commit itself, so it equals the document's
    // update time.
    EXPECT_EQ(snap.get("updatedAt")->asTimestamp(), snap.updateTime);

    await(db.update(ws, {{FieldPath{"members", "u.2"}, FieldValue::deleteField()},
                         {"memberIds", FieldValue::arrayRemove({"u.2"})}}));
    snap = await(db.get(ws));
    // A field that is not there reads as a null pointer, so the dereferences elsewhere in this
    // test count on the field being present.
    EXPECT_EQ(snap.get(FieldPath{"members", "u.2"}), nullptr);
    EXPECT_EQ(*snap.get("memberIds"), Value(Array{"u1"}));

    // Merging keeps the fields that the map leaves out, so the name written earlier survives.
    await(db.set(ws, Map{{"description", "d"}}, SetOptions::mergeAll()));
    EXPECT_EQ(*await(db.get(ws)).get("name"), Value("Team"));
    // Only the listed field is taken from the map; "ignored" is passed but never stored.
    await(db.set(ws, Map{{"name", "New"}, {"ignored", 1}}, SetOptions::mergeOnly({"name"})));
    snap = await(db.get(ws));
    EXPECT_EQ(*snap.get("name"), Value("New"));
    EXPECT_EQ(snap.get("ignored"), nullptr);

    const auto token = db.doc("users/u1/messagingTokens/tok");
    // Field values such as the server timestamp travel in the options, beside the plain map, and
    // end up in the same document.
    await(db.set(token, Map{{"token", "tok"}}, SetOptions().withFieldValues({{"updatedAt", FieldValue::serverTimestamp()}})));
    EXPECT_TRUE(await(db.get(token)).get("updatedAt")->isTimestamp());

    await(db.deleteDocument(ws));
    await(db.deleteDocument(ws)); // nothing to delete: fine
    EXPECT_FALSE(await(db.get(ws)).exists());
}

// The calls are evaluated before codeOf is entered, so an error thrown straight from update or set
// would escape and fail the test. It has to be carried by the returned task.
TEST_F(InProcessDatabaseTest, FailuresComeThroughTheTask)
{
    const auto missing = db.doc("workspaces/none");
    EXPECT_EQ(codeOf(db.update(missing, {{"a", 1}})), "not-found");
    // The document is missing here as well, yet the empty path segment decides the code: the
    // arguments are judged before the document is looked up.
    EXPECT_EQ(codeOf(db.update(missing, {{FieldPath{"a", ""}, 1}})), "invalid-argument");
    // Deleting a field makes no sense in a set that replaces the whole document, so it is refused
    // without a merge option.
    EXPECT_EQ(codeOf(db.set(missing, Map{}, SetOptions().withFieldValues({{"a", FieldValue::deleteField()}}))),
              "invalid-argument");
    try {
        await(db.get(db.collection("workspaces").whereEqualTo("unindexed", 1)));
        ADD_FAILURE();
    } catch (const BackendError &e) {
        EXPECT_EQ(e.code(), ErrorCode::FailedPrecondition);
    }
}

TEST_F(InProcessDatabaseTest, BatchesAreAtomic)
{
    const auto conv = db.doc("workspaces/w1/conversations/c1");
    // The update in the first batch needs an existing document, so the conversation is written
    // beforehand.
    await(db.set(conv, Map{{"lastMessagePreview", Value()}}));
    auto ok = db.batch();
    ok.set(conv.collection("messages").doc("m1"), Map{{"text", "hi"}})
        .update(conv, {{"lastMessagePreview", "hi"}})
        .set(conv.collection("assets").doc("m1_f0"), Map{{"messageId", "m1"}});
    await(ok.commit());
    EXPECT_TRUE(await(db.get(conv.collection("messages").doc("m1"))).exists());
    EXPECT_EQ(await(db.get(conv.collection("assets").whereEqualTo("messageId", "m1"))).size(), 1u);

    auto bad = db.batch();
    // The set of m2 would succeed alone; it must vanish with the update that fails after it.
    bad.set(conv.collection("messages").doc("m2"), Map{{"text", "x"}}).update(db.doc("workspaces/w1/conversations/gone"), {{"a", 1}});
    EXPECT_EQ(codeOf(bad.commit()), "not-found");
    EXPECT_FALSE(await(db.get(conv.collection("messages").doc("m2"))).exists());

    // Deleting a missing document is no error, so the 501 writes are refused for their number
    // alone.
    auto tooBig = db.batch();
    for (int i = 0; i < 501; ++i)
        tooBig.deleteDocument(conv.collection("messages").doc("x" + std::to_string(i)));
    EXPECT_EQ(codeOf(tooBig.commit()), "invalid-argument");
}

TEST_F(InProcessDatabaseTest, QuerySnapshotsStream)
{
    const auto messages = db.collection("workspaces/w1/conversations/c1/messages");
    await(db.set(messages.doc("m1"), Map{{"createdAt", Timestamp{1, 0}}}));
    std::vector<QuerySnapshot> seen;
    auto sub = db.snapshots(messages.orderBy("createdAt", Direction::Descending).limit(30))
                   .listen([&](const QuerySnapshot &s) { seen.push_back(s); });
    // Listening does not call back from inside listen; even the first snapshot waits for the event
    // queue.
    EXPECT_TRUE(seen.empty());
    drainEvents();
    // Fatal on purpose, since the next line indexes the vector.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].size(), 1u);

    await(db.set(messages.doc("m2"), Map{{"createdAt", Timestamp{2, 0}}}));
    drainEvents();
    ASSERT_EQ(seen.size(), 2u);
    // The order is descending, so the newer m2 comes first. The snapshot holds both documents, but
    // its changes list only what differs from the one before, which is m2.
    EXPECT_EQ(seen[1].docs.front().id(), "m2");
    ASSERT_EQ(seen[1].changes.size(), 1u);
    EXPECT_EQ(seen[1].changes[0].type, DocumentChange::Type::Added);

    // A commit whose delivery is already queued is still dropped by cancel.
    await(db.set(messages.doc("m3"), Map{{"createdAt", Timestamp{3, 0}}}));
    sub.cancel();
    drainEvents();
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(InProcessDatabaseTest, DocumentSnapshotsAndErrors)
{
    const auto ref = db.doc("users/u1/preferences/general");
    std::vector<bool> exists;
    auto sub = db.snapshots(ref).listen([&](const DocumentSnapshot &s) { exists.push_back(s.exists()); });
    await(db.set(ref, Map{{"a", 1}}));
    await(db.deleteDocument(ref));
    drainEvents();
    // A missing document gives a snapshot that does not exist, not an error. The create and the
    // delete then arrive as separate snapshots in commit order, although the queue is drained only
    // after both.
    EXPECT_EQ(exists, (std::vector<bool>{false, true, false}));

    std::exception_ptr error;
    bool delivered = false;
    // A query that cannot be served reports through the second callback, after a drain, and listen
    // itself does not throw.
    auto failing = db.snapshots(db.collection("workspaces").orderBy("unindexed"))
                       .listen([&](const QuerySnapshot &) { delivered = true; }, [&](std::exception_ptr e) { error = e; });
    drainEvents();
    EXPECT_FALSE(delivered);
    // Must stop the test here, because rethrowing a null exception pointer is undefined.
    ASSERT_TRUE(error);
    try {
        std::rethrow_exception(error);
    } catch (const BackendError &e) {
        EXPECT_EQ(e.code(), ErrorCode::FailedPrecondition);
    }
}

TEST(InProcessDatabaseCallerTest, EveryCallCarriesTheCaller)
{
    SqliteDocumentStore real{SqliteDocumentStore::Options::inMemory(applicationIndexes())};
    CallerRecordingStore store(real);
    InProcessDatabase db(store, CallerContext{"alice", {}, false});
    const auto ref = db.doc("users/alice");
    await(db.set(ref, Map{}));
    await(db.get(ref));
    await(db.get(db.collection("users")));
    auto sub = db.snapshots(ref).listen([](const DocumentSnapshot &) {});
    auto sub2 = db.snapshots(db.collection("users").query()).listen([](const QuerySnapshot &) {});
    // Set, document get, query get and two listens make five entries. The comparison is exact, so
    // an extra store call would fail it as well as a wrong caller. No drain is needed, because the
    // caller is recorded when listen is called and not when a snapshot arrives.
    EXPECT_EQ(store.uids, (std::vector<std::string>(5, "alice")));
}

} // namespace
} // namespace veltrana::backend
