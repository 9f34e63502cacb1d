/*
 * Holds a document store to its contract through parameterized tests: each takes a store from the
 * fixture's factory, commits writes as a privileged caller, and compares what reads, queries and
 * listeners then give against tables of expected results or an in-memory evaluation of the same
 * query. Listener results are queued as Qt events, so a test commits first, calls drainEvents, and
 * only then counts deliveries. The shared seed messages, the Recorder and the byte recount serve
 * several tests, and checkTotalsOfAStoreWrittenWithoutThem takes its own opener because it must
 * close and reopen one store.
 */
#include "tests/backend/engine/store_conformance.h"

#include "backend/common/json_codec.h"
#include "backend/engine/binary_codec.h"
#include "tests/support/failure.h"
#include "tests/backend/engine/engine_test_values.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>

namespace veltrana::backend::test {

// Runs the queued callbacks on the calling thread without entering an event loop, so a test
// decides exactly when deliveries happen. The number of rounds is fixed: a delivery that posts a
// further event gets its turn, yet the call returns without waiting for anything posted later. A
// check of a listener's results made before this call sees none of the deliveries still in the
// queue.
void drainEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::sendPostedEvents();
}

// Builds one query per shape, with short placeholder values such as "u" and "w". What counts is
// which fields are filtered, which field orders the result and in which direction, because a store
// refuses a filter or an order it has no index for. The queries with neither a filter nor an
// order, such as the one on typing, read a collection by path.
std::vector<Query> applicationQueries()
{
    const auto c = [](std::string_view p) { return CollectionPath::parse(p); };
    return {
        Query::collection(c("workspaces")).whereArrayContains("memberIds", "u"),
        Query::collection(c("workspaceInvites")).whereEqualTo("email", "e"),
        Query::collection(c("workspaceInvites")).whereEqualTo("workspaceId", "w"),
        Query::collection(c("workspaces/w/conversations")).whereEqualTo("type", "channel").whereArrayContains("memberIds", "u"),
        Query::collection(c("workspaces/w/conversations")).whereEqualTo("type", "channel").whereEqualTo("isPrivate", false),
        Query::collection(c("workspaces/w/conversations/c/messages")).orderBy("audienceRevision").limit(499),
        Query::collection(c("workspaces/w/conversations/c/messages")).orderBy("createdAt", Direction::Descending).limit(30),
        Query::collectionGroup("messages").whereEqualTo("workspaceId", "w").whereArrayContains("audienceIds", "public")
            .orderBy("createdAt", Direction::Descending).limit(120),
        Query::collection(c("workspaces/w/conversations/c/assets")).whereEqualTo("messageId", "m"),
        Query::collection(c("workspaces/w/conversations/c/assets")).orderBy("createdAt", Direction::Descending).limit(200),
        Query::collection(c("workspaces/w/conversations/c/scheduledMessages")).whereEqualTo("senderId", "u"),
        Query::collection(c("workspaces/w/conversations/c/typing")),
        Query::collection(c("workspaces/w/presence")),
        Query::collection(c("users/u/conversationReads")),
        Query::collection(c("workspaces/w/projects")).orderBy("createdAt"),
        Query::collection(c("workspaces/w/projects/p/tasks")).orderBy("order"),
        Query::collection(c("workspaces/w/projects/p/tasks")).orderBy("createdAt", Direction::Descending).limit(200),
        Query::collectionGroup("tasks").whereEqualTo("workspaceId", "w").whereArrayContains("sharedProjectIds", "p"),
        Query::collectionGroup("tasks").whereEqualTo("workspaceId", "w").whereArrayContains("assigneeIds", "u")
            .orderBy("createdAt", Direction::Descending).limit(20),
        Query::collection(c("workspaces/w/projects/p/tasks/t/comments")).orderBy("createdAt"),
        Query::collectionGroup("comments").whereEqualTo("workspaceId", "w").whereEqualTo("taskId", "t").limit(498),
        Query::collection(c("users/u/notifications")).orderBy("createdAt", Direction::Descending).limit(20),
    };
}

namespace {

// What the collection takes, counted from its documents as a query reads them.
std::int64_t recountedBytes(DocumentStore &store, const CollectionPath &collection)
{
    // The qualified name switches off virtual dispatch, so the base class's own count runs even if
    // the engine overrides collectionBytes with a kept total. A plain call would compare the
    // engine's number with itself, and the checks built on this function would pass whatever the
    // total had become.
    return store.DocumentStore::collectionBytes(collection);
}

// A preference of `bytes` bytes of text.
Map preferenceOf(std::size_t bytes)
{
    // Parentheses are needed for the string: they pick the constructor taking a count and a
    // character, where braces would make a two-character string. The stored document takes more
    // than `bytes`, since the field name, the encoding and the path count too; the tests therefore
    // compare totals with a recount and not with this argument.
    return Map{{"blob", std::string(bytes, 'b')}};
}

} // namespace

// Takes one store through four openings with different sets of totalled collections and recounts
// after each step. The opener must give back the same stored data each time, and each earlier
// store is closed by the end of its block before the next is opened. The risk it covers is a total
// that was right once, went stale while its collection was not totalled, and is then taken up
// again.
void checkTotalsOfAStoreWrittenWithoutThem(const TotallingStoreOpener &open)
{
    const auto caller = CallerContext::system();
    // Two collection ids under two accounts, so a total kept per id instead of per full path would
    // mix users/a with users/b and differ from the recount.
    const std::vector<CollectionPath> collections{
        CollectionPath::parse("users/a/preferences"), CollectionPath::parse("users/b/preferences"),
        CollectionPath::parse("users/a/conversationReads"), CollectionPath::parse("users/b/conversationReads")};
    // Checks all four collections whether or not the current opening totals them: an untotalled
    // collection must still answer with the right number, only by another route.
    const auto expectRecounted = [&](DocumentStore &store, const char *when) {
        for (const auto &collection : collections)
            EXPECT_EQ(store.collectionBytes(collection), recountedBytes(store, collection))
                << when << ": " << collection.toString();
    };
    // Gives three documents to each collection, twelve writes in all. Round 0 writes d0-0 to d0-2
    // with 10, 11 and 12 bytes of text, round 1 writes d1-0 to d1-2 with 20, 21 and 22. The round
    // is part of the id, so the second round adds documents and does not overwrite those of the
    // first.
    const auto written = [&](std::size_t round) {
        std::vector<Write> writes;
        for (const auto &collection : collections)
            for (std::size_t i = 0; i < 3; ++i)
                writes.push_back(Write::set(collection.document("d" + std::to_string(round) + "-" + std::to_string(i)),
                                            preferenceOf(10 * (round + 1) + i)));
        return writes;
    };
    {
        // Nothing is totalled here, so the next opening finds documents for which no total was
        // ever kept.
        auto store = open({});
        store->commit(caller, written(0));
    }
    {
        auto store = open({"preferences", "conversationReads"});
        expectRecounted(*store, "written before the totals");
        // Guards the comparison before it: if reopening lost the data, both the total and the
        // recount would be 0 and would agree.
        EXPECT_GT(store->collectionBytes(collections[0]), 0);
        // One deletion and one growth, from 11 to 500 bytes of text, on totals that were built
        // from existing documents and not followed from the start.
        store->commit(caller, {Write::remove(collections[0].document("d0-0")),
                               Write::set(collections[2].document("d0-1"), preferenceOf(500))});
        expectRecounted(*store, "written with them");
    }
    {
        // conversationReads written while no total keeps up with it.
        auto store = open({"preferences"});
        // The round adds three documents to each conversationReads collection, and the next commit
        // removes one from users/b. A total left over from the opening before is now wrong for
        // both accounts, by different amounts.
        store->commit(caller, written(1));
        store->commit(caller, {Write::remove(collections[3].document("d0-2"))});
        expectRecounted(*store, "one collection no longer totalled");
    }
    // Naming conversationReads again must lead to a fresh count. Taking up the old total would
    // miss the 20, 21 and 22 byte documents of round 1 and would still include the deleted d0-2 of
    // users/b.
    auto store = open({"preferences", "conversationReads"});
    expectRecounted(*store, "totalled again");
    // Removes a document that was written while its collection had no total, so the subtraction is
    // only right if the new count included it.
    store->commit(caller, {Write::remove(collections[2].document("d1-0"))});
    expectRecounted(*store, "written after totalled again");
}

