/*
 * Checks the JSON text form of frames, queries, writes, results and errors, mainly by encoding
 * values, decoding them again and comparing, and by giving the decoders text they must refuse with
 * a BackendError. Listen updates take a longer path: changesBetween works out the changes between
 * two document lists, the delta encoders write them as text, and applyQueryDelta rebuilds the
 * newer list from the older one. Some encoders write text directly instead of building a Value
 * first; their output is compared with the Value form, so the two must change together. The tests
 * share no state and can run in any order.
 */
#include "backend/common/wire/frame.h"
#include "tests/support/failure.h"

#include "backend/common/json_codec.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

namespace veltrana::backend::wire {
namespace {

using veltrana::test::codeOf;

// Each text must fail with the same code, whether it is broken JSON, not an object, or has an
// unusable id or type. A frame without an id is not in the list: later tests decode such frames
// and need them accepted.
TEST(WireFrame, RefusesMalformedFrames)
{
    // Some entries are valid JSON by syntax but out of range: the 23-digit id does not fit in 64
    // bits, whose largest value has 19 digits, and the number with the huge exponent does not fit
    // in a double. The 600 brackets are balanced, so they are not refused for a missing one.
    const std::vector<std::string> bad{
        "",
        "not json",
        "[1,2]",
        "42",
        R"({"id": 1})",
        R"({"id": 1, "type": 5})",
        R"({"id": 1, "type": ""})",
        R"({"id": -3, "type": "get"})",
        R"({"id": 1.5, "type": "get"})",
        R"({"id": "7", "type": "get"})",
        R"({"id": 1, "type": "get", "path": {"$timestamp": "x"}})",
        R"({"id": 99999999999999999999999, "type": "get"})",
        R"({"id": 1, "type": "get", "n": 21e11111111111111111111111111111})",
        std::string(600, '[') + std::string(600, ']'),
    };
    for (const auto &text : bad)
        EXPECT_EQ(codeOf([&] { decodeFrame(text); }), "invalid-argument") << text;
    // The second argument caps the size of the text. This frame is well formed but 39 characters
    // long, so a cap of 10 refuses it with a code of its own.
    EXPECT_EQ(codeOf([] { decodeFrame(R"({"id": 1, "type": "get", "path": "a/b"})", 10); }), "resource-exhausted");
}

// Timestamps and bytes have no JSON type and travel as tagged objects such as {"$timestamp": ...}.
// The key "$odd" checks that a user's own key starting with "$" is not mistaken for a tag.
TEST(WireFrame, FramesRoundTripWithTaggedValues)
{
    Frame frame{12, "commit", Map{{"when", Value(Timestamp{5, 6})}, {"blob", Value(Bytes{0, 1, 255})},
                                  {"$odd", Value("key")}, {"n", Value(1.0)}}};
    const Frame back = decodeFrame(encodeFrame(frame));
    EXPECT_EQ(back.id, 12);
    EXPECT_EQ(back.type, "commit");
    EXPECT_EQ(back.body, frame.body);
    // A whole number stored as a double must not come back as an integer, so its type is checked
    // apart from the equality above.
    EXPECT_TRUE(back.body.find("n")->isDouble());
}

TEST(WireFrame, QueriesAndWritesRoundTrip)
{
    // Names that contain a dot are the hard part: FieldPath{"a.b", "c"} has two segments and would
    // turn into three if it were sent as "a.b.c". The document id "m.1" tests the same for a
    // cursor's path. Each cursor holds one value for its one orderBy.
    const std::vector<Query> queries{
        Query::collection(CollectionPath::parse("workspaces")),
        Query::collection(CollectionPath::parse("workspaces/w1/conversations"))
            .whereArrayContains(FieldPath{"members"}, Value("u1"))
            .whereEqualTo(FieldPath{"a.b", "c"}, Value(int64_t(3)))
            .orderBy("lastMessageAt", Direction::Descending)
            .limit(20),
        Query::collectionGroup("messages").orderBy("at"),
        Query::collection(CollectionPath::parse("w/w1/messages"))
            .orderBy("createdAt", Direction::Descending)
            .startAfter(QueryCursor{{Value(Timestamp{5, 7})}, DocumentPath::parse("w/w1/messages/m.1")})
            .endAt(QueryCursor{{Value(2.5)}, DocumentPath::parse("w/w1/messages/m2")})
            .limit(60),
    };
    for (const auto &query : queries)
        EXPECT_EQ(decodeQuery(encodeQuery(query)), query) << query.toString();

    const auto doc = DocumentPath::parse("users/u.1");
    // Covers each kind of write used here with its extras. mergeFieldsOnly has data for "a" and
    // "b" but names only "a", so data and field list must both survive. The two removes differ
    // only in their precondition and must stay distinct.
    const std::vector<Write> writes{
        Write::set(doc, Map{{"name", Value("Ann")}}, {FieldChange::serverTimestamp("at")}),
        Write::create(doc, Map{{"x", Value(int64_t(1))}}),
        Write::merge(doc, Map{{"m", Value(Map{{"k", Value(true)}})}}),
        Write::mergeFieldsOnly(doc, Map{{"a", Value(1)}, {"b", Value(2)}}, {FieldPath{"a"}}),
        Write::update(doc, {FieldChange::set(FieldPath{"x", "y.z"}, Value(2.5)), FieldChange::remove("old"),
                            FieldChange::arrayUnion("tags", {Value("t")}), FieldChange::arrayRemove("labels", {Value(1)})}),
        Write::remove(doc),
        Write::remove(doc, Precondition::Exists),
    };
    EXPECT_EQ(decodeWrites(encodeWrites(writes)), writes);
}

TEST(WireFrame, DecodersRefuseBadShapes)
{
    // The rules behind these: "a/b" names a document, not a collection; a field needs at least one
    // segment; a limit must be a positive integer; a cursor needs a path inside the queried
    // collection and an array with as many values as there are orderBy entries. So one value
    // without an orderBy fails, and so does an empty array with one orderBy.
    const std::vector<std::string> badQueries{
        R"({})", R"({"collection": "a/b"})", R"({"collection": "a", "where": [{"field": [], "op": "==", "value": 1}]})",
        R"({"collection": "a", "where": [{"field": ["x"], "op": "<", "value": 1}]})",
        R"({"collection": "a", "limit": 0})", R"({"collection": "a", "limit": "3"})", R"({"collectionGroup": "a/b"})",
        R"("a")",
        R"({"collection": "a", "startAfter": {"values": [1], "path": "a/x"}})",
        R"({"collection": "a", "orderBy": [{"field": ["t"]}], "startAfter": {"values": [], "path": "a/x"}})",
        R"({"collection": "a", "orderBy": [{"field": ["t"]}], "endAt": {"values": [1], "path": "b/x"}})",
        R"({"collection": "a", "orderBy": [{"field": ["t"]}], "endAt": {"values": 1, "path": "a/x"}})",
        R"({"collection": "a", "orderBy": [{"field": ["t"]}], "startAfter": {"values": [1]}})",
    };
    for (const auto &text : badQueries) {
        // ADD_FAILURE is reached only if nothing was thrown. An exception of another type is not
        // caught here, and GoogleTest reports it as a failure.
        try {
            decodeQuery(decodeFrame(R"({"type":"run","query":)" + text + "}").field("query"));
            ADD_FAILURE() << "accepted " << text;
        } catch (const BackendError &error) {
            EXPECT_EQ(error.code(), ErrorCode::InvalidArgument) << text;
        }
    }
    // A write needs a known kind and a document path, so the single segment "a" and the segment
    // ".." are refused. arrayUnion takes an array of values, data must be a map, and the writes
    // themselves must come as an array.
    const std::vector<std::string> badWrites{
        R"([{"kind": "set", "path": "a"}])", R"([{"kind": "explode", "path": "a/b"}])", R"([{"path": "a/b"}])",
        R"([{"kind": "update", "path": "a/b", "changes": [{"field": ["x"], "kind": "arrayUnion", "value": 1}]}])",
        R"([{"kind": "set", "path": "a/..", "data": {}}])", R"({"kind": "set"})",
        R"([{"kind": "set", "path": "a/b", "data": 5}])",
    };
    for (const auto &text : badWrites) {
        try {
            decodeWrites(decodeFrame(R"({"type":"commit","writes":)" + text + "}").field("writes"));
            ADD_FAILURE() << "accepted " << text;
        } catch (const BackendError &error) {
            EXPECT_EQ(error.code(), ErrorCode::InvalidArgument) << text;
        }
    }
}

TEST(WireFrame, ResultsRoundTrip)
{
    Document a{DocumentPath::parse("c/a"), Map{{"v", Value(1)}}, Timestamp{1, 0}, Timestamp{2, 0}};
    Document b{DocumentPath::parse("c/b"), Map{}, Timestamp{3, 0}, Timestamp{3, 5}};
    QueryResult result{{a, b},
                       {{DocumentChange::Type::Modified, a}, {DocumentChange::Type::Removed, b}},
                       Timestamp{9, 9},
                       {}};
    // Leaves b out of the documents while the changes still report it as removed. Its content can
    // then come only from the change itself, which the check on changes[1] relies on.
    result.documents.pop_back();
    const QueryResult back = decodeQueryResult(encodeQueryResult(result));
    EXPECT_EQ(back.documents, result.documents);
    ASSERT_EQ(back.changes.size(), 2u);
    EXPECT_EQ(back.changes[0].document, a);
    EXPECT_EQ(back.changes[1].type, DocumentChange::Type::Removed);
    EXPECT_EQ(back.changes[1].document, b);
    EXPECT_EQ(back.readTime, result.readTime);

    // The second result has no document, which is how a missing one is reported; it must decode to
    // an empty optional and still keep its path and read time.
    for (const DocumentResult &r : {DocumentResult{a.path, a, Timestamp{4, 0}}, DocumentResult{b.path, std::nullopt, Timestamp{4, 1}}}) {
        const auto decoded = decodeDocumentResult(encodeDocumentResult(r));
        EXPECT_EQ(decoded.path, r.path);
        EXPECT_EQ(decoded.document, r.document);
        EXPECT_EQ(decoded.readTime, r.readTime);
    }
}

// Code, message and details must all survive the trip. A code the decoder does not know becomes
// Unknown instead of making the decoding itself fail, and that frame also has no message.
TEST(WireFrame, ErrorFramesCarryCodeAndDetails)
{
    const BackendError error(ErrorCode::NotFound, "gone", Value(Map{{"errorCode", Value("x")}}));
    const BackendError back = errorFromFrame(decodeFrame(encodeFrame(errorFrame(4, error))));
    EXPECT_EQ(back.code(), ErrorCode::NotFound);
    EXPECT_STREQ(back.what(), "gone");
    EXPECT_EQ(back.details(), error.details());
    Frame unknown{1, "error", Map{{"code", Value("no-such-code")}}};
    EXPECT_EQ(errorFromFrame(unknown).code(), ErrorCode::Unknown);
}

// The changes a listener reports between two results (added and modified in result order,
// then removed), as the store's listeners compute them.
std::vector<DocumentChange> changesBetween(const std::vector<Document> &before, const std::vector<Document> &after)
{
    std::vector<DocumentChange> changes;
    // Finds a document by its path, whatever its position or content; nullptr means it is not in
    // the list.
    auto find = [](const std::vector<Document> &in, const DocumentPath &path) -> const Document * {
        for (const auto &d : in)
            if (d.path == path)
                return &d;
        return nullptr;
    };
    // Compares content, not position, so a document that only moved gives no change. From {a, b}
    // to {b changed, a} the single change is b as modified.
    for (const auto &d : after) {
        const Document *old = find(before, d.path);
        if (!old)
            changes.push_back({DocumentChange::Type::Added, d});
        else if (!(*old == d))
            changes.push_back({DocumentChange::Type::Modified, d});
    }
    // Removed documents are reported with their last content, taken from the older list and in its
    // order.
    for (const auto &d : before)
        if (!find(after, d.path))
            changes.push_back({DocumentChange::Type::Removed, d});
    return changes;
}

// For each pair of lists, encodes the changes, applies them to the older list and expects the
// newer one exactly, order included. The same is then done with the text cut into pieces, for the
// changes and for the whole result.
TEST(WireFrame, IncrementalResultsRebuildTheWindow)
{
    // The version goes into both the data and the update time, so two versions of one id compare
    // as different.
    auto doc = [](const char *id, int version) {
        return Document{DocumentPath::parse(std::string("c/") + id), Map{{"v", Value(version)}}, Timestamp{1, 0},
                        Timestamp{version, 0}};
    };
    using Docs = std::vector<Document>;
    // Many changes at once (positions found by a map rather than a search).
    Docs many, manyLater;
    // From m0 to m11, every third one (m0, m3, m6, m9) is dropped later. Of the rest, odd numbers
    // get version 2 and even ones stay at 1, so m1, m5, m7 and m11 are modified while m2, m4, m8
    // and m10 are unchanged.
    for (int i = 0; i < 12; ++i) {
        const std::string id = "m" + std::to_string(i);
        many.push_back(doc(id.c_str(), 1));
        if (i % 3 != 0)
            manyLater.push_back(doc(id.c_str(), 1 + i % 2));
    }
    // Places the new document between m4 and m5, so the later list has an addition in its middle
    // and not just at an end. The step from many to manyLater then holds one addition, four
    // modifications and four removals.
    manyLater.insert(manyLater.begin() + 3, doc("n", 1));
    std::vector<std::pair<Docs, Docs>> steps{
        {{}, {doc("a", 1)}},                                                     // first document
        {{doc("a", 1), doc("b", 1), doc("c", 1)}, {doc("a", 1), doc("c", 1)}},   // removed from the middle
        {{doc("a", 1), doc("b", 1)}, {doc("b", 2), doc("a", 1)}},                // modified and moved up
        {{doc("a", 1), doc("b", 1), doc("c", 1)}, {doc("d", 1), doc("a", 1), doc("b", 1)}}, // a limit window slides
        {{doc("a", 1), doc("b", 1)}, {doc("c", 1), doc("b", 3), doc("d", 1)}},   // everything at once
        {{doc("a", 1)}, {}},                                                     // emptied
        {{}, many},                                                              // a dozen added
        {many, manyLater},                                                       // changed, removed, added
    };
    for (const auto &[before, after] : steps) {
        QueryResult next{after, changesBetween(before, after), Timestamp{7, 0}, {}};
        const std::string text = encodeQueryDeltaText(next);
        // The encoded text is a bare result, so it is set into a minimal frame to be parsed;
        // decodeFrame also turns the tagged values back.
        const Value delta = decodeFrame(R"({"type":"x","result":)" + text + "}").field("result");
        ASSERT_TRUE(isQueryDelta(delta));
        const QueryResult rebuilt = applyQueryDelta(before, delta);
        EXPECT_EQ(rebuilt.documents, after) << text;
        EXPECT_EQ(rebuilt.readTime, next.readTime);
        ASSERT_EQ(rebuilt.changes.size(), next.changes.size()) << text;
        // The rebuilt changes must match in order as well as in type and document, including the
        // content of removed documents.
        for (std::size_t i = 0; i < next.changes.size(); ++i) {
            EXPECT_EQ(rebuilt.changes[i].type, next.changes[i].type);
            EXPECT_EQ(rebuilt.changes[i].document, next.changes[i].document);
        }
        // A whole result is not taken for changes.
        EXPECT_FALSE(isQueryDelta(encodeQueryResult(next)));
        // In pieces (a change or a document each at the smallest), joined before they are
        // read: the same changes, and the same whole result.
        const auto joinedOf = [](const std::vector<std::string> &pieces) {
            // Starts from an empty Value and folds the pieces in one after the other, each parsed
            // on its own.
            Value joined;
            for (const auto &piece : pieces)
                joinResultPiece(joined, decodeFrame(R"({"type":"x","result":)" + piece + "}").field("result"));
            return joined;
        };
        // One byte is smaller than any item, so each piece gets a single one; 150 is a size in
        // between; 1 << 20 (1048576) is far more than these lists need.
        for (const std::size_t pieceBytes : {std::size_t(1), std::size_t(150), std::size_t(1) << 20}) {
            SCOPED_TRACE(pieceBytes);
            const auto deltaPieces = encodeQueryDeltaPieces(next.documents, next.changes, next.readTime, pieceBytes);
            if (pieceBytes == 1) {
                EXPECT_EQ(deltaPieces.size(), std::max<std::size_t>(1, next.changes.size()));
            }
            EXPECT_EQ(applyQueryDelta(before, joinedOf(deltaPieces)).documents, after);
            const auto wholePieces = encodeQueryResultPieces(after, next.readTime, true, pieceBytes);
            if (pieceBytes == 1) {
                // The step that ends with no documents still needs one piece, or there would be
                // nothing to carry the read time; hence the minimum of 1.
                EXPECT_EQ(wholePieces.size(), std::max<std::size_t>(1, after.size()));
            }
            // Unlike a delta, a whole result needs no earlier list: each document comes back as
            // Added, in result order.
            const QueryResult whole = decodeQueryResult(joinedOf(wholePieces));
            EXPECT_EQ(whole.documents, after);
            ASSERT_EQ(whole.changes.size(), after.size());
            for (std::size_t i = 0; i < after.size(); ++i) {
                EXPECT_EQ(whole.changes[i].type, DocumentChange::Type::Added);
                EXPECT_EQ(whole.changes[i].document, after[i]);
            }
        }
    }
    // Changes that do not fit the result before them are refused.
    const Docs before{doc("a", 1)};
    // The older list holds only c/a. The first two deltas remove and modify c/zz, which is not in
    // it, and the third adds at index 5, where a list of one document has no such position.
    for (const std::string bad : {R"({"incremental":true,"changes":[{"type":"removed","path":"c/zz"}],"readTime":{"$timestamp":{"seconds":1,"nanos":0}}})",
                                  R"({"incremental":true,"changes":[{"type":"modified","index":0,"document":{"path":"c/zz","data":{},"createTime":{"$timestamp":{"seconds":1,"nanos":0}},"updateTime":{"$timestamp":{"seconds":1,"nanos":0}}}}],"readTime":{"$timestamp":{"seconds":1,"nanos":0}}})",
                                  R"({"incremental":true,"changes":[{"type":"added","index":5,"document":{"path":"c/b","data":{},"createTime":{"$timestamp":{"seconds":1,"nanos":0}},"updateTime":{"$timestamp":{"seconds":1,"nanos":0}}}}],"readTime":{"$timestamp":{"seconds":1,"nanos":0}}})"}) {
        // Parsed outside EXPECT_THROW, so the refusal has to come from applyQueryDelta and not
        // from the parser.
        const Value delta = decodeFrame(R"({"type":"x","result":)" + bad + "}").field("result");
        EXPECT_THROW(applyQueryDelta(before, delta), BackendError) << bad;
    }
}

TEST(WireFrame, DepthIsCappedWhileParsing)
{
    // Nested past the cap and broken further on: the parse stops at the bracket that goes
    // too deep, before it reaches the rest.
    const std::string deep = R"({"id":1,"type":"get","x":)" + std::string(100000, '[') + "oops";
    try {
        decodeFrame(deep);
        ADD_FAILURE() << "accepted";
    } catch (const BackendError &error) {
        EXPECT_EQ(error.code(), ErrorCode::InvalidArgument);
        // Both faults in the text would give InvalidArgument; the word "deeper" in the message
        // shows that the depth stopped the parse, not the "oops" at the end.
        EXPECT_NE(std::string(error.what()).find("deeper"), std::string::npos) << error.what();
    }
    // Documents may nest 100 levels; their frames pass.
    Value nested(1);
    // Wraps the number in 100 arrays. The frame adds four levels around them (the frame object,
    // the writes array, the write and its data), so 104 must still pass.
    for (int i = 0; i < 100; ++i)
        nested = Value(Array{nested});
    const Frame frame{3, "commit", Map{{"writes", Value(Array{Value(Map{{"data", Value(Map{{"v", nested}})}})})}}};
    EXPECT_EQ(decodeFrame(encodeFrame(frame)).body, frame.body);
}

TEST(WireFrame, TextEncodersMatchTheValueForms)
{
    // The key starting with "$", the line break and the quote all need escaping, so a direct
    // writer that skips one of them gives different text.
    Document a{DocumentPath::parse("c/a"), Map{{"v", Value(1.5)}, {"$k", Value("x\n\"y")}}, Timestamp{1, 0}, Timestamp{2, 3}};
    const QueryResult query{{a}, {{DocumentChange::Type::Added, a}}, Timestamp{9, 9}, {}};
    // Compared as text, so key order, number format and spacing must agree too, not just the
    // decoded values.
    EXPECT_EQ(encodeQueryResultText(query), toJsonText(encodeQueryResult(query)));
    const DocumentResult one{a.path, a, Timestamp{4, 0}};
    EXPECT_EQ(encodeDocumentResultText(one), toJsonText(encodeDocumentResult(one)));
    const DocumentResult none{a.path, std::nullopt, Timestamp{4, 0}};
    EXPECT_EQ(encodeDocumentResultText(none), toJsonText(encodeDocumentResult(none)));
    // A listen result is the shared text between the lead and head before it and a tail.
    for (const std::int64_t listen : {std::int64_t(0), std::int64_t(42), std::int64_t(99999), std::int64_t(1) << 52}) {
        // The four parts are joined with nothing added, so together they must form one valid
        // frame. The ids run from a single digit to 1 << 52, which is 4503599627370496.
        const Frame frame = decodeFrame(std::string(kListenResultLead) + listenResultHead(listen)
                                        + encodeQueryResultText(query) + std::string(kListenResultTail));
        EXPECT_EQ(frame.type, "listenResult");
        EXPECT_EQ(frame.integerField("listen"), listen);
        EXPECT_EQ(decodeQueryResult(frame.field("result")).documents, query.documents);
    }
    // A commit's reply, written directly, is the reply frame of a map holding its time.
    const std::int64_t max = std::numeric_limits<std::int64_t>::max(), min = std::numeric_limits<std::int64_t>::min();
    // Pairs the edges of both fields: the id from 0 to the largest 64-bit integer, seconds at both
    // ends of that range and below zero, and nanos from 0 to 999999999.
    const std::pair<std::int64_t, Timestamp> replies[] = {
        {0, Timestamp{1700000000, 123456789}}, {1, Timestamp{0, 0}},        {42, Timestamp{-1, 999999999}},
        {99999, Timestamp{max, 1}},            {max, Timestamp{min, 0}},    {std::int64_t(1) << 52, Timestamp{5, 6}},
    };
    for (const auto &[id, time] : replies) {
        EXPECT_EQ(commitReplyText(id, time), encodeFrame(replyFrame(id, Value(Map{{"commitTime", Value(time)}}))))
            << id;
        // Decoding the text as well shows that the extreme ids and times survive parsing, which
        // equal text alone would not prove.
        const Frame frame = decodeFrame(commitReplyText(id, time));
        EXPECT_EQ(frame.id, id);
        EXPECT_EQ(frame.field("result"), Value(Map{{"commitTime", Value(time)}}));
    }
}

} // namespace
} // namespace veltrana::backend::wire
