/*
 * Uploads files over HTTP and asks for download addresses and deletions over the socket
 * connection. putFile creates a shared upload state, starts runUpload on it and returns a task
 * that watches the same state. runUpload opens the file, posts it with the connection's current
 * token, reports progress into the state and closes it with succeed or fail. The connection is
 * held weakly, so it is tested again wherever it may have gone in the meantime.
 */
#include "backend/client/remote/remote_storage.h"

#include "backend/common/json_codec.h"
#include "backend/common/wire/frame.h"
#include "lib/async/spawn.h"
#include "lib/support/percent_encoding.h"

#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QNetworkRequest>

namespace veltrana::backend {

namespace {

BackendError closed()
{
    return BackendError(ErrorCode::Unavailable, "The connection to the backend was closed");
}

// The error an HTTP answer describes: the code in its JSON body, else by status.
BackendError httpFailure(QNetworkReply &reply, const QByteArray &body)
{
    // Without an HTTP answer the attribute is unset and converts to 0, which separates an
    // unreachable backend from one that refused.
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0)
        return BackendError(ErrorCode::Unavailable, "The backend could not be reached");
    std::string message = "The upload failed (HTTP " + std::to_string(status) + ")";
    ErrorCode code = status == 401 ? ErrorCode::Unauthenticated
        : status == 403            ? ErrorCode::PermissionDenied
        : status == 404            ? ErrorCode::NotFound
        : status == 400            ? ErrorCode::InvalidArgument
                                   : ErrorCode::Internal;
    // The code and message chosen from the status are fallbacks, and each is replaced separately.
    // A 403 whose body has a message but no known code name stays PermissionDenied and takes the
    // body's message. A body that cannot be parsed leaves both fallbacks in place.
    try {
        const Value parsed = fromJsonText(body.toStdString());
        if (const Value *error = parsed.get("error")) {
            if (const Value *name = error->get("code"); name && name->isString())
                code = errorCodeFromName(name->asString()).value_or(code);
            if (const Value *text = error->get("message"); text && text->isString())
                message = text->asString();
        }
    } catch (const BackendError &) {
    }
    return BackendError(code, message);
}

// "path=P[&contentType=T][&cacheControl=C]", each value percent-encoded whole.
QString uploadQuery(const StorageReference &ref, const SettableMetadata &metadata)
{
    // Without the encoding, an "&" inside a file name would start a new parameter; encoded it is
    // "%26" and stays part of the value.
    const auto item = [](const char *name, const std::string &value) {
        return QString::fromLatin1(name) + QLatin1Char('=')
               + QString::fromStdString(support::percentEncode(value));
    };
    QString query = item("path", ref.fullPath());
    if (metadata.contentType)
        query += QLatin1Char('&') + item("contentType", *metadata.contentType);
    if (metadata.cacheControl)
        query += QLatin1Char('&') + item("cacheControl", *metadata.cacheControl);
    return query;
}

// All parameters are taken by value because the coroutine goes on after putFile has returned and
// may outlive the storage object. Its share of the network manager keeps the transfer running in
// that case.
QCoro::Task<> runUpload(std::shared_ptr<detail::UploadState> state, QPointer<RemoteConnection> connection,
                        std::shared_ptr<QNetworkAccessManager> network, StorageReference ref, std::filesystem::path path,
                        SettableMetadata metadata)
{
    try {
        // Thrown inside the try block, so a bad reference or an unreadable file reaches the caller
        // through the task, not as an exception from putFile.
        if (ref.isRoot())
            throwInvalidArgument("Cannot upload to the root of the file store");
        QFile file(QString::fromStdString(path.string()));
        if (!file.open(QIODevice::ReadOnly))
            throwInvalidArgument("Cannot read the file to upload");
        const std::int64_t total = file.size();
        state->progress({TaskSnapshot::State::Running, 0, total, ref});
        // Runs at most twice: attempt 0, and one repeat after a token refresh. The request is
        // rebuilt on each pass so that the repeat carries the new token.
        for (int attempt = 0;; ++attempt) {
            if (!connection)
                throw closed();
            QUrl url = RemoteStorage::httpBase(connection->options().url);
            url.setPath(QStringLiteral("/v0/upload"));
            // The values are already percent-encoded, so strict mode takes the query as it stands
            // and attempts no repair.
            url.setQuery(uploadQuery(ref, metadata), QUrl::StrictMode);
            QNetworkRequest request(url);
            request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(connection->identityToken()));
            // The body's own type; the object's metadata travels in the query.
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
            // The first attempt has moved the read position; without the rewind a repeat would
            // send only what is left of the file.
            file.seek(0);
            // The reply reads from the file while the transfer runs, so the file must stay open
            // until it finishes. Both live in the coroutine's frame across the wait, and the
            // reply, declared later, is destroyed first.
            std::unique_ptr<QNetworkReply> reply(network->post(request, &file));
            // Reports only forward steps (the transfer ends with a (0, 0) report).
            auto reported = std::make_shared<std::int64_t>(0);
            // For a file of 1000 bytes, reports of 400, 400, 700 and 0 give two snapshots, 400 and
            // 700. The mark belongs to one attempt, so a repeated upload counts up from the start
            // again.
            QObject::connect(reply.get(), &QNetworkReply::uploadProgress,
                             [state, ref, total, reported](qint64 sent, qint64) {
                                 const std::int64_t now = std::min<std::int64_t>(sent, total);
                                 if (now <= *reported || state->finished)
                                     return;
                                 *reported = now;
                                 state->progress({TaskSnapshot::State::Running, now, total, ref});
                             });
            // Holds the reply weakly, so calling it after the reply is gone does nothing.
            state->abortTransfer = [r = QPointer<QNetworkReply>(reply.get())] {
                if (r)
                    r->abort();
            };
            co_await qCoro(reply.get()).waitForFinished();
            state->abortTransfer = nullptr;
            // An abort also ends the wait, with a network error on the reply. The flag is tested
            // first so that the task fails with Cancelled and not with that error.
            if (state->cancelRequested)
                throw BackendError(ErrorCode::Cancelled, "The upload was cancelled.");
            const QByteArray body = reply->readAll();
            if (reply->error() == QNetworkReply::NoError) {
                state->succeed({TaskSnapshot::State::Success, total, total, ref});
                co_return;
            }
            BackendError failure = httpFailure(*reply, body);
            // The connection may have gone during the transfer, hence the new test before it is
            // used. If the refresh yields false, the original refusal is thrown.
            if (failure.code() == ErrorCode::Unauthenticated && attempt == 0 && connection) {
                auto refreshed = connection->refreshIdentity();
                if (co_await std::move(refreshed))
                    continue;
            }
            throw failure;
        }
    } catch (...) {
        // Every failure above ends here. Without this call the listeners would get no error and
        // coroutines waiting in result() would stay suspended.
        state->fail(std::current_exception());
    }
}

} // namespace