namespace {

using test_values::doc;

CollectionPath coll(std::string_view path)
{
    return CollectionPath::parse(path);
}

// Keeps the last path segment and drops the parent, so documents of two collections with the same
// id look alike here. The seeded data gives each message and task its own id across collections
// for that reason; where full paths matter, a test compares path.toString() instead.
std::vector<std::string> ids(const std::vector<Document> &docs)
{
    std::vector<std::string> out;
    for (const auto &d : docs)
        out.push_back(d.path.id());
    return out;
}

using veltrana::test::codeOf;

// ---- writes -------------------------------------------------------------------------------

struct WriteCase
{
    std::string name;
    // Empty means that the document does not exist when the writes start; an empty Map would be an
    // existing document without fields.
    std::optional<Map> initial;
    std::vector<Write> writes; // all to "c/d"
    // Empty without an error means that the document must be absent afterwards, as after a delete.
    // When an error is given this field is not read.
    std::optional<Map> expected;
    // When set, the whole batch must fail with this code and leave the store as it was.
    std::optional<ErrorCode> error;
};

// Each case is a start state, one batch and its outcome. Array changes compare by type as well as
// value: removing 1 and {k: 1} from [1, {k: 1}, 1, "1", 1.0, {k: 2}] leaves ["1", 1.0, {k: 2}], so
// the double 1.0 is not the integer 1. An equality filter in a query, by contrast, matches the
// two. Field paths conflict by segments and not by text: "m" clashes with m/x, while "mx" does
// not.
std::vector<WriteCase> writeCases()
{
    const auto d = doc("c/d");
    // One field of each kind the merges treat differently: a plain value, which is replaced,
    // nested maps, which are merged at each level, and an array, which a merge leaves alone unless
    // it is named. The array holds a map so that unions and removals have to compare deeply.
    const Map base{{"a", 1}, {"m", Map{{"x", 1}, {"y", Map{{"z", 1}}}}}, {"arr", Array{1, "two", Map{{"k", 1}}}}};
    // Expected maps repeat the untouched fields from base, so a write that drops a neighbouring
    // field fails its case. The union case traces as follows: to [1, "two", {k: 1}] it offers {k:
    // 1}, 1, 2.0, "two", 3 and 3, and only 2.0 and one 3 are appended, the second 3 being present
    // by then.
    return {
        {"set creates", std::nullopt, {Write::set(d, Map{{"a", 1}})}, Map{{"a", 1}}, {}},
        {"set replaces every field", base, {Write::set(d, Map{{"b", 2}})}, Map{{"b", 2}}, {}},
        {"merge merges maps at every depth", base,
         {Write::merge(d, Map{{"b", 2}, {"m", Map{{"y", Map{{"w", 2}}}}}})},
         Map{{"a", 1}, {"m", Map{{"x", 1}, {"y", Map{{"z", 1}, {"w", 2}}}}}, {"arr", base.find("arr")->asArray()}, {"b", 2}},
         {}},
        {"merge replaces non-map values and with an empty map", base, {Write::merge(d, Map{{"a", Map{{"q", 1}}}, {"m", Map{}}})},
         Map{{"a", Map{{"q", 1}}}, {"m", Map{}}, {"arr", base.find("arr")->asArray()}}, {}},
        {"merge creates a missing document", std::nullopt, {Write::merge(d, Map{{"a", 1}})}, Map{{"a", 1}}, {}},
        {"merge fields take only the listed paths", base,
         {Write::mergeFieldsOnly(d, Map{{"a", 5}, {"b", 6}, {"m", Map{{"x", 7}, {"new", 8}}}}, {FieldPath("a"), FieldPath{"m", "x"}})},
         Map{{"a", 5}, {"m", Map{{"x", 7}, {"y", Map{{"z", 1}}}}}, {"arr", base.find("arr")->asArray()}}, {}},
        {"merge field missing from the data", base, {Write::mergeFieldsOnly(d, Map{{"a", 5}}, {FieldPath("b")})}, {},
         ErrorCode::InvalidArgument},
        {"merge fields overlapping a parent", base,
         {Write::mergeFieldsOnly(d, Map{{"m", Map{{"x", 7}}}}, {FieldPath("m"), FieldPath{"m", "x"}})}, {},
         ErrorCode::InvalidArgument},
        {"merge fields overlapping a child", base,
         {Write::mergeFieldsOnly(d, Map{{"m", Map{{"x", 7}}}}, {FieldPath{"m", "x"}, FieldPath("m")})}, {},
         ErrorCode::InvalidArgument},
        {"merge field given twice", base, {Write::mergeFieldsOnly(d, Map{{"a", 5}}, {FieldPath("a"), FieldPath("a")})}, {},
         ErrorCode::InvalidArgument},
        {"merge fields sharing only a prefix of a name", base,
         {Write::mergeFieldsOnly(d, Map{{"m", Map{{"x", 7}}}, {"mx", 1}}, {FieldPath{"m", "x"}, FieldPath("mx")})},
         Map{{"a", 1}, {"m", Map{{"x", 7}, {"y", Map{{"z", 1}}}}}, {"arr", base.find("arr")->asArray()}, {"mx", 1}}, {}},
        {"update sets field paths, keys with dots stay one segment", base,
         {Write::update(d, {FieldChange::set(FieldPath{"members", "u.1"}, "x"), FieldChange::set("a.b", 3)})},
         Map{{"a", 1}, {"m", base.find("m")->asMap()}, {"arr", base.find("arr")->asArray()}, {"members", Map{{"u.1", "x"}}}, {"a.b", 3}},
         {}},
        {"update replaces a non-map step with a map", Map{{"a", 1}}, {Write::update(d, {FieldChange::set(FieldPath{"a", "b"}, 2)})},
         Map{{"a", Map{{"b", 2}}}}, {}},
        {"update deletes fields", base,
         {Write::update(d, {FieldChange::remove(FieldPath{"m", "y"}), FieldChange::remove("a"), FieldChange::remove("missing")})},
         Map{{"m", Map{{"x", 1}}}, {"arr", base.find("arr")->asArray()}}, {}},
        {"update of a missing document", std::nullopt, {Write::update(d, {FieldChange::set("a", 1)})}, {}, ErrorCode::NotFound},
        {"delete", base, {Write::remove(d)}, std::nullopt, {}},
        {"delete of a missing document", std::nullopt, {Write::remove(d)}, std::nullopt, {}},
        {"delete requiring existence", std::nullopt, {Write::remove(d, Precondition::Exists)}, {}, ErrorCode::NotFound},
        {"create of an existing document", base, {Write::create(d, Map{})}, {}, ErrorCode::AlreadyExists},
        {"create of a missing document", std::nullopt, {Write::create(d, Map{{"a", 2}})}, Map{{"a", 2}}, {}},
        {"array union appends missing elements by deep equality", base,
         {Write::update(d, {FieldChange::arrayUnion("arr", Array{Map{{"k", 1}}, 1, 2.0, "two", 3, 3})})},
         Map{{"a", 1}, {"m", base.find("m")->asMap()}, {"arr", Array{1, "two", Map{{"k", 1}}, 2.0, 3}}}, {}},
        {"array union on a missing or non-array field", Map{{"s", "text"}},
         {Write::update(d, {FieldChange::arrayUnion("s", Array{1, 1}), FieldChange::arrayUnion("n", Array{"x"})})},
         Map{{"s", Array{1}}, {"n", Array{"x"}}}, {}},
        {"array remove drops every equal element", Map{{"arr", Array{1, Map{{"k", 1}}, 1, "1", 1.0, Map{{"k", 2}}}}},
         {Write::update(d, {FieldChange::arrayRemove("arr", Array{1, Map{{"k", 1}}})})},
         Map{{"arr", Array{"1", 1.0, Map{{"k", 2}}}}}, {}},
        {"array remove on a non-array field", Map{{"arr", 5}}, {Write::update(d, {FieldChange::arrayRemove("arr", Array{5})})},
         Map{{"arr", Array{}}}, {}},
        {"set with field changes", std::nullopt,
         {Write::set(d, Map{{"a", 1}}, {FieldChange::set(FieldPath{"b", "c"}, 2), FieldChange::arrayUnion("l", Array{1})})},
         Map{{"a", 1}, {"b", Map{{"c", 2}}}, {"l", Array{1}}}, {}},
        {"merge with a delete marker", base, {Write::merge(d, Map{{"b", 1}}, {FieldChange::remove("a")})},
         Map{{"m", base.find("m")->asMap()}, {"arr", base.find("arr")->asArray()}, {"b", 1}}, {}},
        {"plain set refuses a delete marker", base, {Write::set(d, Map{}, {FieldChange::remove("a")})}, {},
         ErrorCode::InvalidArgument},
        {"conflicting field paths", base,
         {Write::update(d, {FieldChange::set("m", 1), FieldChange::set(FieldPath{"m", "x"}, 2)})}, {}, ErrorCode::InvalidArgument},
        {"empty field path segment", base, {Write::update(d, {FieldChange::set(FieldPath{"m", ""}, 1)})}, {},
         ErrorCode::InvalidArgument},
        {"array union needs an array", base, {Write::update(d, {FieldChange{"arr", FieldChange::Kind::ArrayUnion, 1}})}, {},
         ErrorCode::InvalidArgument},
        {"later writes of a batch see earlier ones", std::nullopt,
         {Write::set(d, Map{{"a", 1}}), Write::update(d, {FieldChange::set("b", 2)}), Write::merge(d, Map{{"c", 3}})},
         Map{{"a", 1}, {"b", 2}, {"c", 3}}, {}},
        {"a failing write undoes the whole batch", base,
         {Write::set(d, Map{{"changed", true}}), Write::update(doc("c/missing"), {FieldChange::set("a", 1)})}, {},
         ErrorCode::NotFound},
    };
}

TEST_P(DocumentStoreConformance, WriteKinds)
{
    for (const auto &c : writeCases()) {
        SCOPED_TRACE(c.name);
        // A new store for each case, since the cases share the path c/d and a leftover document
        // would turn a "missing document" case into another one.
        store = GetParam().make();
        if (c.initial)
            store->commit(caller, {Write::set(doc("c/d"), *c.initial)});
        // Read after the initial write, so a failed batch is compared with the state it met, times
        // included, and not just with the data.
        const auto before = store->get(caller, doc("c/d"));
        if (c.error) {
            EXPECT_EQ(codeOf([&] { store->commit(caller, c.writes); }), std::string(errorCodeName(*c.error)));
            const auto after = store->get(caller, doc("c/d"));
            EXPECT_EQ(after.document, before.document) << "store changed by a failed batch";
            // c/missing is the target of the last case's failing update. It must not come into
            // being, neither there nor in the other failing cases, which never name it.
            EXPECT_FALSE(store->get(caller, doc("c/missing")).document);
            continue;
        }
        store->commit(caller, c.writes);
        const auto after = store->get(caller, doc("c/d"));
        // Stops the case here when presence differs, because the next lines dereference both
        // sides.
        ASSERT_EQ(after.document.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(Value(after.document->data), Value(*c.expected)) << toJsonText(Value(after.document->data));
        }
    }
}

TEST_P(DocumentStoreConformance, ServerTimestampIsTheCommitTimeAndTimesAreKept)
{
    const auto d = doc("users/u1/notifications/n1");
    // Both documents are written by one commit, so both server times must be the single time that
    // commit returns. The second puts its marker at x/y in an empty document, which has to create
    // the map x on the way.
    const Timestamp t1 = store->commit(caller, {Write::set(d, Map{{"a", 1}}, {FieldChange::serverTimestamp("at")}),
                                                Write::set(doc("users/u1/notifications/n2"), Map{}, {FieldChange::serverTimestamp(FieldPath{"x", "y"})})});
    auto r = store->get(caller, d);
    ASSERT_TRUE(r.document);
    EXPECT_EQ(*r.document->data.find("at"), Value(t1));
    EXPECT_EQ(r.document->createTime, t1);
    EXPECT_EQ(r.document->updateTime, t1);
    EXPECT_EQ(store->get(caller, doc("users/u1/notifications/n2")).document->data,
              (Map{{"x", Map{{"y", t1}}}}));

    const Timestamp t2 = store->commit(caller, {Write::update(d, {FieldChange::serverTimestamp("readAt")})});
    // The test needs strictly later and not just equal: with equal times, the checks below could
    // not tell a kept createTime from a renewed one.
    EXPECT_GT(t2, t1);
    r = store->get(caller, d);
    EXPECT_EQ(r.document->createTime, t1);
    EXPECT_EQ(r.document->updateTime, t2);
    EXPECT_EQ(*r.document->data.find("readAt"), Value(t2));

    // Deleted and written again in one batch: a new document.
    const Timestamp t3 = store->commit(caller, {Write::remove(d), Write::set(d, Map{{"b", 1}})});
    // The removal ends the old document even though no reader ever sees the gap, so createTime
    // moves from t1 to t3.
    r = store->get(caller, d);
    EXPECT_EQ(r.document->createTime, t3);
}

TEST_P(DocumentStoreConformance, RefusesBadInputAndKeepsTheStore)
{
    store->commit(caller, {Write::set(doc("c/keep"), Map{{"a", 1}})});
    // Wraps 1 in kMaxValueDepth + 1 arrays. If the limit were 3 this would be [[[[1]]]], too deep
    // by itself before any field name or document map is put around it.
    Value deep = Value(1);
    for (int i = 0; i < kMaxValueDepth + 1; ++i)
        deep = Value(Array{deep});
    // The other side of the limit, built from maps. With a limit of 3 it would be {k: {k: 1}};
    // stored under "v", the document's own map makes the third level, and this must be accepted
    // and read back unchanged.
    Value justDeepEnough = Value(1);
    for (int i = 0; i < kMaxValueDepth - 1; ++i)
        justDeepEnough = Value(Map{{"k", justDeepEnough}});
    // The text alone has the length of the limit, so the field name and encoding around it carry
    // the document past it.
    const std::string big(kMaxDocumentBytes, 'x');

    // A client's batch takes 500 writes; the backend's own (a privileged caller) 1000.
    std::vector<Write> tooMany;
    // Each write goes to its own document, c/n0 onwards, so the refusal can only come from the
    // number of writes. A check for c/n0 afterwards shows whether a refused batch was partly
    // applied.
    for (std::size_t i = 0; i < kMaxServerBatchWrites + 1; ++i)
        tooMany.push_back(Write::set(doc("c/n" + std::to_string(i)), Map{}));
    // Dropping the last write leaves exactly the privileged limit, ending with c/n999 at a limit
    // of 1000. The client's list takes kMaxBatchWrites + 1, a size the privileged caller could
    // commit.
    std::vector<Write> justEnough(tooMany.begin(), tooMany.end() - 1);
    const std::vector<Write> tooManyForAClient(tooMany.begin(), tooMany.begin() + kMaxBatchWrites + 1);
    EXPECT_EQ(codeOf([&] { store->commit(CallerContext{"ann", {}, false}, tooManyForAClient); }),
              "invalid-argument");

    // The order matters to the code below, which takes entries 1 and 2 by position as the two
    // nesting cases; a new entry belongs after them. In the case that grows too big after a merge,
    // the two texts have kMaxDocumentBytes - 10 and 10 bytes and reach the limit together, so the
    // size has to be judged on the document that results and not on each write's own data.
    const std::vector<std::pair<std::string, std::vector<Write>>> bad{
        {"over 1000 writes", tooMany},
        {"too deep", {Write::set(doc("c/keep"), Map{{"v", deep}})}},
        {"too deep in an update", {Write::update(doc("c/keep"), {FieldChange::set("v", deep)})}},
        {"too big", {Write::set(doc("c/keep"), Map{{"v", big}})}},
        {"too big after a merge", {Write::merge(doc("c/keep"), Map{{"v", std::string(kMaxDocumentBytes - 10, 'x')}}),
                                   Write::update(doc("c/keep"), {FieldChange::set("w", "0123456789")})}},
        {"empty path", {Write::set(DocumentPath(), Map{})}},
    };
    // c/keep is the target of most of these writes, so an unchanged {a: 1} shows that nothing of a
    // refused batch was stored.
    for (const auto &[name, writes] : bad) {
        SCOPED_TRACE(name);
        EXPECT_EQ(codeOf([&] { store->commit(caller, writes); }), "invalid-argument");
        EXPECT_EQ(store->get(caller, doc("c/keep")).document->data, (Map{{"a", 1}}));
        EXPECT_FALSE(store->get(caller, doc("c/n0")).document);
    }
    // A refusal names the write it refuses.
    for (const auto &writes : {bad[1].second, bad[2].second}) {
        try {
            store->commit(caller, writes);
            // Without this line a commit that went through would skip the catch block and the
            // check would pass in silence.
            ADD_FAILURE() << "a write nesting too deep was taken";
        } catch (const BackendError &error) {
            EXPECT_NE(std::string(error.what()).find("write to \"c/keep\" nests deeper than"), std::string::npos)
                << error.what();
        }
    }
    // Exactly at the limit, for count and for depth: these must succeed, or the refusals above
    // could come from limits set one too low.
    store->commit(caller, justEnough);
    store->commit(caller, {Write::set(doc("c/deep"), Map{{"v", justDeepEnough}})});
    EXPECT_TRUE(store->get(caller, doc("c/n999")).document);
    EXPECT_EQ(store->get(caller, doc("c/deep")).document->data, (Map{{"v", justDeepEnough}}));
}

TEST_P(DocumentStoreConformance, ACommitHookRunsInsideTheCommit)
{
    store->commit(caller, {Write::set(doc("c/a"), Map{{"n", 1}})});
    std::vector<DocumentResult> heard;
    auto handle = store->listen(caller, doc("c/a"), DocumentListener{[&](const DocumentResult &r) { heard.push_back(r); }, {}});
    std::vector<QueryResult> counted;
    auto counts = store->listen(caller, Query::collection(coll("counts")),
                                QueryListener{[&](const QueryResult &r) { counted.push_back(r); }, {}});
    // Brings both first results in before the commits that matter. From here each listener has
    // heard once, so a count of two at the end means exactly one further delivery.
    drainEvents();
    const CallerContext client{"ann", {}, false};

    // Refused: nothing is stored and nobody hears of it.
    EXPECT_EQ(codeOf([&] {
                  // An exception thrown by the hook has to come out of commitWith with its own
                  // code and end the commit before anything is stored.
                  store->commitWith(client, {Write::update(doc("c/a"), {FieldChange::set("n", 2)})},
                                    [](const std::vector<Write> &, Timestamp) -> std::vector<Write> {
                                        // The return type is written out because the body only
                                        // throws, which would otherwise make it a lambda returning
                                        // void and not the list of writes a hook must give back.
                                        throw BackendError(ErrorCode::PermissionDenied, "refused");
                                    });
              }),
              "permission-denied");
    EXPECT_EQ(store->get(caller, doc("c/a")).document->data, (Map{{"n", 1}}));

    // The hook reads the store as the commit meets it, changes a write and adds its own, past
    // a client's limit; the commit time it is given is the commit's.
    std::optional<Map> readInside;
    Timestamp given;
    const Timestamp time = store->commitWith(
        client, {Write::update(doc("c/a"), {FieldChange::set("n", 2)})},
        [&](const std::vector<Write> &writes, Timestamp commitTime) {
            EXPECT_EQ(writes.size(), 1u);
            // A read through the same store from inside the hook. It must neither block on the
            // commit in progress nor show its writes: n is still 1 although the caller's update
            // asks for 2.
            readInside = store->get(caller, doc("c/a")).document->data;
            given = commitTime;
            // The returned list replaces the caller's writes and is not added to them, so n
            // becomes 3 and never 2. The server time marker must resolve to the same time the hook
            // was given.
            std::vector<Write> out{Write::update(doc("c/a"), {FieldChange::set("n", 3), FieldChange::serverTimestamp("at")})};
            // Together with the update this makes kMaxBatchWrites + 1 writes, one more than the
            // client could have sent itself. The limit for clients is applied to what the caller
            // handed in, and the privileged one to what the hook returns.
            for (std::size_t i = 0; i < kMaxBatchWrites; ++i)
                out.push_back(Write::set(coll("counts").document("k" + std::to_string(i)), Map{{"seen", *readInside}}));
            return out;
        });
    EXPECT_EQ(readInside, (Map{{"n", 1}}));
    EXPECT_EQ(given, time);
    EXPECT_EQ(store->get(caller, doc("c/a")).document->data, (Map{{"n", 3}, {"at", time}}));
    drainEvents();
    // The first result and one for this commit. The refused commit in between has left no trace,
    // and the update to n = 2 that the hook replaced is not delivered either.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].document->data.find("n")->asInteger(), 3);
    ASSERT_EQ(counted.size(), 2u);
    EXPECT_EQ(counted[1].documents.size(), kMaxBatchWrites) << "what the hook adds is seen with the batch, whole";

    // Even the backend's own batches have a limit.
    EXPECT_EQ(codeOf([&] {
                  // Returns one write too many, all copies of the same one, so nothing but the
                  // count is wrong with the batch.
                  store->commitWith(client, {Write::set(doc("c/b"), Map{})}, [&](const std::vector<Write> &writes, Timestamp) {
                      return std::vector<Write>(kMaxServerBatchWrites + 1, writes.front());
                  });
              }),
              "invalid-argument");
    EXPECT_FALSE(store->get(caller, doc("c/b")).document);
}

// ---- queries ------------------------------------------------------------------------------

Map conformanceMessage(std::string ws, std::string conv, std::int64_t at, Array audience)
{
    return Map{{"workspaceId", ws}, {"conversationId", conv}, {"createdAt", Timestamp::fromMillis(at)},
               {"audienceIds", std::move(audience)}};
}

// Seeds eight documents in one commit, which several tests rely on by id. In w1/c1 the times are
// m1 100, m2 and m4 200, m3 300, and m7 has none; m5 (250) is in c2 and m6 (400) in w2. Newest
// first, w1/c1 therefore reads m3, m4, m2, m1. Changing a time, an audience or an id here changes
// expected lists in the query, cursor and listener tests.
void seedMessages(DocumentStore &store, const CallerContext &caller)
{
    std::vector<Write> w;
    auto msg = [&](std::string ws, std::string conv, std::string id, std::int64_t at, Array audience) {
        w.push_back(Write::set(doc("workspaces/" + ws + "/conversations/" + conv + "/messages/" + id),
                               conformanceMessage(ws, conv, at, std::move(audience))));
    };
    msg("w1", "c1", "m1", 100, {"public"});
    msg("w1", "c1", "m2", 200, {"public", "u1"});
    // Meant for u2 alone, so it is the newest of its conversation and still missing from each
    // query for "public".
    msg("w1", "c1", "m3", 300, {"u2"});
    msg("w1", "c1", "m4", 200, {"public"}); // same time as m2: the id breaks the tie
    msg("w1", "c2", "m5", 250, {"public"});
    msg("w2", "c1", "m6", 400, {"public"});
    // No createdAt: left out of every query that orders by it.
    w.push_back(Write::set(doc("workspaces/w1/conversations/c1/messages/m7"),
                           Map{{"workspaceId", "w1"}, {"audienceIds", Array{"public"}}}));
    // Another collection id with a "messages" look-alike path segment elsewhere.
    w.push_back(Write::set(doc("workspaces/w1/conversations/c1/assets/m8"), conformanceMessage("w1", "c1", 500, {"public"})));
    store.commit(caller, w);
}

TEST_P(DocumentStoreConformance, Queries)
{
    seedMessages(*store, caller);
    // Several of these documents are traps. w2 lists u2 twice and must be found once; w3 holds the
    // text "u1" where an array is expected and must not match a membership filter; t2 has the
    // order 1.5, which has to sort before the integer 2 of t1.
    store->commit(caller, {
        Write::set(doc("workspaces/w1"), Map{{"memberIds", Array{"u1", "u2"}}}),
        Write::set(doc("workspaces/w2"), Map{{"memberIds", Array{"u2", "u2"}}}),
        Write::set(doc("workspaces/w3"), Map{{"memberIds", "u1"}}),
        Write::set(doc("workspaces/w1/conversations/c1"), Map{{"type", "channel"}, {"memberIds", Array{"u1"}}}),
        Write::set(doc("workspaces/w1/conversations/c2"), Map{{"type", "directMessage"}, {"memberIds", Array{"u1", "u2"}}}),
        Write::set(doc("workspaces/w1/conversations/c3"), Map{{"type", "channel"}, {"memberIds", Array{"u2"}}}),
        Write::set(doc("workspaceInvites/i1"), Map{{"email", "a@b.c"}, {"workspaceId", "w1"}}),
        Write::set(doc("workspaceInvites/i2"), Map{{"email", "x@b.c"}, {"workspaceId", "w1"}}),
        Write::set(doc("workspaces/w1/projects/p1/tasks/t1"), Map{{"workspaceId", "w1"}, {"order", 2}, {"assigneeIds", Array{"u1"}}, {"createdAt", 5}, {"sharedProjectIds", Array{"p2"}}}),
        Write::set(doc("workspaces/w1/projects/p1/tasks/t2"), Map{{"workspaceId", "w1"}, {"order", 1.5}, {"assigneeIds", Array{"u1"}}, {"createdAt", 7}}),
        Write::set(doc("workspaces/w1/projects/p2/tasks/t3"), Map{{"workspaceId", "w1"}, {"order", 1}, {"assigneeIds", Array{"u2"}}, {"createdAt", 6}}),
    });

    const auto messages = coll("workspaces/w1/conversations/c1/messages");
    // Equal times follow the direction of the order, so m4 comes before m2 when descending. The
    // group query for "public" in w1 gives m5 (250), m4 and m2 (200), m1 (100): m3 has another
    // audience, m7 has no createdAt and m6 belongs to w2. Without an order a group goes by full
    // path, which puts m7 of c1 ahead of m5 of c2.
    const std::vector<std::pair<Query, std::vector<std::string>>> table{
        {Query::collection(messages), {"m1", "m2", "m3", "m4", "m7"}},
        {Query::collection(messages).limit(2), {"m1", "m2"}},
        {Query::collection(messages).orderBy("createdAt", Direction::Descending), {"m3", "m4", "m2", "m1"}},
        {Query::collection(messages).orderBy("createdAt", Direction::Descending).limit(3), {"m3", "m4", "m2"}},
        {Query::collectionGroup("messages").whereEqualTo("workspaceId", "w1").whereArrayContains("audienceIds", "public")
             .orderBy("createdAt", Direction::Descending), {"m5", "m4", "m2", "m1"}},
        {Query::collectionGroup("messages").whereEqualTo("workspaceId", "w1").whereArrayContains("audienceIds", "u1")
             .orderBy("createdAt", Direction::Descending), {"m2"}},
        {Query::collectionGroup("messages").whereEqualTo("workspaceId", "w1").whereArrayContains("audienceIds", "public")
             .orderBy("createdAt", Direction::Descending).limit(1), {"m5"}},
        {Query::collectionGroup("messages"), {"m1", "m2", "m3", "m4", "m7", "m5", "m6"}},
        {Query::collection(coll("workspaces")).whereArrayContains("memberIds", "u2"), {"w1", "w2"}},
        {Query::collection(coll("workspaces")).whereArrayContains("memberIds", "u1"), {"w1"}},
        {Query::collection(coll("workspaces/w1/conversations")).whereEqualTo("type", "channel").whereArrayContains("memberIds", "u1"), {"c1"}},
        {Query::collection(coll("workspaceInvites")).whereEqualTo("email", "a@b.c"), {"i1"}},
        {Query::collection(coll("workspaceInvites")).whereEqualTo("workspaceId", "w1"), {"i1", "i2"}},
        {Query::collection(coll("workspaceInvites")).whereEqualTo("workspaceId", "w9"), {}},
        {Query::collection(coll("workspaces/w1/projects/p1/tasks")).orderBy("order"), {"t2", "t1"}},
        {Query::collectionGroup("tasks").whereEqualTo("workspaceId", "w1").whereArrayContains("assigneeIds", "u1")
             .orderBy("createdAt", Direction::Descending).limit(5), {"t2", "t1"}},
        {Query::collectionGroup("tasks").whereEqualTo("workspaceId", "w1").whereArrayContains("sharedProjectIds", "p2"), {"t1"}},
    };
    for (const auto &[query, expected] : table) {
        SCOPED_TRACE(query.toString());
        EXPECT_EQ(ids(store->run(caller, query).documents), expected);
        // The same query evaluated in memory over everything agrees.
        std::vector<Document> all;
        // Gathers the three message collections of the seed. The list has no workspaces, invites
        // or tasks in it, which is why only queries on messages are evaluated against it below.
        for (const auto &p : {"workspaces/w1/conversations/c1/messages", "workspaces/w1/conversations/c2/messages",
                              "workspaces/w2/conversations/c1/messages"}) {
            auto r = store->run(caller, Query::collection(coll(p)));
            all.insert(all.end(), r.documents.begin(), r.documents.end());
        }
        if (query.collectionId() == "messages") {
            EXPECT_EQ(ids(query.evaluate(all)), expected);
        }
        // Read a page at a time, each starting after the last one's end (as a long run is
        // answered): the pages join to the same result, whatever their size in bytes.
        for (const std::int64_t pageBytes : {std::int64_t(1), std::int64_t(400), std::int64_t(1'000'000)}) {
            SCOPED_TRACE("pages of " + std::to_string(pageBytes) + " bytes");
            std::vector<Document> joined;
            std::optional<QueryCursor> after;
            // What is still owed of the query's own limit. Each page is asked for no more than
            // that: a limit of 3 read one document at a time asks for 3, then 2, then 1, and the
            // loop ends at 0 without a fourth read.
            std::optional<std::int64_t> left = query.limitCount();
            // The longest expected result has seven documents, so even at one per page eight reads
            // are enough. The bound of 20 keeps a cursor that fails to advance from looping for
            // ever.
            for (int pages = 0; pages < 20 && (!left || *left > 0); ++pages) {
                Query page = query.withPageBytes(pageBytes);
                if (after)
                    page = page.startAfter(*after);
                if (left)
                    page = page.limit(*left);
                const auto read = store->run(caller, page).documents;
                if (read.empty())
                    break;
                // A page gives its first document even when that is larger than the page. With a
                // bound of one byte, stopping before it would return an empty page, and the reader
                // would take that for the end of the result.
                if (pageBytes == 1) {
                    EXPECT_EQ(read.size(), 1u) << "a page holds one document past its bytes, no more";
                }
                if (left)
                    *left -= std::int64_t(read.size());
                // The cursor comes from the original query, whose orders decide which values it
                // holds. The next page is built from that query too, so cursors and limits do not
                // pile up from page to page.
                after = query.cursorOf(read.back());
                joined.insert(joined.end(), read.begin(), read.end());
            }
            EXPECT_EQ(ids(joined), expected);
        }
    }
}

// Two kinds of refusal are kept apart: failed-precondition for a well-formed query that no index
// serves, and invalid-argument for a query that is malformed whatever the indexes. A caller can
// tell from the code whether an index or the query itself has to change.
TEST_P(DocumentStoreConformance, QueriesRefuseBadInputAndUnindexedShapes)
{
    const auto messages = coll("workspaces/w1/conversations/c1/messages");
    EXPECT_EQ(codeOf([&] { store->run(caller, Query::collection(messages).whereEqualTo("nothing", 1)); }),
              "failed-precondition");
    // Ascending is refused although descending by the same field is served: the direction belongs
    // to the index.
    EXPECT_EQ(codeOf([&] { store->run(caller, Query::collection(messages).orderBy("createdAt")); }),
              "failed-precondition");
    EXPECT_EQ(codeOf([&] { store->run(caller, Query::collection(messages).limit(0)); }), "invalid-argument");
    EXPECT_EQ(codeOf([&] {
                  store->run(caller, Query::collection(messages).whereArrayContains("a", 1).whereArrayContains("b", 1));
              }),
              "invalid-argument");
    EXPECT_EQ(codeOf([&] { store->run(caller, Query::collection(messages).whereEqualTo(FieldPath{"a", ""}, 1)); }),
              "invalid-argument");
    EXPECT_EQ(codeOf([&] { store->run(caller, Query()); }), "invalid-argument");
    const auto byTime = Query::collection(messages).orderBy("createdAt", Direction::Descending);
    // The store is still empty here, so no such document exists. A cursor is judged by its form,
    // its values and its path, and not by whether something is stored at that place.
    const DocumentPath inside = doc("workspaces/w1/conversations/c1/messages/m1");
    // A cursor needs one value for each order and a path in the queried collection; c2's m1 has
    // the right form but lies in another one. The ordering-free endAt is refused as well, although
    // its cursor has the right number of values, namely none, while startAfter takes that same
    // cursor further down.
    for (const auto &bad : {
             Query::collection(messages).startAfter(QueryCursor{{Value(1)}, inside}), // no order, a value
             byTime.startAfter(QueryCursor{{}, inside}),                           // a value short
             byTime.startAfter(QueryCursor{{Value(1), Value(2)}, inside}),         // a value over
             byTime.startAfter(QueryCursor{{Value(1)}, doc("workspaces/w1/conversations/c2/messages/m1")}),
             byTime.startAfter(QueryCursor{{Value(1)}, DocumentPath()}),
             Query::collection(messages).endAt(QueryCursor{{}, inside}),
             byTime.endAt(QueryCursor{{Value(1), Value(2)}, inside}),
         }) {
        SCOPED_TRACE(bad.toString());
        EXPECT_EQ(codeOf([&] { store->run(caller, bad); }), "invalid-argument");
    }
    // Without an order the result goes by path, and a start cursor is the path alone.
    seedMessages(*store, caller);
    EXPECT_EQ(ids(store->run(caller, Query::collection(messages).startAfter(QueryCursor{{}, inside})).documents),
              (std::vector<std::string>{"m2", "m3", "m4", "m7"}));
    // The filter is on an indexed field, so the expected code can only stand for the depth of the
    // value; a missing index would give failed-precondition.
    Value deep = Value(1);
    for (int i = 0; i < 1000; ++i)
        deep = Value(Array{deep});
    EXPECT_EQ(codeOf([&] { store->run(caller, Query::collection(coll("workspaceInvites")).whereEqualTo("email", deep)); }),
              "invalid-argument");
}

TEST_P(DocumentStoreConformance, OrderFollowsTheTypeOrderAndEqualityMatchesNumbersByValue)
{
    // Each neighbour pair fixes one rule: null, then booleans, NaN before the other numbers,
    // integers and doubles mixed by value, times, texts, bytes, arrays, maps. Texts compare by
    // bytes, so "B" comes before "a". The text with a zero byte is given its length, as a plain
    // literal would end at that byte, and it must sort after "a" and not equal it.
    const std::vector<Value> ordered{
        Value(), Value(false), Value(true), Value(std::numeric_limits<double>::quiet_NaN()), Value(-5), Value(-1.5),
        Value(0), Value(1), Value(1.25), Value(std::int64_t{1} << 60), Value(Timestamp{1, 0}), Value(Timestamp{1, 5}),
        Value(""), Value("B"), Value("a"), Value(std::string("a\0b", 3)), Value(Bytes{1}), Value(Array{}), Value(Array{1, 2}),
        Value(Map{{"a", 1}}), Value(Map{{"b", 0}}),
    };
    std::vector<Write> writes;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        char id[24];
        // The 21 values get ids from t21 down to t01. Two values wrongly treated as equal would
        // fall back to their ids and come out in reverse, where ascending ids would have hidden
        // the mistake.
        std::snprintf(id, sizeof id, "t%02zu", ordered.size() - i); // ids in reverse, so ties would show
        writes.push_back(Write::set(doc(std::string("w/w1/projects/p1/tasks/") + id), Map{{"order", ordered[i]}, {"i", static_cast<int>(i)}}));
    }
    // A missing field is not a null one: this document is left out of the ordered result, while
    // the one holding null opens it. That is why the result has as many documents as the list has
    // values.
    writes.push_back(Write::set(doc("w/w1/projects/p1/tasks/none"), Map{{"i", -1}}));
    store->commit(caller, writes);
    auto asc = store->run(caller, Query::collection(coll("w/w1/projects/p1/tasks")).orderBy("order")).documents;
    ASSERT_EQ(asc.size(), ordered.size());
    for (std::size_t i = 0; i < asc.size(); ++i)
        EXPECT_EQ(asc[i].data.find("i")->asInteger(), static_cast<std::int64_t>(i));

