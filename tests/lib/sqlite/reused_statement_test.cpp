/*
 * Checks that reusing a statement through Connection::reuse never shows in what the caller reads
 * or writes. Each test starts from three rows, k1 to k3 with values 1 to 3, in an in-memory
 * database of its own. The scopes of the handles matter: a statement still held must keep its
 * place when its text is asked for again, while one let go must come back reset and unbound.
 */
#include "lib/sqlite/connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrana::sqlite {
namespace {

class ReusedStatementTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        db.execute("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER)");
        for (int i = 1; i <= 3; ++i)
            db.prepare("INSERT INTO t (k, v) VALUES (?1, ?2)").bind(1, "k" + std::to_string(i)).bind(2, std::int64_t(i)).run();
    }

    // Uses the same text as the outer statement of the interleaving test, so a call made while
    // that one is held puts two uses of one text in play.
    std::vector<std::int64_t> allValues()
    {
        std::vector<std::int64_t> values;
        auto read = db.reuse("SELECT v FROM t ORDER BY v");
        while (read->step())
            values.push_back(read->integer(0));
        return values;
    }

    Connection db{":memory:"};
};

TEST_F(ReusedStatementTest, InterleavedReadsOfTheSameAndOtherStatementsEachSeeTheirOwnRows)
{
    auto outer = db.reuse("SELECT v FROM t ORDER BY v");
    ASSERT_TRUE(outer->step());
    EXPECT_EQ(outer->integer(0), 1);
    // The same text while the first is mid-read: a statement of its own, from the start.
    EXPECT_EQ(allValues(), (std::vector<std::int64_t>{1, 2, 3}));
    {
        auto other = db.reuse("SELECT v FROM t WHERE k = ?1");
        other->bind(1, "k3");
        ASSERT_TRUE(other->step());
        EXPECT_EQ(other->integer(0), 3);
    }
    ASSERT_TRUE(outer->step());
    EXPECT_EQ(outer->integer(0), 2);
}

// A statement's text is what picks it, wherever it lies: one buffer holding texts in turn,
// and the same text in other buffers.
TEST_F(ReusedStatementTest, TheTextPicksTheStatementNotWhereItLies)
{
    std::string text;
    // The texts are 30 characters long, so this room keeps assign from reallocating: the address
    // stays while the content changes.
    text.reserve(64);
    const char *const place = text.data();
    // The second round meets texts already used in the first, where a match by address alone could
    // return another key's row.
    for (int round = 0; round < 2; ++round) {
        for (int v = 1; v <= 3; ++v) {
            const std::string next = "SELECT v FROM t WHERE k = 'k" + std::to_string(v) + "'";
            text.assign(next.data(), next.size());
            ASSERT_EQ(text.data(), place) << "the texts share one buffer";
            auto read = db.reuse(text);
            ASSERT_TRUE(read->step()) << text;
            EXPECT_EQ(read->integer(0), v) << text;
        }
        const std::string copy = "SELECT v FROM t WHERE k = 'k2'";
        auto read = db.reuse(copy);
        ASSERT_TRUE(read->step());
        EXPECT_EQ(read->integer(0), 2);
    }
}

TEST_F(ReusedStatementTest, EachUseStartsAfreshWithNoParametersBound)
{
    {
        auto read = db.reuse("SELECT v FROM t WHERE k = ?1");
        read->bind(1, "k2");
        ASSERT_TRUE(read->step()); // left mid-read
    }
    {
        auto read = db.reuse("SELECT v FROM t WHERE k = ?1");
        EXPECT_FALSE(read->step()); // the old binding is gone: k = NULL matches nothing
    }
    auto read = db.reuse("SELECT v FROM t WHERE k = ?1");
    read->bind(1, "k1");
    ASSERT_TRUE(read->step());
    EXPECT_EQ(read->integer(0), 1);
}

TEST_F(ReusedStatementTest, AReusedWriteSeesEarlierWritesAndFailsCleanly)
{
    for (const char *key : {"k4", "k5"})
        db.reuse("INSERT INTO t (k, v) VALUES (?1, 9)")->bind(1, key).run();
    EXPECT_EQ(allValues(), (std::vector<std::int64_t>{1, 2, 3, 9, 9}));
    // k is the primary key, so a second k4 breaks uniqueness and run throws; the same text must
    // still insert k6 afterwards, giving 3 + 2 + 1 = 6 rows.
    EXPECT_THROW(db.reuse("INSERT INTO t (k, v) VALUES (?1, 9)")->bind(1, "k4").run(), SqliteError);
    db.reuse("INSERT INTO t (k, v) VALUES (?1, 9)")->bind(1, "k6").run();
    EXPECT_EQ(allValues().size(), 6u);
}

} // namespace
} // namespace veltrana::sqlite
