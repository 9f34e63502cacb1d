#pragma once

// A small RAII layer over an SQLite connection.
//
// Every value reaches SQL as a bound parameter; statement text is always a constant of
// the calling code. Failures throw SqliteError carrying SQLite's message (never a bound
// value). A connection is used from one thread at a time.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace veltrana::sqlite {

class SqliteError : public std::runtime_error
{
public:
    // `extendedCode`: SQLite's extended result code of the failure (0 when none applies).
    explicit SqliteError(const std::string &message, int extendedCode = 0)
        : std::runtime_error(message)
        , _extendedCode(extendedCode)
    {
    }

    int extendedCode() const { return _extendedCode; }
    // A row would have repeated a primary key or a UNIQUE column's value.
    bool violatesUniqueness() const;

private:
    int _extendedCode;
};

class Statement;
class ReusedStatement;

// How a connection opens its file. The defaults suit a server's store: created when missing,
// write-ahead log (through the VFS that gathers the log's writes), foreign keys enforced.
struct OpenOptions
{
    bool create = true;
    bool writeAheadLog = true;
    bool foreignKeys = true;
    // The VFS by name; empty: the VFS of lib/sqlite/gathered_wal_vfs.h when writeAheadLog is
    // set, else SQLite's default.
    std::string vfs;
    int busyTimeoutMs = 5000;
    // The page size of a file this connection creates (a power of two, 512 to 65536); 0:
    // SQLite's default. A file that already holds pages keeps the size it was made with.
    int newFilePageSize = 0;
};

class Connection
{
public:
    // Opens the database file (":memory:" opens a private in-memory database); throws
    // SqliteError naming the path's failure, never leaving a half-open handle.
    explicit Connection(const std::string &path, const OpenOptions &options = {});
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Runs statements without parameters (schema creation).
    void execute(std::string_view sql);
    Statement prepare(std::string_view sql);
    // The statement of `sql`, prepared on first use and kept with the connection for the
    // next calls (for statements run often). It comes back reset, with no parameters bound,
    // and is reset again when the returned handle goes. While one handle of `sql` is in
    // use, another gets a statement of its own.
    ReusedStatement reuse(std::string_view sql);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;
    // The pages the database file holds (0: a file nothing has been written to yet).
    std::int64_t pageCount();
    // The rowid of the last row inserted on this connection (0 before any).
    std::int64_t lastInsertRowId() const;
    // Whether a transaction is open. A failed statement can end one by itself (SQLite rolls
    // back on some errors, and a trigger's RAISE(ROLLBACK) does), which a caller that goes
    // on after a failure inside a transaction must check.
    bool inTransaction() const;
    // The main database's change counter as this connection last saw it: it moves with each
    // commit of this connection and whenever a transaction starting here finds the file
    // changed by another. Read without a statement; nothing is read from the file.
    std::uint32_t pagerDataVersion() const;

    sqlite3 *handle() const { return _db; }

private:
    struct Kept;
    // Looked up by the statement's text without building a string for it.
    struct TextHash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };

    // The kept statements last lent, each in the slot of where its caller's text lay: a caller
    // mostly passes the same constant every time, found here again without hashing its text
    // (which is still compared, so a text at a reused address is never taken for another).
    struct Recent
    {
        const char *place = nullptr;
        const std::string *text = nullptr; // the key of _kept
        Kept *kept = nullptr;
    };
    static constexpr std::size_t kRecentSlots = 64;

    sqlite3 *_db = nullptr;
    // Finalized before the connection closes.
    std::unordered_map<std::string, std::unique_ptr<Kept>, TextHash, std::equal_to<>> _kept;
    std::array<Recent, kRecentSlots> _recent{};
};

// Commits on commit(); rolls back when destroyed without it.
class Transaction
{
public:
    explicit Transaction(Connection &connection);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

private:
    Connection &_connection;
    bool _open = true;
};

class Statement
{
public:
    // `kept`: prepared for many uses over a long time (as Connection::reuse keeps them).
    Statement(sqlite3 *db, std::string_view sql, bool kept = false);
    ~Statement();
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&) = delete;
    Statement(const Statement &) = delete;

    // Parameters are numbered from 1. Empty text or bytes bind as an empty value, never NULL.
    Statement &bind(int index, std::string_view text);
    Statement &bind(int index, const std::string &text) { return bind(index, std::string_view(text)); }
    Statement &bind(int index, const char *text) { return bind(index, std::string_view(text)); }
    Statement &bind(int index, std::int64_t number);
    Statement &bind(int index, std::nullopt_t);
    Statement &bind(int index, const std::optional<std::string> &text);
    // A BLOB (bytes, not text: no encoding applies, comparisons are bytewise).
    Statement &bindBlob(int index, std::string_view bytes);
    // The same without a copy, for statements run very often: SQLite reads the caller's
    // memory, which must stay alive and unchanged until the statement is reset (a kept
    // statement's handle resets it as it goes), finalised, or the parameter bound again.
    Statement &bindUncopied(int index, std::string_view text);
    Statement &bindBlobUncopied(int index, std::string_view bytes);

    // Advances to the next row; false when done.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    // Back to before the first step, with every parameter unbound.
    void reset();

    std::string text(int column) const;
    // A column's text without a copy; valid until the next step, reset or destruction.
    std::string_view textView(int column) const;
    // A column's bytes without a copy; valid until the next step, reset or destruction.
    std::string_view bytes(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::int64_t integer(int column) const;
    bool isNull(int column) const;

private:
    sqlite3 *_db;
    sqlite3_stmt *_statement = nullptr;
};

// A statement kept by its connection, lent out by Connection::reuse(): used like a Statement,
// reset when the handle goes (so it holds no read open between uses).
class ReusedStatement
{
public:
    ~ReusedStatement();
    ReusedStatement(ReusedStatement &&other) noexcept;
    ReusedStatement &operator=(ReusedStatement &&) = delete;
    ReusedStatement(const ReusedStatement &) = delete;

    Statement &operator*() const { return *_statement; }
    Statement *operator->() const { return _statement; }

private:
    friend class Connection;
    ReusedStatement(Statement *statement, bool *busy);
    explicit ReusedStatement(Statement own);

    std::optional<Statement> _own; // when the kept one was in use
    Statement *_statement = nullptr;
    bool *_busy = nullptr;
};

} // namespace veltrana::sqlite