    store->commit(caller, {Write::set(doc("workspaceInvites/a"), Map{{"workspaceId", 1}}),
                           Write::set(doc("workspaceInvites/b"), Map{{"workspaceId", 1.0}}),
                           Write::set(doc("workspaceInvites/c"), Map{{"workspaceId", "1"}})});
    // 1 and 1.0 both match the filter and the text "1" does not, so an index entry has to give
    // equal numbers the same place whatever their type.
    EXPECT_EQ(ids(store->run(caller, Query::collection(coll("workspaceInvites")).whereEqualTo("workspaceId", 1.0)).documents),
              (std::vector<std::string>{"a", "b"}));
}

TEST_P(DocumentStoreConformance, RandomDataAgreesWithInMemoryEvaluation)
{
    // The seed is fixed so that a failure comes back on the next run. The generator is reduced
    // with a plain modulo, as the results of the library's distributions differ between
    // implementations.
    std::mt19937 rng(7);
    auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    // Draws from seven kinds with few distinct values each, such as the integers 0 to 3 or the
    // texts "a" to "c". Over 300 documents this gives many ties, which exercise the order by path,
    // and many neighbours of different types.
    auto randomValue = [&]() -> Value {
        switch (pick(7)) {
        case 0: return Value(pick(4));
        case 1: return Value(pick(4) + 0.5);
        case 2: return Value(std::string(1, static_cast<char>('a' + pick(3))));
        case 3: return Value(Timestamp{pick(3), 0});
        case 4: return Value(pick(2) == 0);
        case 5: return Value();
        default: return Value(Array{pick(2)});
        }
    };
    std::vector<Write> writes;
    // Fields are left out on purpose: workspaceId and assigneeIds in about one document of five,
    // createdAt and order in about one of six. An assignee array has zero to three entries,
    // possibly repeated, and about one in eight is replaced by a random value, so the membership
    // filter also meets things that are no list of assignees.
    for (int i = 0; i < 300; ++i) {
        Map m;
        if (pick(5))
            m.set("workspaceId", std::string(1, static_cast<char>('a' + pick(2))));
        if (pick(5)) {
            Array a;
            for (int k = pick(4); k > 0; --k)
                a.push_back(Value(std::string(1, static_cast<char>('x' + pick(3)))));
            m.set("assigneeIds", pick(8) ? Value(a) : randomValue());
        }
        if (pick(6))
            m.set("createdAt", randomValue());
        if (pick(6))
            m.set("order", randomValue());
        // Spreads the documents over nine collections. The running number makes each id unique
        // across them, which the comparison by id alone depends on.
        writes.push_back(Write::set(doc("w/" + std::to_string(pick(3)) + "/projects/p" + std::to_string(pick(3)) + "/tasks/t"
                                        + std::to_string(i)),
                                    m));
    }
    store->commit(caller, writes);
    std::vector<Document> all = store->run(caller, Query::collectionGroup("tasks")).documents;
    // The in-memory side evaluates this list, so it must be complete; a document missing from the
    // plain group read would otherwise be missing from both sides and go unnoticed.
    ASSERT_EQ(all.size(), 300u);
    std::vector<Query> queries;
    for (const std::string ws : {"a", "b"}) {
        for (const std::string who : {"x", "y", "z"}) {
            queries.push_back(Query::collectionGroup("tasks").whereEqualTo("workspaceId", ws).whereArrayContains("assigneeIds", who)
                                  .orderBy("createdAt", Direction::Descending));
            // The same query cut to seven, to check that the limit takes the first seven in order
            // and not just some seven matches.
            queries.push_back(queries.back().limit(7));
        }
    }
    for (int w = 0; w < 3; ++w) {
        for (int p = 0; p < 3; ++p) {
            const auto c = coll("w/" + std::to_string(w) + "/projects/p" + std::to_string(p) + "/tasks");
            queries.push_back(Query::collection(c).orderBy("order"));
            queries.push_back(Query::collection(c).orderBy("createdAt", Direction::Descending).limit(4));
            queries.push_back(Query::collection(c));
        }
    }
    for (const auto &q : queries) {
        SCOPED_TRACE(q.toString());
        EXPECT_EQ(ids(store->run(caller, q).documents), ids(q.evaluate(all)));
    }
    // Read page by page, each starting after the last document of the one before, every
    // ordered query gives its whole result once, in order.
    for (const auto &q : queries) {
        if (q.orders().empty())
            continue;
        SCOPED_TRACE(q.toString());
        std::vector<std::string> paged;
        // The limit of 3 takes the place of the query's own, be it 7 or 4, so the pages walk
        // through the whole ordered result. The expected list below likewise lifts the limit to
        // 1000, more than the 300 documents there are.
        Query page = q.limit(3);
        for (int guard = 0; guard < 200; ++guard) {
            const auto documents = store->run(caller, page).documents;
            // Checks each page on its own as well, which shows the page where a cursor goes wrong
            // and not just that the joined list differs.
            EXPECT_EQ(ids(documents), ids(page.evaluate(all)));
            for (const auto &d : documents)
                paged.push_back(d.path.toString());
            // A short page is the last one. A result of 7 is read as 3, 3 and 1; one of 6 needs a
            // third, empty page to show its end. The guard of 200 is well above the 101 reads that
            // 300 documents could take.
            if (documents.size() < 3)
                break;
            page = page.startAfter(q.cursorOf(documents.back()));
        }
        std::vector<std::string> expected;
        for (const auto &d : q.limit(1000).evaluate(all))
            expected.push_back(d.path.toString());
        EXPECT_EQ(paged, expected);
    }
}

