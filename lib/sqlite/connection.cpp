/*
 * Wraps an SQLite connection, its prepared statements and transactions in owning C++ objects, and
 * turns failed calls into SqliteError carrying the extended error code. A statement is bound,
 * stepped until step() returns false, and read through the column methods while it stands on a
 * row. reuse() lends out statements that the connection keeps by their SQL text; the handle resets
 * the statement and gives it back when destroyed. Transaction is built on those kept statements
 * and rolls back unless commit() succeeded, so it must end before its connection does.
 */
#include "lib/sqlite/connection.h"

#include "lib/sqlite/gathered_wal_vfs.h"
#include "lib/sqlite/process_settings.h"

#include <sqlite3.h>

namespace veltrana::sqlite {

namespace {

// Reads the connection's last error, so it must be called before another SQLite call on that
// connection replaces it.
[[noreturn]] void fail(sqlite3 *db, const char *what)
{
    throw SqliteError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"),
                      db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM);
}

// Text or bytes (`asBlob`), copied by SQLite (SQLITE_TRANSIENT) or read where they lie
// (SQLITE_STATIC). SQLite binds a null pointer as NULL, and an empty view may have one.
void bindBytes(sqlite3 *db, sqlite3_stmt *statement, int index, std::string_view bytes, bool asBlob,
               sqlite3_destructor_type lifetime)
{
    const char *data = bytes.data() ? bytes.data() : "";
    const int size = static_cast<int>(bytes.size());
    const int rc = asBlob ? sqlite3_bind_blob(statement, index, data, size, lifetime)
                          : sqlite3_bind_text(statement, index, data, size, lifetime);
    if (rc != SQLITE_OK)
        fail(db, "cannot bind parameter");
}

} // namespace

bool SqliteError::violatesUniqueness() const
{
    // Needs the extended code: the primary code SQLITE_CONSTRAINT is also what a foreign key or
    // NOT NULL failure gives.
    return _extendedCode == SQLITE_CONSTRAINT_UNIQUE || _extendedCode == SQLITE_CONSTRAINT_PRIMARYKEY;
}

// A statement kept for reuse. Handles point at both fields, so it lives on the heap at a fixed
// address; busy is true while a handle has it.
struct Connection::Kept
{
    Statement statement;
    bool busy = false;
};

