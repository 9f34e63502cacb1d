/*
 * Opens the network module on first use and makes HTTP clients from it. The outcome of the single
 * load attempt sits in one process-wide state, which networkModule() fills and
 * networkModuleError() reads. Without the module, clients still come back, but their requests end
 * in an error through the usual callbacks, so callers need no separate path. httpGet gathers those
 * callbacks into one awaited result.
 */
#include "app/core/modules/network_module_loader.h"

#include "app/core/modules/module_library.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QTimer>

namespace veltrana {

namespace {

ProgramModuleState<net::NetworkModule> &networkModuleState()
{
    static ProgramModuleState<net::NetworkModule> state;
    return state;
}

// Requests when the module is missing: each fails, from the event loop, with the reason.
class UnavailableHttpClient final : public net::HttpClient
{
public:
    explicit UnavailableHttpClient(QString reason) : _reason(std::move(reason)) {}

    std::unique_ptr<net::HttpTransfer> get(const net::HttpRequest &, net::HttpTransfer::Callbacks callbacks) override
    {
        auto transfer = std::make_unique<Transfer>();
        // The zero delay keeps finished from running inside get(), so the caller already holds its
        // transfer when the failure arrives. The reason is copied because the client may be gone
        // by then.
        QTimer::singleShot(0, &transfer->context, [finished = std::move(callbacks.finished), reason = _reason] {
            if (finished)
                finished(0, net::HttpTransfer::kModuleMissing, reason);
        });
        return transfer;
    }

private:
    struct Transfer final : net::HttpTransfer
    {
        QObject context; // the queued failure ends with the transfer
    };
    QString _reason;
};

} // namespace

net::NetworkModule *loadNetworkModule(const QStringList &folders, QString *error)
{
    return openProgramModule<net::NetworkModule>(kNetworkModuleFileName, net::kNetworkModuleFactory,
                                                 net::kNetworkModuleApiVersion, folders, error);
}

net::NetworkModule *networkModule()
{
    return programModuleOnce(networkModuleState(), "Network module",
                             [](QString *error) { return loadNetworkModule(programModuleFolders(), error); });
}

QString networkModuleError()
{
    return networkModuleState().error;
}

std::unique_ptr<net::HttpClient> makeHttpClient(const QString &diskCacheFolder, qint64 diskCacheBytes)
{
    if (net::NetworkModule *module = networkModule())
        return module->makeHttpClient(diskCacheFolder, diskCacheBytes);
    // networkModule() has run by now, which matters because the error text is empty until a load
    // has failed.
    return std::make_unique<UnavailableHttpClient>(QStringLiteral("Network module not available: ") +
                                                   networkModuleError());
}

QCoro::Task<HttpResult> httpGet(net::HttpClient &client, net::HttpRequest request)
{
    // QPromise cannot be copied, so the callback shares it by pointer; body is shared because both
    // callbacks use it.
    auto promise = std::make_shared<QPromise<HttpResult>>();
    auto body = std::make_shared<QByteArray>();
    promise->start();
    QFuture<HttpResult> answer = promise->future();
    net::HttpTransfer::Callbacks callbacks;
    callbacks.data = [body](const QByteArray &bytes) { *body += bytes; };
    callbacks.finished = [promise, body](int status, int error, const QString &errorText) {
        promise->addResult(HttpResult{status, std::move(*body), error, errorText});
        promise->finish();
    };
    // The transfer lives in the coroutine's frame across the wait, so destroying the waiting task
    // destroys it too.
    const std::unique_ptr<net::HttpTransfer> transfer = client.get(request, std::move(callbacks));
    co_return co_await answer;
}

} // namespace veltrana
