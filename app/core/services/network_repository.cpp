/*
 * Finds out whether the internet can be reached by sending a GET to each of a list of addresses;
 * one good answer is enough. The list is fixed when the repository is constructed, so later
 * changes to the setting have no effect on it.
 */
#include "app/core/services/network_repository.h"

#include "app/core/modules/network_module_loader.h"

#include <QSettings>

#include <vector>

namespace veltrana {

namespace {

QList<InternetProbe> probesFrom(const QSettings *settings)
{
    // A stored list replaces the defaults instead of adding to them. If none of its entries is
    // usable there are no probes, and hasInternetAccess() answers false.
    QStringList addresses = kDefaultProbeAddresses;
    if (settings && settings->contains(QString::fromLatin1(kNetworkProbeAddressesSetting)))
        addresses = settings->value(QString::fromLatin1(kNetworkProbeAddressesSetting)).toStringList();
    QList<InternetProbe> probes;
    for (const QString &address : addresses) {
        const QUrl url(address.trimmed(), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            probes.append(InternetProbe{url});
    }
    return probes;
}

} // namespace

InternetConnection::InternetConnection(QList<InternetProbe> probes) : _probes(std::move(probes)) {}

InternetConnection::~InternetConnection() = default;

QCoro::Task<bool> InternetConnection::_probe(InternetProbe probe)
{
    if (!_network)
        _network = makeHttpClient();
    const std::shared_ptr<net::HttpClient> network = _network;
    auto requesting = httpGet(*network, net::HttpRequest{probe.url, probe.timeout});
    const HttpResult reply = co_await std::move(requesting);
    // A 204 counts as access; a 301 or any reply with an error does not.
    co_return reply.error == 0 && reply.status >= 200 && reply.status < 300;
}

QCoro::Task<bool> InternetConnection::hasInternetAccess()
{
    std::vector<QCoro::Task<bool>> running;
    for (const auto &probe : _probes)
        running.push_back(_probe(probe)); // each starts at once
    bool any = false;
    // The wait stands left of || so that every task is awaited; with the operands swapped, the
    // first success would skip the remaining ones.
    for (auto &task : running)
        any = (co_await std::move(task)) || any;
    co_return any;
}

NetworkRepository::NetworkRepository(const QSettings *settings)
    : internetConnection(std::make_unique<InternetConnection>(probesFrom(settings)))
{
}

} // namespace veltrana
