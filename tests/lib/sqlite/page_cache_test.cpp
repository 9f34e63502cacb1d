#include "lib/sqlite/page_cache.h"

#include "lib/sqlite/connection.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace veltrana::sqlite {
namespace {

// What one cache holds, step by step, against what its layer says may be cut.
TEST(PageCacheTest, ACutGoesThroughWheneverAPageMayLieAtOrBeyondIt)
{
    struct Step
    {
        enum Kind { Fetch, Renumber, Cut } kind;
        unsigned a = 0, b = 0;
    };
    constexpr unsigned kParked = 262'145; // where a balance parks a page: beyond the file
    const struct
    {
        const char *what;
        std::vector<Step> steps;
        unsigned limit;
        bool mayHold;
    } cases[] = {
        {"nothing fetched", {}, 1, false},
        {"pages below the cut", {{Step::Fetch, 1}, {Step::Fetch, 40}}, 41, false},
        {"a page at the cut", {{Step::Fetch, 1}, {Step::Fetch, 41}}, 41, true},
        {"a page beyond the cut", {{Step::Fetch, 90}}, 41, true},
        {"a balance's swap, parked page moved on",
         {{Step::Fetch, 10}, {Step::Fetch, 12}, {Step::Renumber, 10, kParked}, {Step::Renumber, 12, 10},
          {Step::Renumber, kParked, 12}},
         13,
         false},
        {"a page left parked", {{Step::Fetch, 10}, {Step::Renumber, 10, kParked}}, 13, true},
        {"renumbered to a number below the largest", {{Step::Fetch, 20}, {Step::Renumber, 20, 5}}, 21, false},
        {"the largest renumbered down still counts (a page may be evicted unheard)",
         {{Step::Fetch, 20}, {Step::Fetch, 30}, {Step::Renumber, 30, 5}}, 21, true},
        {"more parked than followed one by one",
         {{Step::Fetch, 1},
          {Step::Renumber, 1, 100},
          {Step::Renumber, 2, 101},
          {Step::Renumber, 3, 102},
          {Step::Renumber, 4, 103},
          {Step::Renumber, 5, 104},
          {Step::Renumber, 104, 6}},
         50,
         true},
        {"a cut drops what lay beyond it", {{Step::Fetch, 90}, {Step::Cut, 41}}, 41, false},
        {"a cut drops parked pages beyond it",
         {{Step::Fetch, 10}, {Step::Renumber, 10, kParked}, {Step::Cut, 11}},
         11,
         false},
        {"a cut keeps what lay below it", {{Step::Fetch, 90}, {Step::Cut, 60}}, 41, true},
        {"a page parked below a later cut survives it",
         {{Step::Fetch, 10}, {Step::Renumber, 10, 500}, {Step::Cut, 600}}, 400, true},
    };
    for (const auto &c : cases) {
        CachedPageNumbers numbers;
        for (const Step &step : c.steps) {
            if (step.kind == Step::Fetch)
                numbers.fetched(step.a);
            else if (step.kind == Step::Renumber)
                numbers.renumbered(step.a, step.b);
            else
                numbers.cutFrom(step.a);
        }
        EXPECT_EQ(numbers.mayHoldFrom(c.limit), c.mayHold) << c.what;
    }
}

class PageCacheStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db.emplace(dir.filePath("cache.db").toStdString());
        ASSERT_TRUE(installTrimmedPageCache()) << "a connection installs the layer before SQLite starts";
        db->execute("PRAGMA synchronous=NORMAL");
        db->execute("CREATE TABLE t(id INTEGER PRIMARY KEY, body BLOB)");
        db->execute("CREATE INDEX t_body ON t(body)");
    }

    // `count` rows with random bodies (their index entries land all over the index, so pages
    // split and are reordered), in one transaction.
    void insert(int count)
    {
        auto statement = db->prepare("INSERT INTO t(body) VALUES(?1)");
        for (int i = 0; i < count; ++i) {
            std::string body(200, '\0');
            for (char &ch : body)
                ch = char(random());
            statement.reset();
            statement.bindBlob(1, body);
            statement.step();
        }
    }
    std::string text(std::string_view sql)
    {
        auto statement = db->prepare(sql);
        return statement.step() ? statement.text(0) : std::string("(no row)");
    }

    QTemporaryDir dir;
    std::optional<Connection> db;
    std::mt19937 random{7};
};

// Commits whose balances park a page beyond the file: no cut reaches SQLite's cache, and what
// was written is all there.
TEST_F(PageCacheStoreTest, CommitsThatReorderSplitPagesCutNothing)
{
    insert(200);
    const PageCacheCuts before = pageCacheCuts();
    for (int commit = 0; commit < 60; ++commit) {
        db->execute("BEGIN IMMEDIATE");
        insert(20);
        db->execute("COMMIT");
    }
    const PageCacheCuts after = pageCacheCuts();
    EXPECT_EQ(after.passedOn, before.passedOn);
    EXPECT_GE(after.skipped - before.skipped, 60u);
    EXPECT_EQ(text("SELECT count(*) FROM t"), "1400");
    EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
}

// Growth rolled back, whole or to a savepoint: the pages beyond the file are cut (the cut goes
// through), and the file grows again from where it stood with the right contents.
TEST_F(PageCacheStoreTest, GrowthRolledBackIsCutAndTheFileGrowsAgainRight)
{
    insert(100);
    const struct
    {
        const char *what;
        const char *begin, *undo, *end;
    } cases[] = {
        {"a transaction rolled back", "BEGIN IMMEDIATE", "ROLLBACK", nullptr},
        {"a savepoint rolled back, the transaction committed", "BEGIN IMMEDIATE; SAVEPOINT grown",
         "ROLLBACK TO grown; RELEASE grown", "COMMIT"},
    };
    int expected = 100;
    for (const auto &c : cases) {
        const PageCacheCuts before = pageCacheCuts();
        db->execute(c.begin);
        insert(400); // some 100 pages more
        db->execute(c.undo);
        if (c.end)
            db->execute(c.end);
        EXPECT_GT(pageCacheCuts().passedOn, before.passedOn) << c.what;

        db->execute("BEGIN IMMEDIATE");
        insert(300);
        db->execute("COMMIT");
        expected += 300;
        EXPECT_EQ(text("SELECT count(*) FROM t"), std::to_string(expected)) << c.what;
        EXPECT_EQ(text("PRAGMA integrity_check"), "ok") << c.what;
        // A second connection reads the file as written, not this one's cache.
        Connection other(dir.filePath("cache.db").toStdString());
        auto statement = other.prepare("SELECT count(*), sum(length(body)) FROM t");
        ASSERT_TRUE(statement.step());
        EXPECT_EQ(statement.integer(0), expected) << c.what;
        EXPECT_EQ(statement.integer(1), std::int64_t(expected) * 200) << c.what;
    }
}

} // namespace
} // namespace veltrana::sqlite
