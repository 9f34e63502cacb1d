#pragma once

// What the App needs from the network libraries (Qt Network, Qt WebSockets and QCoro's
// network awaiters): the clients of a veltrana-backend over its WebSocket and HTTP, and plain
// HTTP GET requests (pictures, documents, the GIF search, the internet probes). One shared
// library implements them (impl/); the App opens it the first time one of them is wanted
// (app/core/modules/network_module_loader.h), which is after the first frame, so that the
// program starts without loading those libraries.
//
// Unlike the media module, the library is made of the program's own code (the remote clients
// of backend/client/remote, with the code below them linked in). The program exports what the
// library refers to and the program holds (host/CMakeLists.txt), so the library's references
// resolve to the program's copy; objects, exceptions and singletons cross this header as
// within the program.
// Callbacks are called on the main thread, never after their object is destroyed.
// Main thread only. A change to any class here changes kNetworkModuleApiVersion.

#include "app/network_module/http_client.h"

#include "backend/client/backend_clients.h"

#include <QString>
#include <QUrl>

#include <filesystem>
#include <memory>

namespace veltrana::net {

inline constexpr int kNetworkModuleApiVersion = 1;

// The name of the library's one entry: NetworkModule *(int apiVersion). It answers the
// process's module (owned by the library, never freed), or nullptr when apiVersion is not the
// one it was built with.
inline constexpr const char *kNetworkModuleFactory = "veltranaNetworkModule";

class NetworkModule
{
public:
    virtual ~NetworkModule() = default;

    // The clients of the veltrana-backend at `url`, its WebSocket address (ws://host:port/ or
    // wss://...), over one connection (backend/client/remote/remote_clients.h says how they
    // start and what they keep); the App's data folder holds what they keep on the device.
    virtual std::unique_ptr<BackendClients> openRemoteBackend(const QUrl &url,
                                                              const std::filesystem::path &appDataFolder) = 0;
    // Requests sharing their connections; with a disk cache in diskCacheFolder (at most
    // diskCacheBytes) when the folder is not empty.
    virtual std::unique_ptr<HttpClient> makeHttpClient(const QString &diskCacheFolder, qint64 diskCacheBytes) = 0;
};

} // namespace veltrana::net