RemoteStorage::RemoteStorage(RemoteConnection &connection)
    : _connection(&connection)
{
}

// Keeps only host and port; the socket's path and query are dropped. Any scheme other than wss
// gives http. A URL without a port yields -1, which setPort takes as "no port", so the default of
// the new scheme applies.
QUrl RemoteStorage::httpBase(const QUrl &socketUrl)
{
    QUrl base;
    base.setScheme(socketUrl.scheme() == QLatin1String("wss") ? QStringLiteral("https") : QStringLiteral("http"));
    base.setHost(socketUrl.host());
    base.setPort(socketUrl.port());
    return base;
}

UploadTask RemoteStorage::putFile(const StorageReference &ref, std::filesystem::path file, SettableMetadata metadata)
{
    auto state = std::make_shared<detail::UploadState>();
    // Set before the upload starts so that snapshot() has the reference from the beginning; the
    // total stays 0 until the file has been opened.
    state->latest = TaskSnapshot{TaskSnapshot::State::Running, 0, 0, ref};
    UploadTask task(state);
    async::spawn(runUpload(state, _connection, _network, ref, std::move(file), std::move(metadata)), "upload");
    return task;
}

QCoro::Task<std::string> RemoteStorage::downloadUrl(const StorageReference &ref)
{
    if (!_connection)
        throw closed();
    Map body;
    // The reference is read before the first suspension, so the caller's object need not live
    // until the reply arrives.
    body.set("path", Value(ref.fullPath()));
    auto request = _connection->authorizedRequest(std::string(wire::frame_types::kObjectUrl), std::move(body));
    const Value result = co_await std::move(request);
    // Points into the result, which therefore has to stay a local until the text is copied out.
    const Value *url = result.get("downloadUrl");
    if (!url || !url->isString())
        throw BackendError(ErrorCode::Internal, "The backend's reply has no download address");
    co_return url->asString();
}

QCoro::Task<> RemoteStorage::deleteObject(const StorageReference &ref)
{
    if (!_connection)
        throw closed();
    Map body;
    body.set("path", Value(ref.fullPath()));
    auto request = _connection->authorizedRequest(std::string(wire::frame_types::kDeleteObject), std::move(body));
    // The reply's value is not used: returning without an exception is the success.
    co_await std::move(request);
}

} // namespace veltrana::backend
