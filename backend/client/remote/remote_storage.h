#pragma once

// Storage over veltrana-backend: uploads are HTTP POSTs of the file (streamed from disk,
// with a Running snapshot at each progress report of the transfer) carrying the
// connection's identity token and the metadata given (content type and cache control,
// each only when set); download addresses and deletion go over the socket.
// An upload refused as "unauthenticated" is repeated once after a token refresh.
// Failures as Storage describes, plus "unavailable" when the backend cannot be reached.
//
// Ownership: the connection must outlive this object and its uploads (an upload whose
// connection went away fails with "unavailable"). Main thread only.

#include "backend/client/remote/remote_connection.h"
#include "backend/client/storage.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace veltrana::backend {

class RemoteStorage final : public Storage
{
public:
    explicit RemoteStorage(RemoteConnection &connection);

    UploadTask putFile(const StorageReference &ref, std::filesystem::path file,
                       SettableMetadata metadata = {}) override;
    QCoro::Task<std::string> downloadUrl(const StorageReference &ref) override;
    QCoro::Task<> deleteObject(const StorageReference &ref) override;

    // The HTTP base the socket's URL implies (ws → http, wss → https, same host and port).
    static QUrl httpBase(const QUrl &socketUrl);

private:
    QPointer<RemoteConnection> _connection;
    // Shared with the uploads in flight, which may outlive this object.
    std::shared_ptr<QNetworkAccessManager> _network = std::make_shared<QNetworkAccessManager>();
};

} // namespace veltrana::backend
