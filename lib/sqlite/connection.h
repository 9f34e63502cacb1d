#pragma once

// A small RAII layer over an SQLite connection.
//
// Every value reaches SQL as a bound parameter; statement text is always a constant of
// the calling code. Failures throw SqliteError carrying SQLite's message (never a bound
// value). A connection is used from one thread at a time.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace veltrana::sqlite {

class SqliteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class Statement;

class Connection
{
public:
    // Opens (creating when missing) the database file; ":memory:" opens a private
    // in-memory database. Enables WAL for files, foreign keys and a busy time-out.
    explicit Connection(const std::string &path);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Runs statements without parameters (schema creation).
    void execute(std::string_view sql);
    Statement prepare(std::string_view sql);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;

    sqlite3 *handle() const { return _db; }

private:
    sqlite3 *_db = nullptr;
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
    Statement(sqlite3 *db, std::string_view sql);
    ~Statement();
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&) = delete;
    Statement(const Statement &) = delete;

    // Parameters are numbered from 1.
    Statement &bind(int index, std::string_view text);
    Statement &bind(int index, const std::string &text) { return bind(index, std::string_view(text)); }
    Statement &bind(int index, const char *text) { return bind(index, std::string_view(text)); }
    Statement &bind(int index, std::int64_t number);
    Statement &bind(int index, std::nullopt_t);
    Statement &bind(int index, const std::optional<std::string> &text);

    // Advances to the next row; false when done.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::int64_t integer(int column) const;
    bool isNull(int column) const;

private:
    sqlite3 *_db;
    sqlite3_stmt *_statement = nullptr;
};

} // namespace veltrana::sqlite
