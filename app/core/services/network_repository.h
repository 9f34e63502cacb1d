#pragma once

// Whether the internet can be reached, judged by a few probe addresses.
//
// The probes are the setting "network/probeAddresses" (a list of http or https
// addresses) or, when unset, kDefaultProbeAddresses: a public DNS resolver's web site, a
// captive-portal check page and an echo service of the caller's address. Each probe has
// a time-out of 3 s and no extra headers; it succeeds when the address answers with a
// 2xx status. Nothing is fetched until someone asks.
//
// Main thread only.

#include <QCoro/QCoroTask>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <memory>

class QSettings;

namespace veltrana::net {
class HttpClient;
}

namespace veltrana {

inline constexpr const char *kNetworkProbeAddressesSetting = "network/probeAddresses";
inline const QStringList kDefaultProbeAddresses = {
    QStringLiteral("https://one.one.one.one/"),
    QStringLiteral("https://connectivity-check.ubuntu.com/internet-check"),
    QStringLiteral("https://icanhazip.com/"),
};

struct InternetProbe
{
    QUrl url;
    std::chrono::milliseconds timeout{3000};
};

class InternetConnection
{
public:
    explicit InternetConnection(QList<InternetProbe> probes);
    ~InternetConnection();
    InternetConnection(const InternetConnection &) = delete;
    InternetConnection &operator=(const InternetConnection &) = delete;

    const QList<InternetProbe> &probes() const { return _probes; }

    // True when at least one probe succeeds. The probes run at the same time; the
    // InternetConnection must outlive the wait. Never throws for network failures.
    QCoro::Task<bool> hasInternetAccess();

private:
    QCoro::Task<bool> _probe(InternetProbe probe);

    QList<InternetProbe> _probes;
    // Shared with the probes in flight.
    std::shared_ptr<net::HttpClient> _network;
};

class NetworkRepository
{
public:
    // Probes from the settings (when given and set), else the defaults. Entries that are
    // not http or https addresses are skipped.
    explicit NetworkRepository(const QSettings *settings = nullptr);

    // Set once in the constructor.
    const std::unique_ptr<InternetConnection> internetConnection;
};

} // namespace veltrana