Connection::Connection(const std::string &path, const OpenOptions &options)
{
    applyProcessSettings(); // before SQLite's first use in this process
    // NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not use it at
    // the same time. Without the create flag a missing file is an error.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (options.create ? SQLITE_OPEN_CREATE : 0);
    // A VFS named by the caller wins over the write-ahead log's one; null selects SQLite's
    // default.
    const char *vfs = !options.vfs.empty() ? options.vfs.c_str()
                                           : (options.writeAheadLog ? gatheredWalVfs() : nullptr);
    if (sqlite3_open_v2(path.c_str(), &_db, flags, vfs) != SQLITE_OK) {
        // A failed open can still leave a handle, which has to be closed. Its message and code are
        // taken first because they go with it.
        const std::string message = _db ? sqlite3_errmsg(_db) : "out of memory";
        const int code = _db ? sqlite3_extended_errcode(_db) : SQLITE_NOMEM;
        sqlite3_close(_db);
        _db = nullptr;
        throw SqliteError("cannot open database " + path + ": " + message, code);
    }
    // The destructor does not run when a constructor throws, so a failure in the setup has to
    // close the handle here.
    try {
        // Set first, so that the statements below already wait for a lock held by another
        // connection.
        sqlite3_busy_timeout(_db, options.busyTimeoutMs);
        execute(options.foreignKeys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
        // Before anything writes the file's first page (the log's mode does).
        if (options.newFilePageSize > 0 && pageCount() == 0)
            execute("PRAGMA page_size = " + std::to_string(options.newFilePageSize));
        if (options.writeAheadLog && path != ":memory:")
            execute("PRAGMA journal_mode = WAL");
    } catch (...) {
        sqlite3_close_v2(_db);
        _db = nullptr;
        throw;
    }
}

Connection::~Connection()
{
    // Finalizes the kept statements before the close. With sqlite3_close_v2, a statement from
    // prepare() that is still alive only delays the real close until it is finalized.
    _kept.clear();
    sqlite3_close_v2(_db);
}

void Connection::execute(std::string_view sql)
{
    // sqlite3_exec needs a terminating zero, which a view does not promise.
    const std::string text(sql);
    char *error = nullptr;
    if (sqlite3_exec(_db, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw SqliteError("statement failed: " + message, sqlite3_extended_errcode(_db));
    }
}

Statement Connection::prepare(std::string_view sql)
{
    return Statement(_db, sql);
}

ReusedStatement Connection::reuse(std::string_view sql)
{
    // A small cache indexed by the text's address, which spares a call site with a literal the map
    // lookup. Addresses 0x1000 and 0x1008 both shift to 0x100 and share a slot; 0x1010 gives
    // 0x101.
    Recent &recent = _recent[(reinterpret_cast<std::uintptr_t>(sql.data()) >> 4) % kRecentSlots];
    // The address alone proves nothing, since a buffer can be refilled with other SQL, so the text
    // is compared as well.
    if (recent.place != sql.data() || !recent.kept || *recent.text != sql) {
        auto it = _kept.find(sql);
        if (it == _kept.end())
            it = _kept.emplace(std::string(sql), std::make_unique<Kept>(Kept{Statement(_db, sql, true)})).first;
        // Elements of the map keep their place (and their key) while it grows.
        recent = Recent{sql.data(), &it->first, it->second.get()};
    }
    Kept &kept = *recent.kept;
    // The same SQL is still in use further up, for example in a loop over its rows. Resetting it
    // would break that loop, so this caller gets a statement of its own.
    if (kept.busy)
        return ReusedStatement(Statement(_db, sql));
    // Already reset: every handle resets its statement when it goes.
    return ReusedStatement(&kept.statement, &kept.busy);
}

std::int64_t Connection::pageCount()
{
    // The statement ends (and its read of the file with it) before the count is used: a
    // page size is taken only while nothing reads.
    Statement count(_db, "PRAGMA page_count");
    return count.step() ? count.integer(0) : 0;
}

int Connection::changes() const
{
    return sqlite3_changes(_db);
}

std::int64_t Connection::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(_db);
}

std::uint32_t Connection::pagerDataVersion() const
{
    unsigned int version = 0;
    const int rc = sqlite3_file_control(_db, "main", SQLITE_FCNTL_DATA_VERSION, &version);
    if (rc != SQLITE_OK)
        throw SqliteError(std::string("cannot read the data version: ") + sqlite3_errstr(rc), rc);
    return version;
}

bool Connection::inTransaction() const
{
    return !sqlite3_get_autocommit(_db);
}

// The three statements are kept by the connection: a transaction prepares none of them.
Transaction::Transaction(Connection &connection)
    : _connection(connection)
{
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not at
    // the first write. If this throws, no destructor runs and nothing needs rolling back.
    _connection.reuse("BEGIN IMMEDIATE")->run();
}

Transaction::~Transaction()
{
    if (_open) {
        try {
            // Can fail when SQLite has already rolled back by itself after an error; an exception
            // must not leave a destructor.
            _connection.reuse("ROLLBACK")->run();
        } catch (...) {
        }
    }
}

void Transaction::commit()
{
    _connection.reuse("COMMIT")->run();
    // Reached only when COMMIT succeeded; after a failed one the destructor still rolls back.
    _open = false;
}

Statement::Statement(sqlite3 *db, std::string_view sql, bool kept)
    : _db(db)
{
    // Compiles only the first statement in sql, as the tail is not asked for. The persistent flag
    // tells SQLite that the statement will be held for long.
    if (sqlite3_prepare_v3(_db, sql.data(), static_cast<int>(sql.size()), kept ? SQLITE_PREPARE_PERSISTENT : 0,
                           &_statement, nullptr)
        != SQLITE_OK)
        fail(_db, "cannot prepare statement");
}

Statement::~Statement()
{
    // Does nothing for a null pointer, which is what a moved-from statement holds.
    sqlite3_finalize(_statement);
}

Statement::Statement(Statement &&other) noexcept
    : _db(other._db)
    , _statement(other._statement)
{
    other._statement = nullptr;
}

Statement &Statement::bind(int index, std::string_view text)
{
    bindBytes(_db, _statement, index, text, false, SQLITE_TRANSIENT);
    return *this;
}

Statement &Statement::bindUncopied(int index, std::string_view text)
{
    // The caller's bytes must stay alive and unchanged until the parameter is bound anew or the
    // statement is reset() or destroyed.
    bindBytes(_db, _statement, index, text, false, SQLITE_STATIC);
    return *this;
}

Statement &Statement::bindBlobUncopied(int index, std::string_view bytes)
{
    bindBytes(_db, _statement, index, bytes, true, SQLITE_STATIC);
    return *this;
}

Statement &Statement::bind(int index, std::int64_t number)
{
    if (sqlite3_bind_int64(_statement, index, number) != SQLITE_OK)
        fail(_db, "cannot bind parameter");
    return *this;
}

Statement &Statement::bind(int index, std::nullopt_t)
{
    if (sqlite3_bind_null(_statement, index) != SQLITE_OK)
        fail(_db, "cannot bind parameter");
    return *this;
}

Statement &Statement::bind(int index, const std::optional<std::string> &text)
{
    return text ? bind(index, std::string_view(*text)) : bind(index, std::nullopt);
}

Statement &Statement::bindBlob(int index, std::string_view bytes)
{
    bindBytes(_db, _statement, index, bytes, true, SQLITE_TRANSIENT);
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(_db, "statement failed");
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    // sqlite3_reset repeats the last step's error, already thrown by step().
    sqlite3_reset(_statement);
    // sqlite3_reset keeps the bindings. Clearing them drops pointers to uncopied bytes and keeps
    // one use's values out of the next.
    sqlite3_clear_bindings(_statement);
}

std::string Statement::text(int column) const
{
    return std::string(textView(column));
}

std::string_view Statement::textView(int column) const
{
    // The text is fetched before its size because fetching may convert the value, and the size
    // must be that of the converted text. The view ends with the next step() or reset().
    const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(_statement, column));
    const int size = sqlite3_column_bytes(_statement, column);
    return data ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
}

