/*
 * Turns an incoming veltrana link into a router location and pushes it. locationOfAppLink is the
 * filter: it lets through just the consent path and carries the query along. openAppLink adds the
 * router's state to the decision, and followAppLinks feeds it the start link and later ones.
 */
#include "app/shell/links/app_links.h"

#include "app/core/logging/shared_logger.h"
#include "app/shell/links/link_handoff.h"
#include "app/shell/router/go_router_service.h"

#include <QUrl>

namespace veltrana {

namespace {

constexpr const char *kConsentPath = "/mcp/authorize";

} // namespace

std::optional<QString> locationOfAppLink(const QString &link)
{
    if (!LinkHandoff::isAcceptedLink(link))
        return std::nullopt;
    const QUrl url(link, QUrl::StrictMode);
    // QUrl reports -1 when no port is given, so a link with any port is refused, as are user info
    // and fragments.
    if (!url.isValid() || url.hasFragment() || !url.userInfo().isEmpty() || url.port() != -1)
        return std::nullopt;
    // "veltrana:///mcp/authorize" and "veltrana://mcp/authorize" alike.
    const QString path = url.host().isEmpty() ? url.path() : QLatin1Char('/') + url.host() + url.path();
    if (path != QLatin1String(kConsentPath))
        return std::nullopt;
    QString location = QString::fromLatin1(kConsentPath);
    // The query stays percent-encoded, so an escaped "&" inside a value does not split it.
    if (url.hasQuery())
        location += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    return location;
}

bool openAppLink(const QString &link)
{
    const std::optional<QString> location = locationOfAppLink(link);
    GoRouterService *router = GoRouterService::maybeInstance();
    if (!location || !router || !router->isInitialized()) {
        sharedLogger()->warn("A veltrana link was dropped: it opens nothing here");
        return false;
    }
    // One consent page at a time: a new request replaces the one shown.
    if (QUrl(router->location()).path() == QLatin1String(kConsentPath) && router->canPop())
        router->pop();
    router->push(*location);
    return true;
}

void followAppLinks(LinkHandoff &handoff)
{
    if (const std::optional<QString> link = handoff.takeStartLink())
        openAppLink(*link);
    // The handoff is also the context object, so the connection ends with it.
    QObject::connect(&handoff, &LinkHandoff::linkReceived, &handoff, [](const QString &link) { openAppLink(link); });
}

} // namespace veltrana
