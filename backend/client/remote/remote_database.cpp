#include "backend/client/remote/remote_database.h"

#include "backend/client/database.h"
#include "backend/common/wire/frame.h"

#include <unordered_map>

namespace veltrana::backend {

namespace {

BackendError closedConnection()
{
    return BackendError(ErrorCode::Unavailable, "The connection to the backend was closed");
}

} // namespace

std::vector<DocumentChange> diffResults(const std::vector<Document> &before, const std::vector<Document> &after)
{
    std::unordered_map<std::string, const Document *> old;
    for (const auto &doc : before)
        old.emplace(doc.path.toString(), &doc);
    std::vector<DocumentChange> changes;
    for (const auto &doc : after) {
        auto it = old.find(doc.path.toString());
        if (it == old.end()) {
            changes.push_back({DocumentChange::Type::Added, doc});
            continue;
        }
        if (!(it->second->updateTime == doc.updateTime) || !(it->second->data == doc.data))
            changes.push_back({DocumentChange::Type::Modified, doc});
        old.erase(it);
    }
    for (const auto &doc : before)
        if (old.contains(doc.path.toString()))
            changes.push_back({DocumentChange::Type::Removed, doc});
    return changes;
}

RemoteDatabase::RemoteDatabase(RemoteConnection &connection)
    : _connection(&connection)
{
}

QCoro::Task<DocumentSnapshot> RemoteDatabase::get(DocumentReference ref)
{
    if (!_connection)
        throw closedConnection();
    // (Arguments are built before co_await: g++ 12 mishandles initializer lists inside it.)
    Map body;
    body.set("path", Value(ref.path().toString()));
    auto request = _connection->authorizedRequest(std::string(wire::frame_types::kGet), std::move(body));
    const Value result = co_await std::move(request);
    co_return toSnapshot(wire::decodeDocumentResult(result));
}

QCoro::Task<QuerySnapshot> RemoteDatabase::get(Query query)
{
    if (!_connection)
        throw closedConnection();
    query.validate();
    Map body;
    body.set("query", wire::encodeQuery(query));
    auto request = _connection->authorizedRequest(std::string(wire::frame_types::kRun), std::move(body));
    const Value result = co_await std::move(request);
    co_return toSnapshot(wire::decodeQueryResult(result));
}

QCoro::Task<Timestamp> RemoteDatabase::commit(std::vector<Write> writes)
{
    if (!_connection)
        throw closedConnection();
    validateBatch(writes);
    Map body;
    body.set("writes", wire::encodeWrites(writes));
    auto request = _connection->authorizedRequest(std::string(wire::frame_types::kCommit), std::move(body));
    const Value result = co_await std::move(request);
    const Value *time = result.get("commitTime");
    if (!time || !time->isTimestamp())
        throw BackendError(ErrorCode::Internal, "The backend's commit reply has no commit time");
    co_return time->asTimestamp();
}

async::Stream<DocumentSnapshot> RemoteDatabase::snapshots(DocumentReference ref)
{
    QPointer<RemoteConnection> connection = _connection;
    return async::Stream<DocumentSnapshot>([connection, path = ref.path()](
                                               async::Emitter<DocumentSnapshot> out) -> std::function<void()> {
        if (!connection) {
            out.postError(std::make_exception_ptr(closedConnection()));
            return {};
        }
        // The last state delivered: after a reconnect an unchanged document is not
        // delivered again.
        auto previous = std::make_shared<std::optional<std::optional<Document>>>();
        const auto key = connection->listen(
            Map{{"path", Value(path.toString())}},
            [out, previous](const Value &result, bool) {
                try {
                    DocumentResult decoded = wire::decodeDocumentResult(result);
                    // Unchanged (a whole result again after a reconnect or a pause).
                    if (previous->has_value() && **previous == decoded.document)
                        return;
                    *previous = decoded.document;
                    out.post(toSnapshot(decoded));
                } catch (...) {
                    out.postError(std::current_exception());
                }
            },
            [out](const BackendError &error) { out.postError(std::make_exception_ptr(error)); });
        return [connection, key] {
            if (connection)
                connection->unlisten(key);
        };
    });
}

async::Stream<QuerySnapshot> RemoteDatabase::snapshots(Query query)
{
    QPointer<RemoteConnection> connection = _connection;
    return async::Stream<QuerySnapshot>([connection, query = std::move(query)](
                                            async::Emitter<QuerySnapshot> out) -> std::function<void()> {
        if (!connection) {
            out.postError(std::make_exception_ptr(closedConnection()));
            return {};
        }
        try {
            query.validate();
        } catch (...) {
            out.postError(std::current_exception());
            return {};
        }
        // The last result delivered, to report the changes across a reconnect.
        auto previous = std::make_shared<std::optional<std::vector<Document>>>();
        const auto key = connection->listen(
            Map{{"query", wire::encodeQuery(query)}},
            [out, previous](const Value &value, bool) {
                try {
                    QueryResult result;
                    if (wire::isQueryDelta(value)) {
                        if (!previous->has_value())
                            throw BackendError(ErrorCode::Internal, "The backend sent changes before a result");
                        result = wire::applyQueryDelta(**previous, value);
                    } else {
                        result = wire::decodeQueryResult(value);
                        // A whole result after the first (a reconnect, or catching up after
                        // falling behind) stands for the current state: report what differs.
                        if (previous->has_value()) {
                            result.changes = diffResults(**previous, result.documents);
                            if (result.changes.empty())
                                return;
                        }
                    }
                    *previous = result.documents;
                    out.post(toSnapshot(result));
                } catch (...) {
                    out.postError(std::current_exception());
                }
            },
            [out](const BackendError &error) { out.postError(std::make_exception_ptr(error)); });
        return [connection, key] {
            if (connection)
                connection->unlisten(key);
        };
    });
}

} // namespace veltrana::backend
