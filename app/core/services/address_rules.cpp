#include "app/core/services/address_rules.h"

namespace veltrana {

bool isWebAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

std::optional<QUrl> storedContentAddress(const QString &address)
{
    const QUrl url(address.trimmed());
    if (!isWebAddress(url))
        return std::nullopt;
    return url;
}

} // namespace veltrana
