#include "lib/sqlite/connection.h"
#include "lib/sqlite/process_settings.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <variant>

namespace veltrana::sqlite {
namespace {

// Reads only the first column of the first row. The "(no row)" text keeps a query without rows
// distinct from one that returns empty text.
std::string firstText(Connection &db, std::string_view sql)
{
    Statement read = db.prepare(sql);
    return read.step() ? read.text(0) : std::string("(no row)");
}

// SQLite keeps no memory statistics here: with them every allocation of every connection
// goes through one process-wide mutex.
TEST(ConnectionTest, ConnectionsRunWithoutSqlitesMemoryStatistics)
{
    Connection db(":memory:");
    db.execute("CREATE TABLE t(k TEXT PRIMARY KEY, v BLOB) WITHOUT ROWID");
    auto insert = db.prepare("INSERT INTO t(k, v) VALUES(?1, ?2)");
    for (int i = 0; i < 50; ++i) {
        insert.bind(1, "key " + std::to_string(i)).bindBlob(2, std::string(300, char(i))).run();
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // reset has to come before the next turn of the loop.
        insert.reset();
    }
    EXPECT_TRUE(applyProcessSettings()) << "the first connection applied them before SQLite started";
    // With statistics off the counters stay at zero although the connection is open and holds 50
    // blobs of 300 bytes. The setting belongs to the process and counts only if made before SQLite
    // starts, so a connection cannot change it later for itself.
    EXPECT_EQ(sqlite3_memory_used(), 0);
    EXPECT_EQ(sqlite3_memory_highwater(0), 0);
}

TEST(ConnectionTest, OpenOptionsChooseTheFileTheJournalAndForeignKeys)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Starts from the defaults and lets the callback change what a case is about, so the other
    // options keep their default values.
    const auto options = [](auto change) {
        OpenOptions o;
        change(o);
        return o;
    };
    // The case with a named VFS needs a platform where SQLite registers "unix".
    const struct
    {
        const char *what;
        std::string file; // in dir; ":memory:" as it stands
        OpenOptions options;
        const char *journal; // null: the open fails
        const char *foreignKeys;
    } cases[] = {
        {"defaults", "defaults.db", {}, "wal", "1"},
        {"in memory", ":memory:", {}, "memory", "1"},
        {"rollback journal", "journal.db", options([](OpenOptions &o) { o.writeAheadLog = false; }), "delete", "1"},
        {"no foreign keys", "loose.db", options([](OpenOptions &o) { o.foreignKeys = false; }), "wal", "0"},
        {"a VFS by name", "named.db", options([](OpenOptions &o) { o.vfs = "unix"; }), "wal", "1"},
        {"an unknown VFS", "unknown.db", options([](OpenOptions &o) { o.vfs = "no-such-vfs"; }), nullptr, ""},
        {"not created when missing", "missing.db", options([](OpenOptions &o) { o.create = false; }), nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The in-memory name must reach SQLite unchanged; joined to the directory it would name an
        // ordinary file.
        const std::string path = c.file == ":memory:" ? c.file : dir.filePath(QString::fromStdString(c.file)).toStdString();
        if (!c.journal) {
            EXPECT_THROW(Connection(path, c.options), SqliteError);
            // A refused open must not leave a new file behind either.
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
            continue;
        }
        Connection db(path, c.options);
        // An in-memory database cannot use a write-ahead log, so it reports "memory" although the
        // default options ask for one.
        EXPECT_EQ(firstText(db, "PRAGMA journal_mode"), c.journal);
        EXPECT_EQ(firstText(db, "PRAGMA foreign_keys"), c.foreignKeys);
        db.execute("CREATE TABLE t(v)");
        db.prepare("INSERT INTO t(v) VALUES (1)").run();
        EXPECT_EQ(firstText(db, "SELECT count(*) FROM t"), "1");
    }
    // A file that exists opens without being created.
    Connection existing(dir.filePath("defaults.db").toStdString(), options([](OpenOptions &o) { o.create = false; }));
    // The single row is the one the "defaults" case wrote, so this has to follow the loop.
    EXPECT_EQ(firstText(existing, "SELECT count(*) FROM t"), "1");
}

// A new file takes the page size asked for; a file that already holds pages keeps its own
// whatever a later opener asks, and what it holds.
TEST(ConnectionTest, OnlyANewFileTakesThePageSizeAskedFor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto sized = [](int pageSize, bool writeAheadLog = true) {
        OpenOptions o;
        o.newFilePageSize = pageSize;
        o.writeAheadLog = writeAheadLog;
        return o;
    };
    const struct
    {
        const char *what;
        std::string file;
        OpenOptions first;
        OpenOptions reopened;
        // The page size expected both after the first open and after the second. In the last case
        // the file is made with 2048, and asking for 8192 later changes nothing.
        const char *made;
    } cases[] = {
        {"a new file in WAL mode", "small.db", sized(2048), sized(2048), "2048"},
        {"a new file with a rollback journal", "journal.db", sized(1024, false), sized(1024, false), "1024"},
        {"a file made with the default size", "default.db", {}, sized(2048), "4096"},
        {"a file made small, reopened asking for another size", "kept.db", sized(2048), sized(8192), "2048"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.filePath(QString::fromStdString(c.file)).toStdString();
        {
            // The inner block closes this connection before the file is opened again. The
            // statement is declared after the connection, so it is destroyed first.
            Connection db(path, c.first);
            db.execute("CREATE TABLE t(k TEXT PRIMARY KEY, v BLOB) WITHOUT ROWID");
            auto insert = db.prepare("INSERT INTO t(k, v) VALUES(?1, ?2)");
            // 40 values of 700 bytes come to 28,000 bytes, more than one page at any of the sizes
            // used, so the reopened file has real content to keep.
            for (int i = 0; i < 40; ++i) {
                insert.bind(1, "key " + std::to_string(i)).bindBlob(2, std::string(700, char(i))).run();
                insert.reset();
            }
            EXPECT_EQ(firstText(db, "PRAGMA page_size"), c.made);
        }
        Connection db(path, c.reopened);
        EXPECT_EQ(firstText(db, "PRAGMA page_size"), c.made);
        EXPECT_EQ(firstText(db, "SELECT count(*) FROM t WHERE length(v) = 700"), "40");
        EXPECT_EQ(firstText(db, "PRAGMA integrity_check"), "ok");
    }
}

// Each kind of value comes back as it was bound: text and bytes keep embedded zero bytes, and
// empty text or bytes stay empty values rather than NULL.
TEST(ConnectionTest, BoundValuesComeBackWithTheirTypeAndBytes)
{
    Connection db(":memory:");
    // A column without a declared type has no conversion of its own, so typeof() reports the type
    // that was bound.
    db.execute("CREATE TABLE t(v)");
    using Bound = std::variant<std::string_view, std::string, std::optional<std::string>, std::int64_t, std::nullopt_t>;
    // The integer is -(2^53 + 1), which a double cannot hold, so a detour through floating point
    // would show. A default string_view has a null data pointer, which SQLite itself would bind as
    // NULL, yet empty text is expected. Literals with zero bytes need an explicit length, or they
    // would end at the first one.
    const struct
    {
        const char *what;
        Bound value;
        bool asBytes;
        const char *type;
        std::string stored;
    } cases[] = {
        {"text", std::string_view("plain"), false, "text", "plain"},
        {"text with a zero byte", std::string("a\0b", 3), false, "text", std::string("a\0b", 3)},
        {"empty text", std::string(), false, "text", ""},
        {"an empty view", std::string_view(), false, "text", ""},
        {"bytes", std::string_view("\x00\xff\x01", 3), true, "blob", std::string("\x00\xff\x01", 3)},
        {"empty bytes", std::string_view(), true, "blob", ""},
        {"an integer", std::int64_t{-9'007'199'254'740'993}, false, "integer", "-9007199254740993"},
        {"null", std::nullopt, false, "null", ""},
        {"no optional text", std::optional<std::string>(), false, "null", ""},
        {"optional text", std::optional<std::string>("there"), false, "text", "there"},
    };
    // Texts and bytes bind alike whether SQLite copies them or reads them where they lie.
    for (const bool uncopied : {false, true}) {
        for (const auto &c : cases) {
            const auto *view = std::get_if<std::string_view>(&c.value);
            const auto *owned = std::get_if<std::string>(&c.value);
            // Only the two plain string forms have an uncopied variant; integers, nulls and
            // optionals are covered by the first round.
            if (uncopied && !view && !owned)
                continue;
            SCOPED_TRACE(std::string(c.what) + (uncopied ? ", uncopied" : ""));
            db.execute("DELETE FROM t");
            Statement insert = db.prepare("INSERT INTO t(v) VALUES (?1)");
            // The view points into the case table, which outlives the statement. Uncopied binding
            // depends on that, because SQLite reads the bytes only when the statement runs.
            const std::string_view text = view ? *view : owned ? std::string_view(*owned) : std::string_view();
            if (c.asBytes && uncopied)
                insert.bindBlobUncopied(1, text);
            else if (c.asBytes)
                insert.bindBlob(1, text);
            else if (uncopied)
                insert.bindUncopied(1, text);
            else
                std::visit([&](const auto &value) { insert.bind(1, value); }, c.value);
            insert.run();

            Statement read = db.prepare("SELECT typeof(v), v FROM t");
            ASSERT_TRUE(read.step());
            EXPECT_EQ(read.textView(0), c.type);
            EXPECT_EQ(read.isNull(1), std::string_view(c.type) == "null");
            if (std::string_view(c.type) == "blob") {
                EXPECT_EQ(read.bytes(1), c.stored);
            } else {
                // Integers are compared as text too, through SQLite's own conversion. For NULL,
                // text() gives an empty string, and only optionalText() and isNull() tell it from
                // real empty text.
                EXPECT_EQ(read.text(1), c.stored);
                EXPECT_EQ(read.textView(1), c.stored);
                EXPECT_EQ(read.optionalText(1), read.isNull(1) ? std::nullopt : std::optional<std::string>(c.stored));
            }
            EXPECT_FALSE(read.step());
        }
    }
}

// A failed statement inside a transaction leaves it open, unless the failure rolled it back
// (as a trigger's RAISE(ROLLBACK) does): the connection tells which.
TEST(ConnectionTest, ItTellsWhetherAFailureEndedTheTransaction)
{
    const struct
    {
        const char *raise;
        bool stillOpen;
    } cases[] = {{"ABORT", true}, {"FAIL", true}, {"ROLLBACK", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raise);
        Connection db(":memory:");
        db.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
        // The trigger refuses just the value 'refused', so the first insert passes and leaves a
        // row whose fate shows how the transaction ended.
        db.execute(std::string("CREATE TRIGGER refuse BEFORE INSERT ON t WHEN NEW.v = 'refused' BEGIN SELECT RAISE(")
                   + c.raise + ", 'refused here'); END");
        EXPECT_FALSE(db.inTransaction());
        EXPECT_EQ(db.lastInsertRowId(), 0);
        {
            Transaction transaction(db);
            EXPECT_TRUE(db.inTransaction());
            db.reuse("INSERT INTO t(v) VALUES (?1)")->bind(1, "kept").run();
            EXPECT_EQ(db.lastInsertRowId(), 1);
            try {
                db.reuse("INSERT INTO t(v) VALUES (?1)")->bind(1, "refused").run();
                ADD_FAILURE() << "the trigger did not refuse";
            } catch (const SqliteError &e) {
                EXPECT_NE(std::string(e.what()).find("refused here"), std::string::npos) << e.what();
            }
            EXPECT_EQ(db.inTransaction(), c.stillOpen);
            // The refused insert does not move the last row id, and neither does a rollback: it
            // still names the first row.
            EXPECT_EQ(db.lastInsertRowId(), 1);
            // After RAISE(ROLLBACK) there is nothing left to commit, and the Transaction object
            // must go out of scope without trouble. For ABORT and FAIL the commit keeps the first
            // row, so the count below is 1, against 0 after the rollback.
            if (c.stillOpen)
                transaction.commit();
        }
        EXPECT_FALSE(db.inTransaction());
        EXPECT_EQ(firstText(db, "SELECT count(*) FROM t"), c.stillOpen ? "1" : "0");
    }
}

// A failure says whether the row repeated a key, so that a store can answer "already exists"
// for that alone.
TEST(ConnectionTest, FailuresTellARepeatedKeyFromOtherRefusals)
{
    Connection db(":memory:");
    // Each case breaks one rule of this table and meets the others; the repeated id, for instance,
    // comes with a new email.
    db.execute("CREATE TABLE t(id TEXT PRIMARY KEY, email TEXT UNIQUE, age INTEGER NOT NULL CHECK (age >= 0))");
    db.execute("CREATE TRIGGER refuse BEFORE INSERT ON t WHEN NEW.id = 'refused' BEGIN SELECT RAISE(ABORT, 'no'); END");
    db.execute("INSERT INTO t VALUES ('a', 'a@example.com', 1)");
    const struct
    {
        const char *what;
        const char *id;
        const char *email;
        std::optional<std::int64_t> age;
        bool repeatsAKey;
    } cases[] = {
        {"the same primary key", "a", "other@example.com", 1, true},
        {"the same unique value", "b", "a@example.com", 1, true},
        {"a missing value", "c", "c@example.com", std::nullopt, false},
        {"a failed check", "d", "d@example.com", -1, false},
        {"a trigger's refusal", "refused", "e@example.com", 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto insert = db.reuse("INSERT INTO t VALUES (?1, ?2, ?3)");
        insert->bind(1, c.id).bind(2, c.email);
        // A parameter left unbound is NULL, which breaks NOT NULL. That works only if reuse()
        // hands out the statement without its earlier bindings, since the case before set ?3 to 1.
        if (c.age)
            insert->bind(3, *c.age);
        try {
            insert->run();
            ADD_FAILURE() << "inserted";
        } catch (const SqliteError &e) {
            // All five refusals share SQLite's primary constraint code, so only the extended code
            // can tell a repeated key from a missing value, a failed check or a trigger.
            EXPECT_EQ(e.violatesUniqueness(), c.repeatsAKey) << e.what();
            EXPECT_NE(e.extendedCode(), 0);
        }
    }
    // Through execute() too.
    try {
        // The email is new, so the repeated primary key is the only reason for the refusal.
        db.execute("INSERT INTO t VALUES ('a', 'x@example.com', 1)");
        ADD_FAILURE() << "inserted";
    } catch (const SqliteError &e) {
        EXPECT_TRUE(e.violatesUniqueness()) << e.what();
    }
}

} // namespace
} // namespace veltrana::sqlite
