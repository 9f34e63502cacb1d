/*
 * Checks how documents, collections and fields are addressed and how a query is matched in memory
 * against one document's path and data. Collection and document ids alternate in a path, so a
 * document has an even number of segments and a collection an odd one. Text that breaks the rules
 * is refused with BackendError.
 */
#include "backend/common/errors.h"
#include "backend/common/path.h"
#include "backend/common/query.h"

#include <gtest/gtest.h>

namespace veltrana::backend {
namespace {

TEST(PathTest, ParsesValidPaths)
{
    const auto d = DocumentPath::parse("workspaces/w1/conversations/c.1");
    EXPECT_EQ(d.id(), "c.1");
    EXPECT_EQ(d.collectionId(), "conversations");
    EXPECT_EQ(d.parent().toString(), "workspaces/w1/conversations");
    EXPECT_EQ(d.parent().parent().toString(), "workspaces/w1");
    EXPECT_EQ(d.collection("messages").document("m").toString(), "workspaces/w1/conversations/c.1/messages/m");
    const auto c = CollectionPath::parse("users");
    EXPECT_FALSE(c.hasParent());
    EXPECT_EQ(c.document("u@x.com").id(), "u@x.com");
    EXPECT_EQ(DocumentPath::fromSegments({"a", "b"}), DocumentPath::parse("a/b"));
}

TEST(PathTest, RefusesInvalidPaths)
{
    const std::vector<std::string> badDocuments{
        "", "a", "a/b/c", "/a/b", "a/b/", "a//b/c", "a/.", "a/..", "./b", std::string("a/") + std::string(1501, 'x'),
    };
    for (const auto &p : badDocuments) {
        try {
            DocumentPath::parse(p);
            // Reached only when parse did not throw; the loop then goes on to the other paths.
            ADD_FAILURE() << "accepted document path " << p;
        } catch (const BackendError &e) {
            EXPECT_EQ(e.code(), ErrorCode::InvalidArgument);
        }
    }
    for (const auto &p : {"", "a/b", "a//b", "../x"}) {
        EXPECT_THROW(CollectionPath::parse(p), BackendError) << p;
    }
    const auto c = CollectionPath::parse("users");
    for (const auto &id : {"", "a/b", "..", "."}) {
        EXPECT_THROW(c.document(id), BackendError) << id;
    }
    // The longest id accepted; one of 1501 characters is refused above.
    EXPECT_NO_THROW(c.document(std::string(1500, 'x')));
    EXPECT_THROW(Query::collectionGroup("a/b"), BackendError);
}

TEST(FieldPathTest, SegmentsAreNeverSplit)
{
    // The constructor keeps the dot inside one segment; only fromDotted splits at it.
    const FieldPath single("members.u1");
    EXPECT_EQ(single.size(), 1u);
    const auto dotted = FieldPath::fromDotted("members.u1");
    EXPECT_EQ(dotted, (FieldPath{"members", "u1"}));
    EXPECT_TRUE(FieldPath("members").isPrefixOf(dotted));
    EXPECT_FALSE(dotted.isPrefixOf(FieldPath("members")));
    // The backticks keep this apart from the three segments of a.b.c.
    EXPECT_EQ((FieldPath{"a", "b.c"}).toString(), "a.`b.c`");
    for (const auto &bad : {"", "a..b", ".a", "a."}) {
        EXPECT_THROW(FieldPath::fromDotted(bad), BackendError) << bad;
    }
    EXPECT_THROW((FieldPath{"a", ""}).validate(), BackendError);
    EXPECT_THROW(FieldPath().validate(), BackendError);
}

TEST(QueryTest, LookupAndMatching)
{
    const Map data{{"a", Map{{"b", 1}}}, {"tags", Array{"x", 2}}};
    EXPECT_EQ(*lookupField(data, FieldPath{"a", "b"}), Value(1));
    EXPECT_EQ(lookupField(data, FieldPath{"a", "c"}), nullptr);
    // A segment names a map key, so "0" does not index into an array.
    EXPECT_EQ(lookupField(data, FieldPath{"tags", "0"}), nullptr);
    const auto path = DocumentPath::parse("c/d");
    const auto q = Query::collection(CollectionPath::parse("c"));
    // Numbers match by value here: the stored integer 1 equals 1.0, though Value(1) and Value(1.0)
    // are unequal.
    EXPECT_TRUE(q.whereEqualTo(FieldPath{"a", "b"}, 1.0).matches(path, data));
    EXPECT_TRUE(q.whereArrayContains("tags", 2.0).matches(path, data));
    EXPECT_FALSE(q.whereArrayContains("a", 1).matches(path, data));
    // Ordering by a field also leaves out documents that lack it.
    EXPECT_FALSE(q.orderBy("missing").matches(path, data));
    // The document lies in c/d/e, not directly in c; the group query below finds it by its
    // collection id "e".
    EXPECT_FALSE(q.matches(DocumentPath::parse("c/d/e/f"), data));
    EXPECT_TRUE(Query::collectionGroup("e").matches(DocumentPath::parse("c/d/e/f"), data));
}

} // namespace
} // namespace veltrana::backend
