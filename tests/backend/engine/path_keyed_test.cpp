#include "backend/engine/path_keyed.h"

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

} // namespace
} // namespace veltrana::backend
