#pragma once

// A small layer over a libpq connection to PostgreSQL.
//
// Every value reaches SQL as a bound parameter in binary form; statement text is always a
// constant of the calling code (identifiers included), prepared once per connection.
// A pipeline sends many statements in one round trip. Failures throw PgError with the
// server's primary message and SQLSTATE, never a bound value and never the password of
// the connection string. A connection is used from one thread at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace veltrana::pg {

class PgError : public std::runtime_error
{
public:
    PgError(const std::string &message, std::string sqlState = {}, bool connectionLost = false);

    // The five-character SQLSTATE ("23505" for a unique violation); empty for client-side
    // failures.
    const std::string &sqlState() const { return _sqlState; }
    bool connectionLost() const { return _connectionLost; }
    bool isUniqueViolation() const { return _sqlState == "23505"; }

private:
    std::string _sqlState;
    bool _connectionLost;
};

// The values of one statement, bound in order as $1, $2, ...
class Params
{
public:
    enum class Type : unsigned { Bool = 16, Bytes = 17, Int8 = 20, Int4 = 23, Text = 25 };

    Params &int8(std::int64_t value);
    Params &int4(std::int32_t value);
    Params &boolean(bool value);
    Params &bytes(std::string_view value);
    Params &text(std::string_view value);
    Params &optionalText(const std::optional<std::string> &value);
    Params &optionalInt8(const std::optional<std::int64_t> &value);
    Params &optionalBytes(const std::optional<std::string> &value);
    Params &null(Type type);

    int size() const { return static_cast<int>(_types.size()); }

private:
    friend class Connection;
    void _add(Type type, std::string bytes, bool isNull = false);
    std::vector<unsigned> _types;
    std::vector<std::string> _values;
    std::vector<bool> _nulls;
};

// The rows of one statement. Columns must be of the type read (bytea, text, int8, int4,
// bool); results arrive in binary form.
class Result
{
public:
    Result() = default;
    explicit Result(pg_result *result);
    Result(Result &&) noexcept = default;
    Result &operator=(Result &&) noexcept = default;

    int rows() const;
    bool isNull(int row, int column) const;
    std::string_view bytes(int row, int column) const;
    std::string text(int row, int column) const { return std::string(bytes(row, column)); }
    std::optional<std::string> optionalText(int row, int column) const;
    std::int64_t int8(int row, int column) const;
    std::int32_t int4(int row, int column) const;
    bool boolean(int row, int column) const;
    // Rows an INSERT, UPDATE or DELETE touched.
    std::int64_t affectedRows() const;

private:
    friend class Connection;
    struct Free
    {
        void operator()(pg_result *r) const;
    };
    std::unique_ptr<pg_result, Free> _result;
};

// Statements to send in one round trip (see Connection::run).
class Pipeline
{
public:
    // Returns the position of the statement's result.
    std::size_t add(std::string_view sql, Params params = {});
    std::size_t size() const { return _statements.size(); }
    bool empty() const { return _statements.empty(); }

private:
    friend class Connection;
    std::vector<std::pair<std::string, Params>> _statements;
};

struct Notification
{
    std::string channel;
    std::string payload;
    int senderPid = 0;
};

class Connection
{
public:
    // Connects (a URI "postgresql://..." or "key=value" text). Throws PgError.
    explicit Connection(const std::string &connectionString);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Runs statements without parameters (schema creation); may hold several.
    void execute(std::string_view sql);
    // Runs one statement, prepared once and then run with the plan PostgreSQL keeps for it.
    Result exec(std::string_view sql, const Params &params = {});
    // Runs one statement planned anew for these values: for reads whose best plan depends
    // on them (a key range and a limit), where a plan kept for any values can be far worse.
    Result execPlanned(std::string_view sql, const Params &params);
    // Runs the statements in order in one round trip and returns their results. When one
    // fails, the ones after it are skipped and its failure is thrown once all answers
    // are read (an open transaction is then in the failed state: roll it back).
    std::vector<Result> run(const Pipeline &pipeline);

    // Whether the connection works; after a failure with connectionLost() it does not.
    bool isOpen() const;
    // Connects again when the connection was lost (prepared statements are forgotten).
    // Throws PgError when the server cannot be reached.
    void reconnectIfLost();

    // The socket to watch for notifications; -1 when the connection is lost.
    int socket() const;
    // Reads what arrived and returns the notifications so far. Throws PgError
    // (connectionLost) when the connection is gone.
    std::vector<Notification> takeNotifications();

    // The server process serving this connection (for pg_terminate_backend in tests).
    int backendPid() const;

private:
    std::string _prepared(std::string_view sql, bool *isNew);
    [[noreturn]] void _throwConnectionError(const std::string &what);
    void _check(const Result &result);
    void _flushPipeline();

    pg_conn *_conn = nullptr;
    std::map<std::string, std::string, std::less<>> _statements; // SQL text -> statement name
    std::uint64_t _nextStatement = 1;
};

// BEGIN on construction; ROLLBACK when destroyed without commit() or release().
class Transaction
{
public:
    enum BegunTag { Begun };
    explicit Transaction(Connection &connection, std::string_view begin = "BEGIN");
    // For a transaction whose BEGIN the caller sends itself (first in a pipeline).
    Transaction(Connection &connection, BegunTag);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();
    // The caller ended the transaction itself (COMMIT last in a pipeline that succeeded).
    void release() { _open = false; }

private:
    Connection &_connection;
    bool _open = true;
};

// Inside a transaction: waits until no other session changes this database's schema, and
// holds it until the transaction ends (processes starting together create tables once).
void lockSchemaChanges(Connection &connection);
// Runs schema statements ("CREATE TABLE IF NOT EXISTS ...") in one transaction under that lock.
void createSchema(Connection &connection, std::string_view statements);

// The connection string with any password replaced by "***", for logs and messages.
std::string redactConnectionString(std::string_view connectionString);

// Whether the text names a PostgreSQL database ("postgresql://..." or "postgres://...").
bool isPostgresUrl(std::string_view text);

} // namespace veltrana::pg
