#include "lib/sqlite/wal_checkpointer.h"

#include "tests/support/test_support.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The checkpointer works on a raw SQLite handle (it installs SQLite's WAL hook): these tests
// drive SQLite itself, as its owner does.
#include <sqlite3.h>

#include <filesystem>
#include <string>

#if defined(__linux__)
#include <sys/resource.h>

#include <cerrno>
#endif

namespace veltrana::sqlite {
namespace {

// The log is copied back by the checkpointer's own thread: the writer's commits go on, the
// log stays small, and everything written is in the file once the writer has closed.
TEST(WalCheckpointerTest, CheckpointsRunBesideTheWriterAndLoseNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("wal.db").toStdString();
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    const auto exec = [&](const std::string &sql) { ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; };
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    exec("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)");
    constexpr int kRows = 1500;
    {
        WalCheckpointer checkpointer(db, file, 8);
        ASSERT_TRUE(checkpointer.running());
        for (int i = 0; i < kRows; ++i)
            exec("INSERT INTO t(body) VALUES('" + std::string(200, char('a' + i % 26)) + "')");
        EXPECT_TRUE(test::waitUntil([&] { return checkpointer.backgroundCheckpoints() > 0; }, 10'000));
        // Unchecked, the log would hold every commit: over six megabytes here.
        EXPECT_LT(QFileInfo(QString::fromStdString(file + "-wal")).size(), 1'000'000);
    }
    // The writer's automatic checkpoint is back once the thread is gone.
    exec("INSERT INTO t(body) VALUES('last')");
    sqlite3_close(db);

    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), kRows + 1);
    sqlite3_finalize(count);
    sqlite3_close(db);
}

// A writer's file with one table, opened in WAL mode on the default VFS.
class WalWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath("wal.db").toStdString();
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)");
    }
    void TearDown() override { sqlite3_close(db); }

    void exec(const std::string &sql)
    {
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql.substr(0, 60);
    }
    void insertRows(int rows)
    {
        for (int i = 0; i < rows; ++i)
            exec("INSERT INTO t(body) VALUES('" + std::string(200, char('a' + i % 26)) + "')");
    }
    std::int64_t logBytes() const { return QFileInfo(QString::fromStdString(file + "-wal")).size(); }
    int pageSize()
    {
        sqlite3_stmt *size = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &size, nullptr), SQLITE_OK);
        const int bytes = sqlite3_step(size) == SQLITE_ROW ? sqlite3_column_int(size, 0) : 0;
        sqlite3_finalize(size);
        return bytes;
    }
    int rowCount()
    {
        sqlite3_stmt *count = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr), SQLITE_OK);
        const int rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : -1;
        sqlite3_finalize(count);
        return rows;
    }

    QTemporaryDir dir;
    std::string file;
    sqlite3 *db = nullptr;
};

// With the thread never woken (its threshold is the hard limit itself, where the writer acts
// first), no copy of the log ever runs on it: the writer alone keeps the log within the hard
// limit and a commit, and loses nothing.
TEST_F(WalWriterTest, TheWriterBoundsTheLogWhenTheThreadCopiesNothing)
{
    constexpr int kHardLimit = 32;
    constexpr int kRows = 1500;
    {
        WalCheckpointer checkpointer(db, file, kHardLimit, kHardLimit, WalCheckpointer::Priority::Background);
        ASSERT_TRUE(checkpointer.running());
        insertRows(kRows);
        EXPECT_EQ(checkpointer.backgroundCheckpoints(), 0);
        // A row's commit writes a leaf, and now and then the pages of a split: a few frames
        // past the limit at most. Unbounded, the log would hold every commit (six megabytes).
        constexpr int kFrameHeaderBytes = 24, kLogHeaderBytes = 32, kSlackFrames = 8;
        EXPECT_LE(logBytes(), kLogHeaderBytes + (kHardLimit + kSlackFrames) * (kFrameHeaderBytes + pageSize()));
        EXPECT_EQ(rowCount(), kRows);
    }
}

#if defined(__linux__)
// How many threads of this process run at the given nice value.
int threadsAtNice(int nice)
{
    int count = 0;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        const auto id = static_cast<id_t>(std::stoul(task.path().filename().string()));
        errno = 0;
        const int value = getpriority(PRIO_PROCESS, id);
        if (errno == 0 && value == nice)
            ++count;
    }
    return count;
}

// At the background priority the copying thread takes a small share of a core that other work
// wants, so that a commit does not wait behind a copy; the writer's own thread keeps its
// priority, and so does the copying thread at the default one. Either copies the log back
// while the writer pauses.
TEST_F(WalWriterTest, OnlyABackgroundCopyingThreadGivesWayOnItsCore)
{
    constexpr int kNice = WalCheckpointer::kBackgroundNice;
    const int writerNice = getpriority(PRIO_PROCESS, 0);
    ASSERT_NE(writerNice, kNice);
    for (const auto priority : {WalCheckpointer::Priority::Default, WalCheckpointer::Priority::Background}) {
        const bool background = priority == WalCheckpointer::Priority::Background;
        SCOPED_TRACE(background ? "background" : "default");
        const int lowBefore = threadsAtNice(kNice);
        WalCheckpointer checkpointer(db, file, 8, 0, priority);
        ASSERT_TRUE(checkpointer.running());
        // The thread sets its priority before its first checkpoint.
        insertRows(200);
        EXPECT_TRUE(test::waitUntil([&] { return checkpointer.backgroundCheckpoints() > 0; }, 10'000));
        EXPECT_EQ(threadsAtNice(kNice), lowBefore + (background ? 1 : 0));
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), writerNice);
    }
}
#endif

} // namespace
} // namespace veltrana::sqlite
