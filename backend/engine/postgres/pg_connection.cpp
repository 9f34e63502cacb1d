#include "backend/engine/postgres/pg_connection.h"

#include <libpq-fe.h>

#include <poll.h>

#include <cerrno>
#include <cstring>

namespace veltrana::pg {

namespace {

void appendBigEndian(std::string &out, std::uint64_t value, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

std::uint64_t readBigEndian(std::string_view bytes)
{
    std::uint64_t value = 0;
    for (const char c : bytes)
        value = (value << 8) | static_cast<unsigned char>(c);
    return value;
}

std::string primaryMessage(const PGresult *result, PGconn *conn)
{
    if (result) {
        if (const char *primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY))
            return primary;
    }
    std::string message = conn ? PQerrorMessage(conn) : "out of memory";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

std::string sqlStateOf(const PGresult *result)
{
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return state ? state : "";
}

bool succeeded(const PGresult *result)
{
    if (!result)
        return false;
    const auto status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

void ignoreNotice(void *, const char *) {}

} // namespace

PgError::PgError(const std::string &message, std::string sqlState, bool connectionLost)
    : std::runtime_error(message), _sqlState(std::move(sqlState)), _connectionLost(connectionLost)
{
}

// ---- Params -------------------------------------------------------------------------------

void Params::_add(Type type, std::string bytes, bool isNull)
{
    _types.push_back(static_cast<unsigned>(type));
    _values.push_back(std::move(bytes));
    _nulls.push_back(isNull);
}

Params &Params::int8(std::int64_t value)
{
    std::string bytes;
    appendBigEndian(bytes, static_cast<std::uint64_t>(value), 8);
    _add(Type::Int8, std::move(bytes));
    return *this;
}

Params &Params::int4(std::int32_t value)
{
    std::string bytes;
    appendBigEndian(bytes, static_cast<std::uint32_t>(value), 4);
    _add(Type::Int4, std::move(bytes));
    return *this;
}

Params &Params::boolean(bool value)
{
    _add(Type::Bool, std::string(1, value ? '\1' : '\0'));
    return *this;
}

Params &Params::bytes(std::string_view value)
{
    _add(Type::Bytes, std::string(value));
    return *this;
}

Params &Params::text(std::string_view value)
{
    _add(Type::Text, std::string(value));
    return *this;
}

Params &Params::optionalText(const std::optional<std::string> &value)
{
    return value ? text(*value) : null(Type::Text);
}

Params &Params::optionalInt8(const std::optional<std::int64_t> &value)
{
    return value ? int8(*value) : null(Type::Int8);
}

Params &Params::optionalBytes(const std::optional<std::string> &value)
{
    return value ? bytes(*value) : null(Type::Bytes);
}

Params &Params::null(Type type)
{
    _add(type, {}, true);
    return *this;
}

// ---- Result -------------------------------------------------------------------------------

void Result::Free::operator()(pg_result *r) const
{
    PQclear(r);
}

Result::Result(pg_result *result) : _result(result) {}

int Result::rows() const
{
    return _result ? PQntuples(_result.get()) : 0;
}

bool Result::isNull(int row, int column) const
{
    return PQgetisnull(_result.get(), row, column) != 0;
}

std::string_view Result::bytes(int row, int column) const
{
    return std::string_view(PQgetvalue(_result.get(), row, column),
                            static_cast<std::size_t>(PQgetlength(_result.get(), row, column)));
}

std::optional<std::string> Result::optionalText(int row, int column) const
{
    if (isNull(row, column))
        return std::nullopt;
    return text(row, column);
}

std::int64_t Result::int8(int row, int column) const
{
    const auto b = bytes(row, column);
    if (b.size() != 8)
        throw PgError("a column read as a 64-bit integer is not one");
    return static_cast<std::int64_t>(readBigEndian(b));
}

std::int32_t Result::int4(int row, int column) const
{
    const auto b = bytes(row, column);
    if (b.size() != 4)
        throw PgError("a column read as a 32-bit integer is not one");
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(readBigEndian(b)));
}

bool Result::boolean(int row, int column) const
{
    const auto b = bytes(row, column);
    return b.size() == 1 && b[0] != 0;
}

std::int64_t Result::affectedRows() const
{
    const char *n = _result ? PQcmdTuples(_result.get()) : nullptr;
    return n && *n ? std::strtoll(n, nullptr, 10) : 0;
}

// ---- Pipeline -----------------------------------------------------------------------------

std::size_t Pipeline::add(std::string_view sql, Params params)
{
    _statements.emplace_back(std::string(sql), std::move(params));
    return _statements.size() - 1;
}

// ---- Connection ---------------------------------------------------------------------------

Connection::Connection(const std::string &connectionString)
{
    _conn = PQconnectdb(connectionString.c_str());
    if (!_conn || PQstatus(_conn) != CONNECTION_OK) {
        const std::string message = "cannot connect to PostgreSQL: " + primaryMessage(nullptr, _conn);
        PQfinish(_conn);
        _conn = nullptr;
        throw PgError(message, {}, true);
    }
    PQsetNoticeProcessor(_conn, ignoreNotice, nullptr);
    if (PQsetClientEncoding(_conn, "UTF8") != 0)
        _throwConnectionError("cannot set the client encoding");
}

Connection::~Connection()
{
    if (_conn)
        PQfinish(_conn);
}

void Connection::_throwConnectionError(const std::string &what)
{
    throw PgError(what + ": " + primaryMessage(nullptr, _conn), {}, !isOpen());
}

bool Connection::isOpen() const
{
    return _conn && PQstatus(_conn) == CONNECTION_OK;
}

void Connection::reconnectIfLost()
{
    if (isOpen())
        return;
    _statements.clear();
    PQreset(_conn);
    if (!isOpen())
        _throwConnectionError("cannot reconnect to PostgreSQL");
    PQsetNoticeProcessor(_conn, ignoreNotice, nullptr);
    PQsetClientEncoding(_conn, "UTF8");
}

void Connection::execute(std::string_view sql)
{
    const std::string text(sql);
    Result result(PQexec(_conn, text.c_str()));
    _check(result);
}

void Connection::_check(const Result &result)
{
    const PGresult *raw = result._result.get();
    if (succeeded(raw))
        return;
    throw PgError(primaryMessage(raw, _conn), sqlStateOf(raw), !isOpen());
}

std::string Connection::_prepared(std::string_view sql, bool *isNew)
{
    auto it = _statements.find(sql);
    if (it != _statements.end()) {
        *isNew = false;
        return it->second;
    }
    *isNew = true;
    std::string name = "s" + std::to_string(_nextStatement++);
    _statements.emplace(std::string(sql), name);
    return name;
}

namespace {

// libpq's view of bound values; points into the Params.
struct BoundValues
{
    explicit BoundValues(const std::vector<std::string> &values, const std::vector<bool> &nulls)
    {
        for (std::size_t i = 0; i < values.size(); ++i) {
            pointers.push_back(nulls[i] ? nullptr : values[i].data());
            lengths.push_back(static_cast<int>(values[i].size()));
            formats.push_back(1);
        }
    }
    std::vector<const char *> pointers;
    std::vector<int> lengths;
    std::vector<int> formats;
};

} // namespace

Result Connection::exec(std::string_view sql, const Params &params)
{
    bool isNew = false;
    const std::string name = _prepared(sql, &isNew);
    if (isNew) {
        const std::string text(sql);
        Result prepared(PQprepare(_conn, name.c_str(), text.c_str(), params.size(),
                                  reinterpret_cast<const Oid *>(params._types.data())));
        if (!succeeded(prepared._result.get())) {
            _statements.erase(_statements.find(sql));
            _check(prepared);
        }
    }
    const BoundValues bound(params._values, params._nulls);
    Result result(PQexecPrepared(_conn, name.c_str(), params.size(), bound.pointers.data(), bound.lengths.data(),
                                 bound.formats.data(), 1));
    _check(result);
    return result;
}

Result Connection::execPlanned(std::string_view sql, const Params &params)
{
    const std::string text(sql);
    const BoundValues bound(params._values, params._nulls);
    Result result(PQexecParams(_conn, text.c_str(), params.size(), reinterpret_cast<const Oid *>(params._types.data()),
                               bound.pointers.data(), bound.lengths.data(), bound.formats.data(), 1));
    _check(result);
    return result;
}

void Connection::_flushPipeline()
{
    for (;;) {
        const int pending = PQflush(_conn);
        if (pending == 0)
            return;
        if (pending < 0)
            _throwConnectionError("sending to PostgreSQL failed");
        // While our statements are still going out, read what the server answers so far,
        // so that neither side waits for the other with a full buffer.
        pollfd fd{PQsocket(_conn), POLLIN | POLLOUT, 0};
        if (::poll(&fd, 1, -1) < 0 && errno != EINTR)
            _throwConnectionError("waiting for PostgreSQL failed");
        if ((fd.revents & POLLIN) && PQconsumeInput(_conn) == 0)
            _throwConnectionError("reading from PostgreSQL failed");
    }
}

std::vector<Result> Connection::run(const Pipeline &pipeline)
{
    std::vector<Result> results(pipeline.size());
    if (pipeline.empty())
        return results;
    if (PQenterPipelineMode(_conn) != 1)
        _throwConnectionError("cannot start a pipeline");
    // What was sent, in order: a statement's preparation (-1 - index) or its execution.
    std::vector<long> sent;
    std::vector<std::string> newStatements;
    std::vector<BoundValues> bound;
    bound.reserve(pipeline.size());
    PQsetnonblocking(_conn, 1);
    bool queued = true;
    for (std::size_t i = 0; i < pipeline._statements.size() && queued; ++i) {
        const auto &[sql, params] = pipeline._statements[i];
        bool isNew = false;
        const std::string name = _prepared(sql, &isNew);
        if (isNew) {
            newStatements.push_back(sql);
            queued = PQsendPrepare(_conn, name.c_str(), sql.c_str(), params.size(),
                                   reinterpret_cast<const Oid *>(params._types.data()))
                     == 1;
            sent.push_back(-1 - static_cast<long>(i));
        }
        bound.emplace_back(params._values, params._nulls);
        queued = queued
                 && PQsendQueryPrepared(_conn, name.c_str(), params.size(), bound.back().pointers.data(),
                                        bound.back().lengths.data(), bound.back().formats.data(), 1)
                        == 1;
        sent.push_back(static_cast<long>(i));
    }
    queued = queued && PQpipelineSync(_conn) == 1;
    std::optional<PgError> failure;
    try {
        if (!queued)
            _throwConnectionError("cannot send to PostgreSQL");
        _flushPipeline();
    } catch (const PgError &error) {
        failure = error;
    }
    PQsetnonblocking(_conn, 0);

    if (!failure) {
        for (const long item : sent) {
            PGresult *raw = PQgetResult(_conn);
            if (!raw) {
                failure = PgError("the connection to PostgreSQL was lost", {}, true);
                break;
            }
            Result result(raw);
            const auto status = PQresultStatus(raw);
            if (status != PGRES_PIPELINE_ABORTED && !succeeded(raw) && !failure) {
                failure = PgError(primaryMessage(raw, _conn), sqlStateOf(raw), !isOpen());
            }
            if (item >= 0)
                results[static_cast<std::size_t>(item)] = std::move(result);
            while (PGresult *extra = PQgetResult(_conn))
                PQclear(extra);
        }
        if (isOpen()) {
            // The pipeline's end.
            while (PGresult *raw = PQgetResult(_conn)) {
                const bool end = PQresultStatus(raw) == PGRES_PIPELINE_SYNC;
                PQclear(raw);
                if (end)
                    break;
            }
        }
    }
    PQexitPipelineMode(_conn);
    if (failure) {
        // Preparations after the failure did not run: prepare those statements again
        // (under new names) when next used.
        for (const auto &sql : newStatements)
            _statements.erase(_statements.find(sql));
        throw *failure;
    }
    return results;
}

int Connection::socket() const
{
    return isOpen() ? PQsocket(_conn) : -1;
}

std::vector<Notification> Connection::takeNotifications()
{
    if (!isOpen() || PQconsumeInput(_conn) == 0)
        _throwConnectionError("the connection to PostgreSQL was lost");
    std::vector<Notification> out;
    while (PGnotify *n = PQnotifies(_conn)) {
        out.push_back(Notification{n->relname ? n->relname : "", n->extra ? n->extra : "", n->be_pid});
        PQfreemem(n);
    }
    return out;
}

int Connection::backendPid() const
{
    return _conn ? PQbackendPID(_conn) : 0;
}

// ---- Transaction --------------------------------------------------------------------------

Transaction::Transaction(Connection &connection, std::string_view begin) : _connection(connection)
{
    _connection.execute(begin);
}

Transaction::Transaction(Connection &connection, BegunTag) : _connection(connection) {}

Transaction::~Transaction()
{
    if (!_open)
        return;
    try {
        if (_connection.isOpen())
            _connection.execute("ROLLBACK");
    } catch (...) {
        // Nothing more to do: the server rolls back when the session ends.
    }
}

void Transaction::commit()
{
    _connection.execute("COMMIT");
    _open = false;
}

// ---- schema -------------------------------------------------------------------------------

void lockSchemaChanges(Connection &connection)
{
    constexpr std::int64_t kSchemaLock = 0x56656c7472616e61;
    connection.exec("SELECT 1 FROM pg_advisory_xact_lock($1)", Params().int8(kSchemaLock));
}

void createSchema(Connection &connection, std::string_view statements)
{
    Transaction transaction(connection);
    lockSchemaChanges(connection);
    connection.execute(statements);
    transaction.commit();
}

// ---- connection strings -------------------------------------------------------------------

bool isPostgresUrl(std::string_view text)
{
    return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

std::string redactConnectionString(std::string_view text)
{
    std::string out(text);
    if (isPostgresUrl(text)) {
        // postgresql://user:password@host/... : the password sits between the first ':'
        // after the scheme and the '@' that ends the user part.
        const std::size_t start = out.find("://") + 3;
        const std::size_t end = out.find_first_of("/?", start);
        const std::size_t at = out.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at >= start) {
            const std::size_t colon = out.find(':', start);
            if (colon != std::string::npos && colon < at)
                out.replace(colon + 1, at - colon - 1, "***");
        }
        // ...?password=... in the parameters.
        for (std::size_t p = out.find("password="); p != std::string::npos; p = out.find("password=", p + 1)) {
            if (p == 0 || (out[p - 1] != '?' && out[p - 1] != '&'))
                continue;
            const std::size_t valueStart = p + 9;
            const std::size_t valueEnd = out.find('&', valueStart);
            out.replace(valueStart, (valueEnd == std::string::npos ? out.size() : valueEnd) - valueStart, "***");
        }
        return out;
    }
    // key=value pairs, a value either bare or in single quotes with backslash escapes.
    std::string result;
    std::size_t i = 0;
    while (i < out.size()) {
        const std::size_t keyStart = i;
        while (i < out.size() && out[i] != '=' && out[i] != ' ')
            ++i;
        std::string key = out.substr(keyStart, i - keyStart);
        while (i < out.size() && out[i] == ' ')
            ++i;
        if (i >= out.size() || out[i] != '=') {
            result += key;
            while (i < out.size() && out[i] == ' ')
                result += out[i++];
            continue;
        }
        ++i;
        while (i < out.size() && out[i] == ' ')
            ++i;
        const std::size_t valueStart = i;
        if (i < out.size() && out[i] == '\'') {
            ++i;
            while (i < out.size() && out[i] != '\'') {
                if (out[i] == '\\')
                    ++i;
                ++i;
            }
            ++i;
        } else {
            while (i < out.size() && out[i] != ' ')
                ++i;
        }
        i = std::min(i, out.size());
        result += key + "=" + (key == "password" ? std::string("***") : out.substr(valueStart, i - valueStart));
        while (i < out.size() && out[i] == ' ')
            result += out[i++];
    }
    return result;
}

} // namespace veltrana::pg