std::string_view Statement::bytes(int column) const
{
    const auto *data = static_cast<const char *>(sqlite3_column_blob(_statement, column));
    const int size = sqlite3_column_bytes(_statement, column);
    // NULL and a zero-length blob both come out as an empty view; isNull() tells them apart.
    return data ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
}

std::optional<std::string> Statement::optionalText(int column) const
{
    // Asked before text() is read, since a conversion would make the column's type unreliable.
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(_statement, column);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(_statement, column) == SQLITE_NULL;
}

ReusedStatement::ReusedStatement(Statement *statement, bool *busy)
    : _statement(statement)
    , _busy(busy)
{
    *_busy = true;
}

ReusedStatement::ReusedStatement(Statement own)
    : _own(std::move(own))
    , _statement(&*_own)
{
}

// A statement held in _own moves to a new address, so the pointer is aimed at this object's copy;
// a kept one stays where it is.
ReusedStatement::ReusedStatement(ReusedStatement &&other) noexcept
    : _own(std::move(other._own))
    , _statement(_own ? &*_own : other._statement)
    , _busy(other._busy)
{
    // Leaves the source's destructor nothing to reset or release.
    other._statement = nullptr;
    other._busy = nullptr;
}

ReusedStatement::~ReusedStatement()
{
    // Reset comes before the busy mark is cleared, as reuse() hands out an idle statement without
    // resetting it.
    if (_statement)
        _statement->reset();
    if (_busy)
        *_busy = false;
}

} // namespace veltrana::sqlite