// ---- listeners ----------------------------------------------------------------------------

struct Recorder
{
    std::vector<QueryResult> results;
    std::vector<std::exception_ptr> errors;
    // The callbacks hold a plain pointer to this recorder, so it must not be moved and must
    // outlive the listening. The tests declare it before the handle, which destroys the handle,
    // and with it the listening, first.
    QueryListener listener()
    {
        return QueryListener{[this](const QueryResult &r) { results.push_back(r); },
                             [this](std::exception_ptr e) { errors.push_back(e); }};
    }
};

// Reduces each change to its type and id, in the order delivered. A test with several changes in
// one result sorts the pairs before comparing, so it does not depend on the order in which a store
// reports them.
std::vector<std::pair<DocumentChange::Type, std::string>> changesOf(const QueryResult &r)
{
    std::vector<std::pair<DocumentChange::Type, std::string>> out;
    for (const auto &c : r.changes)
        out.emplace_back(c.type, c.document.path.id());
    return out;
}

// A cursor names a place in the order, made of the order's values and a path, and needs no
// document there. Each case runs through the store and through the in-memory evaluation, so both
// must place it alike. When a start lies behind its end the result is empty and not an error.
TEST_P(DocumentStoreConformance, ACursorStartsAfterItsPlaceEvenWhenItsDocumentIsGone)
{
    seedMessages(*store, caller);
    const auto messages = coll("workspaces/w1/conversations/c1/messages");
    const auto newest = Query::collection(messages).orderBy("createdAt", Direction::Descending);
    const auto group = Query::collectionGroup("messages").whereEqualTo("workspaceId", "w1")
                           .whereArrayContains("audienceIds", "public").orderBy("createdAt", Direction::Descending);
    const auto ms = [](std::int64_t millis) { return Value(Timestamp::fromMillis(millis)); };
    // Builds paths in w1/c1 for ids that may not exist, such as m25 or zz. With the time 200, m25
    // falls between m4 and m2 in descending order, so starting there gives m2 and m1, while ending
    // there gives m3 and m4.
    const auto at = [&](const char *id) { return doc(std::string("workspaces/w1/conversations/c1/messages/") + id); };
    // Newest first: m3 (300), m4 (200), m2 (200), m1 (100); ties go by id, in the order's direction.
    const std::vector<std::pair<Query, std::vector<std::string>>> table{
        {newest.startAfter(QueryCursor{{ms(300)}, at("m3")}), {"m4", "m2", "m1"}},
        {newest.startAfter(QueryCursor{{ms(200)}, at("m4")}), {"m2", "m1"}},
        {newest.startAfter(QueryCursor{{ms(200)}, at("m4")}).limit(1), {"m2"}},
        {newest.startAfter(QueryCursor{{ms(200)}, at("m2")}), {"m1"}},
        {newest.startAfter(QueryCursor{{ms(100)}, at("m1")}), {}},
        // A place between documents (no document there): m25 sorts between m2 and m3.
        {newest.startAfter(QueryCursor{{ms(200)}, at("m25")}), {"m2", "m1"}},
        {newest.startAfter(QueryCursor{{ms(1000)}, at("zz")}), {"m3", "m4", "m2", "m1"}},
        // A place by time alone, between two documents' times.
        {newest.startAfter(QueryCursor{{Value(Timestamp{0, 250'000'001})}, at("a")}), {"m4", "m2", "m1"}},
        // A group query: the place holds the parent collection too.
        {group.startAfter(QueryCursor{{ms(250)}, doc("workspaces/w1/conversations/c2/messages/m5")}), {"m4", "m2", "m1"}},
        {group.startAfter(QueryCursor{{ms(200)}, at("m4")}), {"m2", "m1"}},
        {group.startAfter(QueryCursor{{ms(200)}, doc("workspaces/w1/conversations/c9/messages/zz")}), {"m4", "m2", "m1"}},
        // Ending at a place keeps it; both ends bound a stretch with no limit.
        {newest.endAt(QueryCursor{{ms(200)}, at("m4")}), {"m3", "m4"}},
        {newest.endAt(QueryCursor{{ms(200)}, at("m25")}), {"m3", "m4"}},
        {newest.startAfter(QueryCursor{{ms(300)}, at("m3")}).endAt(QueryCursor{{ms(200)}, at("m2")}), {"m4", "m2"}},
        {newest.startAfter(QueryCursor{{ms(200)}, at("m2")}).endAt(QueryCursor{{ms(200)}, at("m4")}), {}},
        {newest.endAt(QueryCursor{{ms(100)}, at("m1")}).limit(2), {"m3", "m4"}},
        {group.endAt(QueryCursor{{ms(250)}, doc("workspaces/w1/conversations/c2/messages/m5")}), {"m5"}},
    };
    std::vector<Document> all;
    for (const auto &p : {"workspaces/w1/conversations/c1/messages", "workspaces/w1/conversations/c2/messages",
                          "workspaces/w2/conversations/c1/messages"}) {
        auto r = store->run(caller, Query::collection(coll(p)));
        all.insert(all.end(), r.documents.begin(), r.documents.end());
    }
    for (const auto &[query, expected] : table) {
        SCOPED_TRACE(query.toString());
        EXPECT_EQ(ids(store->run(caller, query).documents), expected);
        EXPECT_EQ(ids(query.evaluate(all)), expected);
    }

    // A listener on a page sees changes inside the page and none before its place.
    Recorder recorder;
    // The page begins after m3 and holds two, so the first result is m4 and m2.
    auto handle = store->listen(caller, newest.startAfter(QueryCursor{{ms(300)}, at("m3")}).limit(2), recorder.listener());
    drainEvents();
    store->commit(caller, {Write::set(at("m9"), conformanceMessage("w1", "c1", 900, {"public"}))}); // newer than the place
    drainEvents();
    store->commit(caller, {Write::set(at("m0"), conformanceMessage("w1", "c1", 250, {"public"}))}); // inside the page
    drainEvents();
    // Three things happened but only two are told. m9, at 900, lies before the place and outside
    // the page. m0, at 250, lies between m3 and m4, enters at the front and pushes m2 out through
    // the limit.
    ASSERT_EQ(recorder.results.size(), 2u);
    EXPECT_EQ(ids(recorder.results[0].documents), (std::vector<std::string>{"m4", "m2"}));
    EXPECT_EQ(ids(recorder.results[1].documents), (std::vector<std::string>{"m0", "m4"}));
}

