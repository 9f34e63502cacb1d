// The network module over Qt Network: the remote clients of backend/client/remote, and GET
// requests over a QNetworkAccessManager.

#include "app/network_module/network_module.h"

#include "backend/client/remote/remote_clients.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace veltrana::net {

namespace {

// Qt reports an error status (404, 503...) as an error of the reply; here it is an answer,
// which the status describes.
bool answeredWhole(int status, QNetworkReply::NetworkError error)
{
    // The two ranges are Qt's errors for 4xx and 5xx answers. A 404 arrives as
    // ContentNotFoundError, inside the first range, and counts as an answer; a connection closed
    // halfway through a 200 gives RemoteHostClosedError, outside both, and stays an error.
    const bool statusError = (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
                             || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
    return error == QNetworkReply::NoError || (status != 0 && statusError);
}

// Hands out the clients of one RemoteClients object, which lives as long as this one: the
// references answered here end with it.
class RemoteBackendClients final : public BackendClients
{
public:
    RemoteBackendClients(const QUrl &url, const std::filesystem::path &appDataFolder)
        : _url(url), _clients(url, appDataFolder)
    {
    }

    QString description() const override
    {
        // Leaves a user name and password written in the address out of the text.
        return QStringLiteral("remote ") + _url.toString(QUrl::RemoveUserInfo);
    }
    QCoro::Task<bool> start(std::chrono::milliseconds connectTimeout) override
    {
        return _clients.start(connectTimeout);
    }
    bool isConnected() override { return _clients.connection().isConnected(); }
    backend::Database &database() override { return _clients.database(); }
    backend::Auth &auth() override { return _clients.auth(); }
    backend::Functions &functions() override { return _clients.functions(); }
    backend::Storage &storage() override { return _clients.storage(); }
    backend::Messaging &messaging() override { return _clients.messaging(); }
    backend::Analytics &analytics() override { return _clients.analytics(); }

private:
    QUrl _url;
    backend::RemoteClients _clients;
};

// Turns the signals of one reply into the three callbacks. The transfer holds the reply until the
// end is reported or the transfer is destroyed; _release() then cuts the signals and leaves the
// deletion to the event loop.
class QtHttpTransfer final : public HttpTransfer
{
public:
    QtHttpTransfer(QNetworkReply *reply, Callbacks callbacks) : _reply(reply), _callbacks(std::move(callbacks))
    {
        // Each callback may end this transfer: nothing here is touched after one returns.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] {
            const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (status.isValid() && status.toInt() >= 300 && status.toInt() < 400)
                return; // a redirect the manager follows
            const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
            if (const auto headers = _callbacks.headers) // a copy: the call may end this transfer
                headers(status.toInt(), length.isValid() ? length.toLongLong() : -1);
        });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { _read(); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [this] {
            // The data callback inside _read() may destroy this transfer, after which no member
            // can be read. The local copy of the flag outlives it and tells.
            const std::shared_ptr<bool> alive = _alive;
            // Takes the bytes still waiting, so that all data is delivered before finished is
            // called.
            _read();
            if (!*alive || !_reply)
                return;
            const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const int error = answeredWhole(status, _reply->error()) ? int(QNetworkReply::NoError) : int(_reply->error());
            const QString errorText = error == QNetworkReply::NoError ? QString() : _reply->errorString();
            // Released before the callback: a transfer destroyed inside it then finds no reply
            // left to abort.
            _release();
            if (_callbacks.finished) {
                // Moved to the stack, so the function stays alive while it runs even if it
                // destroys the transfer that held it.
                const auto finished = std::move(_callbacks.finished);
                finished(status, error, errorText);
            }
        });
    }

    ~QtHttpTransfer() override
    {
        *_alive = false;
        if (QNetworkReply *reply = _reply) {
            // Possibly from inside one of the reply's own signals: it is ended from the loop.
            _release();
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
    }

private:
    void _read()
    {
        if (!_reply)
            return;
        const QByteArray bytes = _reply->readAll();
        if (const auto data = _callbacks.data; data && !bytes.isEmpty()) // a copy, as above
            data(bytes);
    }
    void _release()
    {
        QNetworkReply *reply = _reply;
        _reply = nullptr;
        // The handlers capture this but are connected with the reply as their context, so
        // destroying the transfer does not end them. Without this a later signal would call into a
        // freed object.
        reply->disconnect();
        reply->deleteLater();
    }

    // Becomes null by itself when the manager deletes the reply first, as when the client is
    // destroyed before its transfers.
    QPointer<QNetworkReply> _reply;
    Callbacks _callbacks;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

class QtHttpClient final : public HttpClient
{
public:
    QtHttpClient(const QString &diskCacheFolder, qint64 diskCacheBytes)
    {
        // An empty folder means no disk cache; the cache settings of a request then have nothing
        // to read from.
        if (!diskCacheFolder.isEmpty()) {
            auto *disk = new QNetworkDiskCache(&_network);
            disk->setCacheDirectory(diskCacheFolder);
            disk->setMaximumCacheSize(diskCacheBytes);
            _network.setCache(disk);
        }
        _network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }

    std::unique_ptr<HttpTransfer> get(const HttpRequest &request, HttpTransfer::Callbacks callbacks) override
    {
        QNetworkRequest query(request.url);
        // Zero leaves the request without a time limit.
        if (request.transferTimeout.count() > 0)
            query.setTransferTimeout(int(request.transferTimeout.count()));
        switch (request.cache) {
        case HttpRequest::Cache::normal:
            break;
        // Takes a cached copy before asking the network, where alwaysNetwork goes to the server
        // even when a copy is there.
        case HttpRequest::Cache::preferCache:
            query.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
            break;
        case HttpRequest::Cache::alwaysNetwork:
            query.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
            break;
        }
        return std::make_unique<QtHttpTransfer>(_network.get(query), std::move(callbacks));
    }

private:
    // The replies in flight are its children and end with it.
    QNetworkAccessManager _network;
};

class QtNetworkModule final : public NetworkModule
{
public:
    std::unique_ptr<BackendClients> openRemoteBackend(const QUrl &url,
                                                      const std::filesystem::path &appDataFolder) override
    {
        return std::make_unique<RemoteBackendClients>(url, appDataFolder);
    }
    std::unique_ptr<HttpClient> makeHttpClient(const QString &diskCacheFolder, qint64 diskCacheBytes) override
    {
        return std::make_unique<QtHttpClient>(diskCacheFolder, diskCacheBytes);
    }
};

} // namespace

} // namespace veltrana::net

// C linkage keeps the exported name plain, so that it can be looked up by the string in
// kNetworkModuleFactory.
extern "C" Q_DECL_EXPORT veltrana::net::NetworkModule *veltranaNetworkModule(int apiVersion)
{
    // Checked before any object is handed out: a caller built with other class declarations could
    // not call its virtual methods correctly.
    if (apiVersion != veltrana::net::kNetworkModuleApiVersion)
        return nullptr;
    // Built at the first call with the right version; later calls answer the same object.
    static veltrana::net::QtNetworkModule module;
    return &module;
}
