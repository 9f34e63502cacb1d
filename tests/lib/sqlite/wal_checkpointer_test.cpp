#include "lib/sqlite/wal_checkpointer.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The checkpointer works on a raw SQLite handle (it installs SQLite's WAL hook): these tests
// drive SQLite itself, as its owner does.
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>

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
        for (int wait = 0; wait < 1000 && checkpointer.backgroundCheckpoints() == 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GT(checkpointer.backgroundCheckpoints(), 0);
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

} // namespace
} // namespace veltrana::sqlite