TEST_P(DocumentStoreConformance, QueryListenerGetsFirstResultThenEveryChange)
{
    seedMessages(*store, caller);
    const auto messages = coll("workspaces/w1/conversations/c1/messages");
    const auto query = Query::collection(messages).orderBy("createdAt", Direction::Descending).limit(3);
    Recorder rec;
    auto handle = store->listen(caller, query, rec.listener());
    EXPECT_TRUE(rec.results.empty()) << "the first result must not arrive inside listen()";
    drainEvents();
    ASSERT_EQ(rec.results.size(), 1u);
    EXPECT_EQ(ids(rec.results[0].documents), (std::vector<std::string>{"m3", "m4", "m2"}));
    // The first result lists all its documents as changes, so a receiver can build its state from
    // changes alone without a special case for the start.
    EXPECT_EQ(rec.results[0].changes.size(), 3u);

    // One batch: a new newest message and a change to one in the result; seen at once.
    store->commit(caller, {Write::set(messages.document("m9"), conformanceMessage("w1", "c1", 900, {"public"})),
                           Write::update(messages.document("m4"), {FieldChange::set("edited", true)})});
    drainEvents();
    ASSERT_EQ(rec.results.size(), 2u);
    EXPECT_EQ(ids(rec.results[1].documents), (std::vector<std::string>{"m9", "m3", "m4"}));
    using T = DocumentChange::Type;
    auto changes = changesOf(rec.results[1]);
    // Sorted by type, then id, to make the comparison independent of the order of the changes.
    std::sort(changes.begin(), changes.end());
    // m2 was neither deleted nor edited: the new m9 pushed it past the limit of three, and leaving
    // the window is reported as a removal.
    EXPECT_EQ(changes, (std::vector<std::pair<T, std::string>>{{T::Added, "m9"}, {T::Modified, "m4"}, {T::Removed, "m2"}}));

    // Deleting one brings the next back in.
    store->commit(caller, {Write::remove(messages.document("m9"))});
    drainEvents();
    // m2 returns although this commit did not touch it. The store must look beyond the documents
    // it last delivered to fill the free place.
    ASSERT_EQ(rec.results.size(), 3u);
    EXPECT_EQ(ids(rec.results[2].documents), (std::vector<std::string>{"m3", "m4", "m2"}));

    // A change outside the window (older than the limit) delivers nothing.
    store->commit(caller, {Write::update(messages.document("m1"), {FieldChange::set("edited", true)})});
    drainEvents();
    // m1, at 100, ranks fourth behind m3, m4 and m2. The commit touches the queried collection,
    // yet the result is the same as before and so nothing is sent.
    EXPECT_EQ(rec.results.size(), 3u);
    EXPECT_TRUE(rec.errors.empty());
}

