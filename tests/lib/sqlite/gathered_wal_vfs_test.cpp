#include "lib/sqlite/gathered_wal_vfs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The VFS sits below lib/sqlite's connections: these tests drive SQLite itself, on this VFS and
// on the default one, to compare what each leaves in the files.
#include <sqlite3.h>

#include <fstream>
#include <string>

namespace veltrana::sqlite {
namespace {

class GatheredWalVfsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_NE(gatheredWalVfs(), nullptr);
        file = dir.filePath("log.db").toStdString();
        ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, gatheredWalVfs()),
                  SQLITE_OK);
        exec(db, "PRAGMA journal_mode=WAL");
        exec(db, "PRAGMA synchronous=NORMAL");
        exec(db, "PRAGMA wal_autocheckpoint=0"); // every frame stays in the log
        exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT)");
        exec(db, "CREATE INDEX t_body ON t(body)");
    }
    void TearDown() override { sqlite3_close(db); }

    static void exec(sqlite3 *on, const std::string &sql)
    {
        char *error = nullptr;
        ASSERT_EQ(sqlite3_exec(on, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql.substr(0, 60) << ": " << (error ? error : "");
    }
    static std::string text(sqlite3 *on, const std::string &sql)
    {
        sqlite3_stmt *statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(on, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
        std::string out;
        if (statement && sqlite3_step(statement) == SQLITE_ROW)
            out = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        return out;
    }
    static std::string state(sqlite3 *on) { return text(on, "SELECT count(*) || '/' || total(length(body)) FROM t"); }

    // What a crash right now would leave: the database file and the log as they are on disk
    // (without the shared index, so the copy rebuilds it from the log alone).
    std::string stateAfterCrash()
    {
        const QString copy = dir.filePath("copy-" + QString::number(++copies));
        if (!QDir().mkpath(copy))
            return "no copy";
        for (const char *suffix : {"", "-wal"})
            if (!QFile::copy(QString::fromStdString(file + suffix), copy + "/log.db" + suffix))
                return "no copy";
        sqlite3 *reader = nullptr;
        if (sqlite3_open_v2((copy + "/log.db").toStdString().c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            return "cannot open";
        const std::string check = text(reader, "PRAGMA integrity_check");
        const std::string out = check == "ok" ? state(reader) : check;
        sqlite3_close(reader);
        return out;
    }

    static std::string rows(int from, int count, int size)
    {
        std::string sql = "INSERT INTO t(id, body) VALUES";
        for (int i = 0; i < count; ++i)
            sql += (i ? ",(" : "(") + std::to_string(from + i) + ",'" + std::string(std::size_t(size), char('a' + (from + i) % 26))
                + "')";
        return sql;
    }

    QTemporaryDir dir;
    std::string file;
    sqlite3 *db = nullptr;
    int copies = 0;
};

// Every commit is whole in the log file when it returns: another connection sees it, and
// so does a database rebuilt from the files alone. Transactions of one page, of many, with
// pages rewritten in place, and one larger than the page cache (frames written before the
// commit) are all there; a rolled-back one leaves nothing behind.
TEST_F(GatheredWalVfsTest, EveryCommitIsInTheLogWhenItReturns)
{
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    int next = 1;
    const auto commit = [&](const std::string &sql, const char *what) {
        exec(db, sql);
        const std::string expected = state(db);
        EXPECT_EQ(state(other), expected) << what;
        EXPECT_EQ(stateAfterCrash(), expected) << what;
    };
    for (int i = 0; i < 5; ++i, ++next)
        commit(rows(next, 1, 40), "one small row");
    commit(rows(next, 200, 300), "many pages");
    next += 200;
    commit("UPDATE t SET body = body || 'x' WHERE id % 7 = 0", "pages rewritten");
    commit("BEGIN; " + rows(next, 50, 500) + "; UPDATE t SET body = 'y' || body WHERE id < 20; COMMIT",
           "pages changed twice in one transaction");
    next += 50;

    exec(db, "PRAGMA cache_size=8");
    commit("BEGIN; " + rows(next, 1500, 700) + "; UPDATE t SET body = 'z' WHERE id % 3 = 0; COMMIT",
           "larger than the cache");
    next += 1500;
    const std::string before = state(db);
    exec(db, "BEGIN; " + rows(next, 1500, 700) + "; DELETE FROM t WHERE id < 100");
    exec(db, "ROLLBACK");
    EXPECT_EQ(state(db), before);
    commit(rows(next + 5000, 3, 60), "after a rollback");
    sqlite3_close(other);
}

// The write system calls this process has made so far (-1 where the system does not say).
long long processWriteCalls()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value)
        if (key == "syscw:")
            return value;
    return -1LL;
}

// A small commit reaches the log in one write rather than two per frame.
TEST_F(GatheredWalVfsTest, ASmallCommitIsOneWrite)
{
    if (processWriteCalls() < 0)
        GTEST_SKIP() << "no /proc/self/io here";
    exec(db, rows(1, 300, 200)); // a few pages to spread the next rows over
    for (int i = 0; i < 3; ++i) {
        const long long before = processWriteCalls();
        exec(db, "BEGIN; " + rows(1000 + i * 10, 1, 50) + "; " + rows(5000 + i * 10, 1, 900) + "; COMMIT");
        // Several frames (table and index pages), one write.
        EXPECT_EQ(processWriteCalls() - before, 1) << "commit " << i;
    }
}

// A commit of more than 64 KiB of frames (a message with its index entries and a leaf split
// or two) is still one write, up to the most the default VFS takes in one call.
TEST_F(GatheredWalVfsTest, ACommitOfUpTo31FramesIsOneWrite)
{
    if (processWriteCalls() < 0)
        GTEST_SKIP() << "no /proc/self/io here";
    int logFrames = 0;
    sqlite3_wal_hook(
        db,
        [](void *frames, sqlite3 *, const char *, int pages) {
            *static_cast<int *>(frames) = pages;
            return SQLITE_OK;
        },
        &logFrames);
    exec(db, rows(1, 300, 200));
    const int framesBefore = logFrames;
    const long long before = processWriteCalls();
    exec(db, rows(1000, 14, 900)); // some 20 table and index pages
    const int frames = logFrames - framesBefore;
    ASSERT_GT(frames * (4096 + 24), 64 * 1024) << frames << " frames";
    ASSERT_LT(frames * (4096 + 24), 128 * 1024 - 1) << frames << " frames";
    EXPECT_EQ(processWriteCalls() - before, 1) << frames << " frames";
    EXPECT_EQ(stateAfterCrash(), state(db));
}

} // namespace
} // namespace veltrana::sqlite
