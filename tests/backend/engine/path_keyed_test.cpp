#include "backend/engine/messaging_documents.h"
#include "backend/engine/path_keyed.h"
#include "backend/engine/workspace_documents.h"
#include "tests/support/failure.h"

#include <gtest/gtest.h>

#include <string>

namespace veltrana::backend {
namespace {

// Every path finds its own value, whether the paths are few (compared one by one) or many
// (an index), and whether the path asked with is the one added or another copy of its text.
TEST(PathKeyedTest, EachPathFindsItsOwnValueAtAnyCount)
{
    for (const int count : {1, 7, 8, 9, 40}) {
        PathKeyed<int> kept;
        for (int i = 0; i < count; ++i)
            kept.add(DocumentPath::parse("workspaces/w/conversations/c/messages/m" + std::to_string(i)), i);
        for (int i = 0; i < count; ++i) {
            const auto *value =
                kept.find(DocumentPath::parse("workspaces/w/conversations/c/messages/m" + std::to_string(i)));
            ASSERT_NE(value, nullptr) << count << " paths, m" << i;
            EXPECT_EQ(*value, i) << count << " paths";
        }
        EXPECT_EQ(kept.find(DocumentPath::parse("workspaces/w/conversations/c/messages/other")), nullptr) << count;
        EXPECT_EQ(kept.find(DocumentPath::parse("workspaces/w/conversations/c")), nullptr) << count;
    }
}

// The conversation and workspace paths handed out from what a thread keeps are those the ids
// name, over more conversations than are kept at once; ids that name no path are refused
// every time.
TEST(KeptPathsTest, KeptConversationPathsAreThoseTheirIdsName)
{
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 2500; i += (i < 20 ? 1 : 7)) {
            const std::string ws = "w" + std::to_string(i % 50);
            const std::string c = "c" + std::to_string(i);
            ASSERT_EQ(messaging::conversationPath(ws, c).toString(), "workspaces/" + ws + "/conversations/" + c);
            ASSERT_EQ(workspaceDocumentPath(ws).toString(), "workspaces/" + ws);
            ASSERT_EQ(messaging::conversationPath(ws, "c0").toString(), "workspaces/" + ws + "/conversations/c0");
        }
    }
    ASSERT_EQ(messaging::conversationPath("w1", "c2").toString(), "workspaces/w1/conversations/c2");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(veltrana::test::codeOf([] { messaging::conversationPath("w1/conversations", "c2"); }), "invalid-argument");
        EXPECT_EQ(veltrana::test::codeOf([] { messaging::conversationPath("w1", ""); }), "invalid-argument");
        EXPECT_EQ(veltrana::test::codeOf([] { workspaceDocumentPath("w1/x"); }), "invalid-argument");
    }
}

} // namespace
} // namespace veltrana::backend