TEST_P(DocumentStoreConformance, NothingArrivesAfterCancel)
{
    const auto messages = coll("workspaces/w1/conversations/c1/messages");
    Recorder rec;
    auto handle = store->listen(caller, Query::collection(messages), rec.listener());
    handle.cancel(); // the first result is already queued
    // Committed after the cancel but before the queue runs, so both the waiting first result and
    // this change would show up below if either got through.
    store->commit(caller, {Write::set(messages.document("m1"), Map{})});
    drainEvents();
    EXPECT_TRUE(rec.results.empty());

    Recorder rec2;
    auto handle2 = store->listen(caller, Query::collection(messages), rec2.listener());
    drainEvents();
    // Leaves a delivery in the queue that was posted while the listening was still active.
    // Cancelling has to stop it at the moment it would run, not only keep new ones from being
    // posted.
    store->commit(caller, {Write::set(messages.document("m2"), Map{})}); // queued now
    handle2 = ListenerHandle();                                          // cancels
    drainEvents();
    // The single result is the first one, delivered by the drain before the commit.
    EXPECT_EQ(rec2.results.size(), 1u);

    // A handle may outlive its store.
    Recorder rec3;
    auto handle3 = store->listen(caller, Query::collection(messages), rec3.listener());
    // The first result of rec3 is still queued when the store goes. It must be dropped, and the
    // cancel at the end must cope with a handle whose store no longer exists. The fixture's store
    // is empty from here on, so this part has to stay last.
    store.reset();
    drainEvents();
    EXPECT_TRUE(rec3.results.empty());
    handle3.cancel();
}

TEST_P(DocumentStoreConformance, DocumentListener)
{
    const auto d = doc("users/u1/preferences/general");
    std::vector<DocumentResult> seen;
    auto handle = store->listen(caller, d, DocumentListener{[&](const DocumentResult &r) { seen.push_back(r); }, {}});
    drainEvents();
    ASSERT_EQ(seen.size(), 1u);
    // An absent document is still reported once at the start, so a listener can tell "not there"
    // from "not yet known".
    EXPECT_FALSE(seen[0].document);
    store->commit(caller, {Write::set(d, Map{{"a", 1}}), Write::update(d, {FieldChange::set("b", 2)})});
    store->commit(caller, {Write::set(doc("users/u1/preferences/other"), Map{})}); // another document
    store->commit(caller, {Write::update(d, {FieldChange::set("c", 3)})});         // an existing one
    store->commit(caller, {Write::remove(d)});
    store->commit(caller, {Write::remove(d)}); // already gone: nothing to tell
    drainEvents();
    // Five commits give three deliveries after the first result: the commit to another document
    // and the second removal tell this listener nothing. The queue is drained only after all five,
    // so each change keeps its own delivery and is not folded into the latest state.
    ASSERT_EQ(seen.size(), 4u);
    ASSERT_TRUE(seen[1].document);
    EXPECT_EQ(seen[1].document->data, (Map{{"a", 1}, {"b", 2}})); // the whole batch at once
    ASSERT_TRUE(seen[2].document);
    EXPECT_EQ(seen[2].document->data, (Map{{"a", 1}, {"b", 2}, {"c", 3}}));
    // Covers the two deliveries that carry a document, the one that created it and the one that
    // updated it. Both must name the path in the result and in the document itself.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(seen[i].path, d);
        EXPECT_EQ(seen[i].document->path, d) << "delivery " << i;
    }
    EXPECT_FALSE(seen[3].document);
}

TEST_P(DocumentStoreConformance, UnrelatedCommitsWakeNoListener)
{
    seedMessages(*store, caller);
    Recorder inConversation, inGroup, inOther;
    auto h1 = store->listen(caller,
                            Query::collection(coll("workspaces/w1/conversations/c1/messages")).orderBy("createdAt", Direction::Descending),
                            inConversation.listener());
    auto h2 = store->listen(caller,
                            Query::collectionGroup("messages").whereEqualTo("workspaceId", "w1").whereArrayContains("audienceIds", "u1")
                                .orderBy("createdAt", Direction::Descending),
                            inGroup.listener());
    // Listens to a collection that stays empty throughout, so its count only ever holds the first,
    // empty result.
    auto h3 = store->listen(caller, Query::collection(coll("workspaces/w9/conversations/c1/messages")), inOther.listener());
    drainEvents();
    // Reads the three counts together, so one comparison shows that none of the listeners was
    // woken.
    const auto base = [&] { return std::make_tuple(inConversation.results.size(), inGroup.results.size(), inOther.results.size()); };
    const auto before = base();

    // Another conversation, a message not for u1 in another workspace, another collection.
    store->commit(caller, {Write::set(doc("workspaces/w1/conversations/c2/messages/x1"), conformanceMessage("w2", "c2", 1, {"public"})),
                           Write::set(doc("workspaces/w1/conversations/c1/assets/x2"), conformanceMessage("w1", "c1", 1, {"u1"})),
                           Write::set(doc("workspaces/w1/conversations/c1/typing/u1"), Map{{"name", "A"}})});
    drainEvents();
    // The first of these writes lies under w1 by its path, but its workspaceId field says w2 and
    // its audience lacks u1. The second has the right fields for the group query but belongs to a
    // collection called assets. Each fails another condition, so a store that woke listeners on a
    // partial match would be caught.
    EXPECT_EQ(base(), before);

    // A message for u1 in c1 wakes the first two, not the third.
    store->commit(caller, {Write::set(doc("workspaces/w1/conversations/c1/messages/x3"), conformanceMessage("w1", "c1", 9999, {"u1"}))});
    drainEvents();
    EXPECT_EQ(inConversation.results.size(), std::get<0>(before) + 1);
    EXPECT_EQ(inGroup.results.size(), std::get<1>(before) + 1);
    EXPECT_EQ(inOther.results.size(), std::get<2>(before));
    // At 9999 it is newer than m2, the one message the group query held before, and so it comes
    // first.
    EXPECT_EQ(inGroup.results.back().documents.front().path.id(), "x3");
}

TEST_P(DocumentStoreConformance, AWriteThatChangesNothingKeepsTheUpdateTimeAndWakesNobody)
{
    const auto d = doc("c/d");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is unequal to itself under ordinary comparison, so a store comparing with plain == would
    // take each rewrite of this document for a change. It is placed at the top, and inside an
    // array within a map, to hold the comparison to that rule at each depth.
    const Map data{{"a", 1}, {"n", nan}, {"m", Map{{"x", Array{nan, 2.5}}}}};
    const Timestamp created = store->commit(caller, {Write::set(d, data)});
    std::vector<DocumentResult> seenDocument;
    auto documentHandle = store->listen(caller, d, DocumentListener{[&](const DocumentResult &r) { seenDocument.push_back(r); }, {}});
    Recorder seenQuery;
    auto queryHandle = store->listen(caller, Query::collection(coll("c")), seenQuery.listener());
    drainEvents();
    ASSERT_EQ(seenDocument.size(), 1u);
    ASSERT_EQ(seenQuery.results.size(), 1u);

    // Each batch succeeds but leaves the data as it was. The last one sets a to 2 and back to 1,
    // so the comparison has to be made between the stored document and the end of the batch, not
    // write by write.
    const std::vector<std::pair<std::string, std::vector<Write>>> unchanged{
        {"the same set", {Write::set(d, data)}},
        {"a merge of equal values", {Write::merge(d, Map{{"a", 1}, {"m", Map{{"x", Array{nan, 2.5}}}}})}},
        {"an update to the same value", {Write::update(d, {FieldChange::set("n", nan)})}},
        {"a deletion of a missing field", {Write::update(d, {FieldChange::remove("missing")})}},
        {"a union of present elements", {Write::update(d, {FieldChange::arrayUnion(FieldPath{"m", "x"}, Array{2.5, nan})})}},
        {"a change undone in the same batch", {Write::update(d, {FieldChange::set("a", 2)}), Write::update(d, {FieldChange::set("a", 1)})}},
    };
    for (const auto &[name, writes] : unchanged) {
        SCOPED_TRACE(name);
        store->commit(caller, writes);
        drainEvents();
        const auto now = store->get(caller, d);
        ASSERT_TRUE(now.document);
        // The commit itself returned a time of its own, but the document keeps the old one. A
        // moved updateTime without a delivery would leave listeners with a document that differs
        // from what a read gives.
        EXPECT_EQ(now.document->updateTime, created);
        EXPECT_EQ(now.document->createTime, created);
        EXPECT_EQ(seenDocument.size(), 1u);
        EXPECT_EQ(seenQuery.results.size(), 1u);
    }

    // A real change still moves the time and wakes both.
    const Timestamp changed = store->commit(caller, {Write::update(d, {FieldChange::set("a", 2)})});
    drainEvents();
    EXPECT_EQ(store->get(caller, d).document->updateTime, changed);
    EXPECT_EQ(seenDocument.size(), 2u);
    EXPECT_EQ(seenQuery.results.size(), 2u);
    // Deleted and written again with the same data: a new document, which is news.
    const Timestamp recreated = store->commit(caller, {Write::remove(d), Write::set(d, store->get(caller, d).document->data)});
    drainEvents();
    EXPECT_EQ(store->get(caller, d).document->createTime, recreated);
    EXPECT_EQ(seenDocument.size(), 3u);
}

TEST_P(DocumentStoreConformance, ADocumentHoldingNaNIsNotReportedModifiedByOtherCommits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    store->commit(caller, {Write::set(doc("c/nan"), Map{{"v", nan}, {"arr", Array{nan}}, {"m", Map{{"x", nan}}}}),
                           Write::set(doc("c/other"), Map{{"v", 1}})});
    Recorder rec;
    auto handle = store->listen(caller, Query::collection(coll("c")), rec.listener());
    drainEvents();
    ASSERT_EQ(rec.results.size(), 1u);
    // Wakes the listener for another document of the same result, which forces a comparison of
    // c/nan with its earlier self.
    store->commit(caller, {Write::update(doc("c/other"), {FieldChange::set("v", 2)})});
    drainEvents();
    ASSERT_EQ(rec.results.size(), 2u);
    using T = DocumentChange::Type;
    // Only "other" may be listed. If NaN counted as different from itself, c/nan would be reported
    // as modified with each delivery of this query.
    EXPECT_EQ(changesOf(rec.results[1]), (std::vector<std::pair<T, std::string>>{{T::Modified, "other"}}));
}

