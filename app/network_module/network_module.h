#pragma once

// What the App needs from the network libraries (Qt Network, Qt WebSockets and QCoro's
// network awaiters): the clients of a veltrana-backend over its WebSocket and HTTP, and plain
// HTTP GET requests (pictures, documents, the GIF search, the internet probes). One shared
// library implements them (impl/); the App opens it the first time one of them is wanted
// (app/core/modules/network_module_loader.h), which is after the first frame, so that the
// program starts without loading those libraries.
//
// Unlike the media module, the library is made of the program's own code (the remote clients
// of backend/client/remote) and calls the program's code below them. The program exports its
// symbols, and the library's references to that code resolve to the program's copy; so
// objects, exceptions and singletons cross this header as within the program.
// Callbacks are called on the main thread, never after their object is destroyed.
// Main thread only. A change to any class here changes kNetworkModuleApiVersion.

#include "app/network_module/http_client.h"

#include "backend/client/analytics.h"
#include "backend/client/auth.h"
#include "backend/client/database.h"
#include "backend/client/functions.h"
#include "backend/client/messaging.h"
#include "backend/client/storage.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <memory>

namespace veltrana::net {

inline constexpr int kNetworkModuleApiVersion = 1;

// The name of the library's one entry: NetworkModule *(int apiVersion). It answers the
// process's module (owned by the library, never freed), or nullptr when apiVersion is not the
// one it was built with.
inline constexpr const char *kNetworkModuleFactory = "veltranaNetworkModule";
using NetworkModuleFactory = class NetworkModule *(*)(int apiVersion);

// The clients of one veltrana-backend over one connection (backend/client/remote/
// remote_clients.h says how they start and what they keep).
class RemoteBackend
{
public:
    virtual ~RemoteBackend() = default;

    virtual QCoro::Task<bool> start(std::chrono::milliseconds connectTimeout) = 0;
    virtual bool isConnected() = 0;
    virtual backend::Database &database() = 0;
    virtual backend::Auth &auth() = 0;
    virtual backend::Functions &functions() = 0;
    virtual backend::Storage &storage() = 0;
    virtual backend::Messaging &messaging() = 0;
    virtual backend::Analytics &analytics() = 0;
};

class NetworkModule
{
public:
    virtual ~NetworkModule() = default;

    // `url` is the backend's WebSocket address (ws://host:port/ or wss://...); the App's data
    // folder holds what the clients keep on the device.
    virtual std::unique_ptr<RemoteBackend> openRemoteBackend(const QUrl &url,
                                                             const std::filesystem::path &appDataFolder) = 0;
    // Requests sharing their connections; with a disk cache in diskCacheFolder (at most
    // diskCacheBytes) when the folder is not empty.
    virtual std::unique_ptr<HttpClient> makeHttpClient(const QString &diskCacheFolder, qint64 diskCacheBytes) = 0;
};

} // namespace veltrana::net
