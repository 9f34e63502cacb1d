#pragma once

// HTTP GET requests as the network module makes them (network_module.h): this header is
// apart so that the App's classes holding a client need not see the rest of the module.
// Main thread only; callbacks are called on the main thread, never after their transfer is
// destroyed.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace veltrana::net {

// One GET request. Redirects are followed only to addresses as safe as the one before (never
// from https to http).
struct HttpRequest
{
    enum class Cache { normal, preferCache, alwaysNetwork };

    QUrl url;
    std::chrono::milliseconds transferTimeout{0}; // none when zero
    Cache cache = Cache::normal;                  // the client's disk cache, when it has one
};

// A request on its way: destroying it abandons the request, and its callbacks are not called
// any more. A callback may destroy it.
class HttpTransfer
{
public:
    struct Callbacks
    {
        // The answer's status (0 when there is none) and its declared length (-1 when none).
        std::function<void(int status, qint64 declaredLength)> headers;
        // Bytes of the body as they arrive.
        std::function<void(const QByteArray &bytes)> data;
        // Once, at the end: `error` is 0 when the answer arrived whole (whatever its status),
        // else Qt Network's number for what went wrong (kModuleMissing: there is no network
        // module), with its text in errorText (which may name the address).
        std::function<void(int status, int error, const QString &errorText)> finished;
    };

    static constexpr int kModuleMissing = -1;

    virtual ~HttpTransfer() = default;
};

class HttpClient
{
public:
    virtual ~HttpClient() = default;
    virtual std::unique_ptr<HttpTransfer> get(const HttpRequest &request, HttpTransfer::Callbacks callbacks) = 0;
};

} // namespace veltrana::net