// A query with a bound in bytes is answered whole up to it and refused past it (the store
// stops reading there), whichever way it is read: a whole collection, an index's range, a
// limit that keeps it under. What a collection takes is counted in bytes, as the bound counts
// it. A listener whose result grows past its bound ends with the refusal.
TEST_P(DocumentStoreConformance, AResultPastItsBoundInBytesIsRefused)
{
    const auto prefs = coll("users/u/preferences");
    std::vector<Write> writes;
    std::int64_t total = 0;
    for (const std::string id : {"a", "b", "c", "d", "\xc3\xa9t\xc3\xa9"}) { // the last id: five bytes, three letters
        const Map data{{"blob", std::string(10'000, 'x')}, {"id", id}};
        // The size of a document is its encoded data plus the length of its path as text, in
        // bytes. The accented id has three letters but counts five; a store counting characters
        // would come out two short of this sum.
        total += std::int64_t(encodedDocumentSize(data) + prefs.document(id).toString().size());
        writes.push_back(Write::set(prefs.document(id), data));
    }
    store->commit(caller, writes);
    EXPECT_EQ(store->collectionBytes(prefs), total);
    EXPECT_EQ(store->collectionBytes(coll("users/nobody/preferences")), 0);

    const auto whole = Query::collection(prefs);
    // Exactly at the bound is accepted and one byte less is refused, which fixes the comparison as
    // "more than" and not "at least".
    EXPECT_EQ(store->run(caller, whole.withResultBytesBound(total)).documents.size(), 5u);
    EXPECT_EQ(codeOf([&] { store->run(caller, whole.withResultBytesBound(total - 1)); }), "resource-exhausted");
    // Half the total is about two and a half documents, so two fit. The bound applies to what the
    // limit lets through and not to the collection behind it.
    EXPECT_EQ(store->run(caller, whole.limit(2).withResultBytesBound(total / 2)).documents.size(), 2u);

    seedMessages(*store, caller);
    const auto newest = Query::collection(coll("workspaces/w1/conversations/c1/messages")).orderBy("createdAt", Direction::Descending);
    EXPECT_EQ(store->run(caller, newest.withResultBytesBound(1'000'000)).documents.size(),
              store->run(caller, newest).documents.size());
    // The path of the first message alone has 42 characters, so its data takes it past 50 bytes.
    // The refusal comes instead of a shortened result, which a caller could not tell from a
    // complete one.
    EXPECT_EQ(codeOf([&] { store->run(caller, newest.withResultBytesBound(50)); }), "resource-exhausted");
    EXPECT_EQ(codeOf([&] { store->run(caller, newest.limit(2).withResultBytesBound(50)); }), "resource-exhausted");

    Recorder rec;
    // Leaves room for one more document of about 10,000 bytes but not for two: f fits, and g
    // brings the result to about 20,000 above the first total.
    auto handle = store->listen(caller, whole.withResultBytesBound(total + 15'000), rec.listener());
    drainEvents();
    ASSERT_EQ(rec.results.size(), 1u);
    store->commit(caller, {Write::set(prefs.document("f"), Map{{"blob", std::string(10'000, 'y')}})});
    drainEvents();
    ASSERT_EQ(rec.results.size(), 2u);
    EXPECT_EQ(rec.results[1].documents.size(), 6u);
    EXPECT_TRUE(rec.errors.empty());
    store->commit(caller, {Write::set(prefs.document("g"), Map{{"blob", std::string(10'000, 'z')}})});
    drainEvents();
    EXPECT_EQ(rec.results.size(), 2u);
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(veltrana::test::failureCode(rec.errors[0]), "resource-exhausted");
    // Brings the result back under the bound, which must not revive the listener: the refusal was
    // its last message.
    store->commit(caller, {Write::remove(prefs.document("g"))});
    drainEvents();
    EXPECT_EQ(rec.results.size(), 2u) << "nothing comes after the refusal";
}

// A listener's result is held to its bound in bytes however the commits change it: documents
// growing, shrinking, coming and leaving count as they are now; the first result whose
// documents take more than the bound ends the listener, and not one before it.
TEST_P(DocumentStoreConformance, AListenersResultIsHeldToItsBoundThroughEveryChange)
{
    const auto prefs = coll("users/u/preferences");
    const auto blob = [](std::size_t bytes) { return Map{{"blob", std::string(bytes, 'x')}}; };
    const auto bytesOf = [&](const std::string &id, std::size_t bytes) {
        return std::int64_t(encodedDocumentSize(blob(bytes)) + prefs.document(id).toString().size());
    };
    const auto sized = [&](const std::string &id, std::size_t bytes) { return Write::set(prefs.document(id), blob(bytes)); };
    store->commit(caller, {sized("a", 1000), sized("b", 1000)});
    Recorder rec;
    // The bound is the exact size of both documents at 5000 bytes of text, so the last two steps
    // land on it and one byte beyond it.
    auto handle = store->listen(caller, Query::collection(prefs).withResultBytesBound(bytesOf("a", 5000) + bytesOf("b", 5000)),
                                rec.listener());
    drainEvents();
    ASSERT_EQ(rec.results.size(), 1u);
    const struct
    {
        const char *what;
        Write write;
        // Whether the result after this step still fits. A step that fits must give one more
        // result, the one that does not must give an error and no result.
        bool within;
    } steps[] = {
        {"one grows", sized("b", 4000), true},
        {"the other grows", sized("a", 5000), true},
        {"one shrinks", sized("b", 10), true},
        {"one comes", sized("c", 3000), true},
        {"it leaves", Write::remove(prefs.document("c")), true},
        {"one grows to the bound", sized("b", 5000), true},
        {"the other grows past it", sized("a", 5001), false},
    };
    // Counting text alone, the two or three documents go through 5000, 9000, 5010, 8010, 5010 and
    // 10,000, then 10,001. A store that added each write without taking off the old size would
    // pass the bound at the third step or soon after, and one that forgot to subtract c would
    // refuse the sixth.
    std::size_t results = 1;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        store->commit(caller, {step.write});
        drainEvents();
        results += step.within ? 1 : 0;
        EXPECT_EQ(rec.results.size(), results);
        ASSERT_EQ(rec.errors.size(), step.within ? 0u : 1u);
    }
    EXPECT_EQ(veltrana::test::failureCode(rec.errors[0]), "resource-exhausted");
}

// A listen's first reading may be held tighter than its bound: past that the listen is refused
// on the spot; within it the documents read are told inside the call, and the later results are
// held to the query's bound alone.
TEST_P(DocumentStoreConformance, AListensFirstReadingIsHeldToItsOwnBound)
{
    const auto prefs = coll("users/u/preferences");
    std::int64_t total = 0;
    for (const std::string id : {"a", "b", "c"}) {
        const Map data{{"blob", std::string(10'000, 'x')}};
        total += std::int64_t(encodedDocumentSize(data) + prefs.document(id).toString().size());
        store->commit(caller, {Write::set(prefs.document(id), data)});
    }
    // Ten times the size of the documents, so the query's own bound plays no part and only the
    // first reading's can refuse.
    const auto whole = Query::collection(prefs).withResultBytesBound(10 * total);
    Recorder refused;
    // The refusal is thrown by listen itself and does not go to the error callback, so the caller
    // gets no handle and no listener is left behind.
    EXPECT_EQ(codeOf([&] { store->listen(caller, whole.withFirstReadBytesBound(total - 1), refused.listener()); }),
              "resource-exhausted");

    Recorder rec;
    std::vector<std::string> read;
    QueryListener listener = rec.listener();
    // Runs during the call to listen, before any event is delivered, as the check of `read` right
    // after the call shows. The normal first result still follows through the queue.
    listener.onRead = [&](const std::vector<Document> &documents) { read = ids(documents); };
    auto handle = store->listen(caller, whole.withFirstReadBytesBound(total), std::move(listener));
    EXPECT_EQ(read, (std::vector<std::string>{"a", "b", "c"}));
    // Raises the result to about 50,000 bytes against a first-read bound of about 30,000. It is
    // delivered all the same, since that bound ended with the first reading.
    store->commit(caller, {Write::set(prefs.document("d"), Map{{"blob", std::string(20'000, 'y')}})});
    drainEvents();
    // The commit came before the queue was drained, yet the first result and the changed one
    // arrive as two.
    ASSERT_EQ(rec.results.size(), 2u);
    EXPECT_EQ(rec.results[1].documents.size(), 4u);
    EXPECT_TRUE(rec.errors.empty());
    EXPECT_TRUE(refused.results.empty());
}

TEST_P(DocumentStoreConformance, ListenersSeeCommitsInOrder)
{
    const auto d = doc("c/d");
    std::vector<std::int64_t> seen;
    auto handle = store->listen(caller, d, DocumentListener{[&](const DocumentResult &r) {
        // An absent document is noted as -1, a value the loop below never writes.
        seen.push_back(r.document ? r.document->data.find("n")->asInteger() : -1);
    }, {}});
    for (int i = 0; i < 20; ++i)
        store->commit(caller, {Write::set(d, Map{{"n", i}})});
    drainEvents();
    std::vector<std::int64_t> expected{-1};
    for (int i = 0; i < 20; ++i)
        expected.push_back(i);
    // Twenty commits wait in the queue together and must come out as 21 deliveries, the absent
    // start and then 0 to 19. Skipping to the latest state or swapping two of them would both
    // show.
    EXPECT_EQ(seen, expected);
}

TEST_P(DocumentStoreConformance, GroupedBatchesKeepTheirOwnResultsAndAtomicity)
{
    store->commit(caller, {Write::set(doc("c/kept"), Map{{"n", 0}})});
    std::vector<std::vector<std::string>> delivered;
    auto listening = store->listen(caller, Query::collection(coll("c")), QueryListener{[&](const QueryResult &r) {
        delivered.push_back(ids(r.documents));
    }, {}});
    drainEvents();
    // Forgets the first result, so that what is checked below was delivered for the group alone.
    delivered.clear();

    std::vector<GroupedBatch> group(5);
    group[0].caller = caller;
    // The field is null in the data and set by the marker as well; the marker wins and at holds
    // the commit time of this batch.
    group[0].writes = {Write::set(doc("c/a1"), Map{{"at", Value()}}, {FieldChange::serverTimestamp("at")}),
                       Write::set(doc("c/a2"), Map{})};
    // Fails on its second write: its first must not stay.
    group[1].caller = caller;
    // The failing write comes second on purpose: c/b1 has been applied by then and must be taken
    // back without touching what the first batch wrote.
    group[1].writes = {Write::set(doc("c/b1"), Map{}), Write::update(doc("c/missing"), {FieldChange::set("x", 1)})};
    // Sees what the first batch wrote, before and while it is applied.
    group[2].caller = caller;
    group[2].writes = {Write::update(doc("c/a1"), {FieldChange::set("seen", true)})};
    bool sawFirst = false;
    group[2].prepare = [&](const std::vector<Write> &writes, Timestamp) {
        // Runs between the batches of the group, so it must see the first batch's document
        // although the group as a whole is not finished.
        sawFirst = store->get(caller, doc("c/a1")).document.has_value();
        auto added = writes;
        added.push_back(Write::set(doc("c/c1"), Map{{"added", true}}));
        return added;
    };
    // Refused by its preparation: nothing of it is written.
    group[3].caller = caller;
    group[3].writes = {Write::set(doc("c/d1"), Map{})};
    group[3].prepare = [](const std::vector<Write> &, Timestamp) -> std::vector<Write> {
        throw BackendError(ErrorCode::PermissionDenied, "not this one");
    };
    // A create of a document an earlier batch created.
    group[4].caller = caller;
    // c/c1 was not in any batch as handed in; the third batch's preparation added it. The create
    // must fail on it all the same.
    group[4].writes = {Write::create(doc("c/c1"), Map{})};

    // A failing batch does not make the call throw. Each batch has its result at its own position,
    // holding either a commit time or an error, and the batches after a failed one still run.
    const auto results = store->commitGroup(std::move(group));
    ASSERT_EQ(results.size(), 5u);
    // Turns a result into a code to compare, "committed" when it holds no error. An exception that
    // is not a BackendError passes through and fails the test.
    const auto codeOfResult = [](const GroupedBatchResult &r) {
        try {
            if (r.error)
                std::rethrow_exception(r.error);
        } catch (const BackendError &e) {
            return std::string(e.codeName());
        }
        return std::string("committed");
    };
    EXPECT_EQ(codeOfResult(results[0]), "committed");
    EXPECT_EQ(codeOfResult(results[1]), "not-found");
    EXPECT_EQ(codeOfResult(results[2]), "committed");
    EXPECT_EQ(codeOfResult(results[3]), "permission-denied");
    EXPECT_EQ(codeOfResult(results[4]), "already-exists");
    // Batches of one group do not share a time: each has its own, rising in the order of the
    // group.
    EXPECT_LT(results[0].commitTime, results[2].commitTime);
    EXPECT_TRUE(sawFirst);

    const auto a1 = store->get(caller, doc("c/a1")).document;
    ASSERT_TRUE(a1);
    EXPECT_EQ(a1->data.find("at")->asTimestamp(), results[0].commitTime) << "server time of its own batch";
    EXPECT_EQ(*a1->data.find("seen"), Value(true));
    // a1 was created by the first batch and changed by the third, so its updateTime is the later
    // one while its at field keeps the earlier.
    EXPECT_EQ(a1->updateTime, results[2].commitTime);
    EXPECT_EQ(ids(store->run(caller, Query::collection(coll("c"))).documents),
              (std::vector<std::string>{"a1", "a2", "c1", "kept"}));

    // Listeners never see part of a batch, and end with the whole group.
    drainEvents();
    // The number of deliveries is left open, since a store may tell a group at once or batch by
    // batch. What each delivery must hold to is checked in the loop.
    ASSERT_FALSE(delivered.empty());
    for (const auto &result : delivered) {
        const bool a1In = std::count(result.begin(), result.end(), "a1") == 1;
        const bool a2In = std::count(result.begin(), result.end(), "a2") == 1;
        // a1 and a2 come from the same batch, so a result with only one of them would show a batch
        // half applied.
        EXPECT_EQ(a1In, a2In);
        EXPECT_EQ(std::count(result.begin(), result.end(), "b1"), 0);
    }
    EXPECT_EQ(delivered.back(), (std::vector<std::string>{"a1", "a2", "c1", "kept"}));

    // A later commit's time is above the whole group's.
    EXPECT_GT(store->commit(caller, {Write::set(doc("c/later"), Map{})}), results[2].commitTime);
    EXPECT_TRUE(store->commitGroup({}).empty());
}

// What a batch's preparation reads inside a group is what the batches before it left: their
// writes, a deletion, and nothing of a batch that failed.
TEST_P(DocumentStoreConformance, ReadsInsideAGroupSeeWhatTheBatchesBeforeLeft)
{
    store->commit(caller, {Write::set(doc("c/x"), Map{{"n", 1}})});
    // Gives n as text, or "absent" when there is no document, so a deletion can stand in the table
    // next to the numbers.
    const auto readX = [&]() -> std::string {
        const auto x = store->get(caller, doc("c/x")).document;
        return x ? toJsonText(*x->data.find("n")) : "absent";
    };
    const struct
    {
        std::vector<Write> writes;
        std::string seenBefore; // c/x's "n" as the batch's preparation reads it, twice
        bool commits;
    } steps[] = {
        {{Write::update(doc("c/x"), {FieldChange::set("n", 2)})}, "1", true},
        {{Write::update(doc("c/x"), {FieldChange::set("n", 3)}), Write::update(doc("c/missing"), {FieldChange::set("n", 0)})},
         "2", false},
        {{Write::remove(doc("c/x"))}, "2", true},
        {{Write::create(doc("c/x"), Map{{"n", 4}})}, "absent", true},
        {{Write::update(doc("c/x"), {FieldChange::set("n", 5)})}, "4", true},
    };
    // c/x goes 1, 2, then an attempt at 3 that rolls back to 2, then absent, 4 and 5. Each
    // preparation must read the value just before its own batch, so the third reads 2 and not 3.
    std::vector<GroupedBatch> group(std::size(steps));
    std::vector<std::vector<std::string>> seen(std::size(steps));
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        group[i].caller = caller;
        group[i].writes = steps[i].writes;
        // The index is captured by value because the preparations run after the loop has ended,
        // when a reference to it would dangle.
        group[i].prepare = [&, i](const std::vector<Write> &writes, Timestamp) {
            // Reads twice so that a repeated read, which a store may answer by another route than
            // the first, is held to the same value.
            seen[i] = {readX(), readX()};
            return writes;
        };
    }
    const auto results = store->commitGroup(std::move(group));
    ASSERT_EQ(results.size(), std::size(steps));
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i], (std::vector<std::string>{steps[i].seenBefore, steps[i].seenBefore}));
        EXPECT_EQ(results[i].error == nullptr, steps[i].commits);
    }
    EXPECT_EQ(readX(), "5");

    // A hook of a later commit reads what the group left, and so does a reader after it.
    std::string inside;
    store->commitWith(caller, {Write::update(doc("c/x"), {FieldChange::set("n", 6)})},
                      [&](const std::vector<Write> &writes, Timestamp) {
                          inside = readX();
                          return writes;
                      });
    EXPECT_EQ(inside, "5");
    EXPECT_EQ(readX(), "6");
}

// What a totalled collection takes (the account's preferences and read marks: the engines'
// factories total the application's collections) follows every write as a recount of its
// documents finds it: growing, shrinking, the same size again, deletes, a delete and a write
// again in one batch, a commit that fails, batches of a group of which one rolls back, and
// what a commit's hook reads of it (the state the commit meets). A collection not totalled
// is counted from its documents.
TEST_P(DocumentStoreConformance, ACollectionsBytesFollowEveryWriteAsARecountFindsThem)
{
    // Two totalled collections of one account, the same one of another account, and c, which is
    // not totalled and must give the right number without a total.
    const auto prefs = coll("users/u/preferences"), reads = coll("users/u/conversationReads");
    const std::vector<CollectionPath> watched{prefs, reads, coll("users/v/preferences"), coll("c")};
    const auto expectRecounted = [&](const std::string &when) {
        for (const auto &collection : watched)
            EXPECT_EQ(store->collectionBytes(collection), recountedBytes(*store, collection))
                << when << ": " << collection.toString();
    };
    // The steps build on one another, so each starts from the total the one before left and an
    // error carries on until a recount shows it. The failed step writes 100 bytes before its
    // update of a missing document fails, so a total adjusted write by write has to be put back.
    const struct
    {
        const char *what;
        std::vector<Write> writes;
        bool commits;
    } steps[] = {
        {"first documents", {Write::set(prefs.document("a"), preferenceOf(100)), Write::set(prefs.document("b"), preferenceOf(50)),
                             Write::set(reads.document("pub"), Map{{"lastReadAt", Timestamp{1, 0}}}),
                             Write::set(doc("c/x"), preferenceOf(20))}, true},
        {"grown", {Write::set(prefs.document("a"), preferenceOf(300))}, true},
        {"shrunk by an update", {Write::update(prefs.document("a"), {FieldChange::set("blob", "s")})}, true},
        {"the same again", {Write::set(prefs.document("b"), preferenceOf(50))}, true},
        {"a five-byte id", {Write::set(prefs.document("\xc3\xa9t\xc3\xa9"), preferenceOf(7))}, true},
        {"deleted", {Write::remove(prefs.document("b"))}, true},
        {"nothing to delete", {Write::remove(prefs.document("missing"))}, true},
        {"deleted and written again", {Write::remove(prefs.document("a")), Write::set(prefs.document("a"), preferenceOf(10))}, true},
        {"failed", {Write::set(prefs.document("c"), preferenceOf(100)), Write::update(prefs.document("missing"), {FieldChange::set("n", 1)})},
         false},
        {"another account", {Write::set(coll("users/v/preferences").document("a"), preferenceOf(40))}, true},
        {"all deleted", {Write::remove(prefs.document("a")), Write::remove(prefs.document("\xc3\xa9t\xc3\xa9")),
                         Write::remove(reads.document("pub"))}, true},
        {"written after emptied", {Write::set(prefs.document("d"), preferenceOf(60))}, true},
    };
    for (const auto &step : steps) {
        // codeOf gives "none" when nothing was thrown, which lets one line check the steps that
        // commit and the one that fails.
        const std::string code = codeOf([&] { store->commit(caller, step.writes); });
        EXPECT_EQ(code == "none", step.commits) << step.what << ": " << code;
        expectRecounted(step.what);
    }
    // The only read mark was deleted, so the total must come back to exactly 0 and not leave a
    // remainder of its path or encoding.
    EXPECT_EQ(store->collectionBytes(reads), 0);

    // A group: its second batch fails after a write and rolls back; each batch's hook reads
    // the total as the batches before it left it, as a recount inside the hook does.
    const std::vector<std::vector<Write>> batches{
        {Write::set(prefs.document("e"), preferenceOf(200))},
        {Write::set(prefs.document("f"), preferenceOf(900)), Write::create(prefs.document("e"), preferenceOf(1))},
        {Write::remove(prefs.document("d"))},
        {Write::set(prefs.document("g"), preferenceOf(30))},
    };
    std::vector<GroupedBatch> group(batches.size());
    std::vector<std::pair<std::int64_t, std::int64_t>> seen(batches.size());
    for (std::size_t i = 0; i < batches.size(); ++i) {
        group[i].caller = caller;
        group[i].writes = batches[i];
        group[i].prepare = [&, i](const std::vector<Write> &writes, Timestamp) {
            // Both numbers are taken at the same moment inside the hook. Comparing after the group
            // would miss a total that is wrong halfway and right again at the end.
            seen[i] = {store->collectionBytes(prefs), recountedBytes(*store, prefs)};
            return writes;
        };
    }
    const auto results = store->commitGroup(std::move(group));
    ASSERT_EQ(results.size(), batches.size());
    for (std::size_t i = 0; i < batches.size(); ++i) {
        // The second batch fails because e exists since the first. Its 900 byte document f was
        // already written then, so the third batch's hook would read a total that is too high if
        // the rollback forgot it.
        EXPECT_EQ(results[i].error == nullptr, i != 1) << "batch " << i;
        EXPECT_EQ(seen[i].first, seen[i].second) << "batch " << i;
    }
    EXPECT_FALSE(store->get(caller, prefs.document("f")).document);
    expectRecounted("after the group");

    // A commit its hook refuses leaves the total as it was.
    const std::int64_t before = store->collectionBytes(prefs);
    EXPECT_EQ(codeOf([&] {
                  store->commitWith(caller, {Write::set(prefs.document("h"), preferenceOf(80))},
                                    [](const std::vector<Write> &, Timestamp) -> std::vector<Write> {
                                        throw BackendError(ErrorCode::PermissionDenied, "refused");
                                    });
              }),
              "permission-denied");
    // The hook throws before the 80 byte document is stored, so the total must not have been
    // raised in advance for writes that were only planned.
    EXPECT_EQ(store->collectionBytes(prefs), before);
    expectRecounted("after a refused commit");
}

} // namespace
} // namespace veltrana::backend::test
