// The commit grouper keeps the room of its queues from one group to the next: a group never
// carries a commit or a result of the group before it, and a commit added while a group is
// being answered waits for the next flush, whole.

#include "tests/backend/engine/engine_test_values.h"

#include "backend/engine/sqlite_store.h"
#include "backend/server/commit_grouper.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace veltrana::backend::test {
namespace {

using test_values::doc;

struct GroupedCommit
{
    int answers = 0;
    std::optional<Timestamp> commitTime;
    bool failed = false;
};

TEST(CommitGrouperTest, EachGroupCommitsAndAnswersOnlyItsOwnCommits)
{
    // How many commits each group holds, one after the other: a single commit goes the plain
    // way, a group the grouped one, and each reuses the room the one before left.
    const std::vector<int> groups = {1, 3, 1, 2, 1};
    SqliteDocumentStore store(SqliteDocumentStore::Options::inMemory({}));
    CommitGrouper grouper(store);
    const auto system = CallerContext::system();
    std::vector<GroupedCommit> commits;
    commits.reserve(16);
    std::vector<std::string> paths;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        SCOPED_TRACE("group " + std::to_string(g));
        for (int c = 0; c < groups[g]; ++c) {
            const std::size_t index = commits.size();
            commits.emplace_back();
            paths.push_back("things/t" + std::to_string(index));
            grouper.add(system, {Write::set(doc(paths.back()), Map{{"n", std::int64_t(index)}})},
                        [&commits, index](const Timestamp &time, std::exception_ptr error) {
                            ++commits[index].answers;
                            commits[index].commitTime = time;
                            commits[index].failed = error != nullptr;
                        });
        }
        grouper.flush();
        EXPECT_TRUE(grouper.empty());
        for (std::size_t i = 0; i < commits.size(); ++i) {
            SCOPED_TRACE(paths[i]);
            EXPECT_EQ(commits[i].answers, 1);
            EXPECT_FALSE(commits[i].failed);
            const auto stored = store.get(system, doc(paths[i])).document;
            ASSERT_TRUE(stored);
            // Each commit is answered with its own time, the one its document carries.
            ASSERT_TRUE(commits[i].commitTime);
            EXPECT_EQ(*commits[i].commitTime, stored->updateTime);
        }
    }
}

TEST(CommitGrouperTest, ACommitAddedWhileAGroupIsAnsweredWaitsForTheNextFlush)
{
    SqliteDocumentStore store(SqliteDocumentStore::Options::inMemory({}));
    CommitGrouper grouper(store);
    const auto system = CallerContext::system();
    GroupedCommit first, second;
    grouper.add(system, {Write::set(doc("things/first"), Map{{"n", std::int64_t(1)}})},
                [&](const Timestamp &time, std::exception_ptr error) {
                    ++first.answers;
                    first.commitTime = time;
                    first.failed = error != nullptr;
                    grouper.add(system, {Write::set(doc("things/second"), Map{{"n", std::int64_t(2)}})},
                                [&](const Timestamp &time, std::exception_ptr error) {
                                    ++second.answers;
                                    second.commitTime = time;
                                    second.failed = error != nullptr;
                                });
                });
    grouper.flush();
    EXPECT_EQ(first.answers, 1);
    EXPECT_EQ(second.answers, 0);
    EXPECT_FALSE(store.get(system, doc("things/second")).document);
    ASSERT_FALSE(grouper.empty()); // the commit added while answering is still queued

    grouper.flush();
    EXPECT_TRUE(grouper.empty());
    EXPECT_EQ(first.answers, 1);
    EXPECT_EQ(second.answers, 1);
    EXPECT_FALSE(second.failed);
    const auto stored = store.get(system, doc("things/second")).document;
    ASSERT_TRUE(stored);
    ASSERT_TRUE(second.commitTime && first.commitTime);
    EXPECT_EQ(*second.commitTime, stored->updateTime);
    EXPECT_GT(*second.commitTime, *first.commitTime);
    // The first commit was written once: its document still carries its own commit time.
    EXPECT_EQ(store.get(system, doc("things/first")).document->updateTime, *first.commitTime);
}

} // namespace
} // namespace veltrana::backend::test
