/*
 * Turns a link into a page, whether it came at program start, from a later start or over the
 * session bus. All routes end in openAppLink(), which first tries the link as a notification
 * target and then as a consent request. A target is opened asynchronously once the push service is
 * ready, while a consent page needs a router that is already initialised.
 */
#include "app/shell/push/app_links.h"

#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/shell/links/application_bus.h"
#include "app/shell/links/link_handoff.h"
#include "app/shell/push/push_notification_service.h"
#include "app/shell/router/go_router_service.h"

#include "lib/async/spawn.h"

#include <QUrl>

namespace veltrana {

namespace {

constexpr const char *kConsentPath = "/mcp/authorize";

// The push service comes up after the router; a target that arrives before waits for it.
QCoro::Task<> openTargetOncePushIsUp(QMap<QString, QString> target)
{
    auto ready = sl().isReadyAsync<PushNotificationService>();
    co_await std::move(ready);
    // Looked up again after the wait; if there is no service even then, the target is dropped
    // silently.
    if (PushNotificationService *push = maybePushNotificationService())
        push->openTarget(std::move(target));
}

} // namespace

std::optional<QString> locationOfAppLink(const QString &link)
{
    if (!LinkHandoff::isAcceptedLink(link))
        return std::nullopt;
    const QUrl url(link, QUrl::StrictMode);
    // A port of -1 means the link names none, so any explicit port is refused.
    if (!url.isValid() || url.hasFragment() || !url.userInfo().isEmpty() || url.port() != -1)
        return std::nullopt;
    // "veltrana:///mcp/authorize" and "veltrana://mcp/authorize" alike.
    const QString path = url.host().isEmpty() ? url.path() : QLatin1Char('/') + url.host() + url.path();
    if (path != QLatin1String(kConsentPath))
        return std::nullopt;
    QString location = QString::fromLatin1(kConsentPath);
    // The query stays percent-encoded, so an escaped "&" inside a value (%26) is not taken for a
    // separator.
    if (url.hasQuery())
        location += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    return location;
}

bool openAppLink(const QString &link)
{
    if (std::optional<QMap<QString, QString>> target = PushNotificationService::targetOfLink(link)) {
        if (!sl().isRegistered<PushNotificationService>()) {
            sharedLogger()->warn("A veltrana link was dropped: it opens nothing here");
            return false;
        }
        async::spawn(openTargetOncePushIsUp(std::move(*target)), "openAppLink.target");
        // True means the target was accepted; its page may open later.
        return true;
    }
    const std::optional<QString> location = locationOfAppLink(link);
    GoRouterService *router = GoRouterService::maybeInstance();
    if (!location || !router || !router->isInitialized()) {
        sharedLogger()->warn("A veltrana link was dropped: it opens nothing here");
        return false;
    }
    // One consent page at a time: a new request replaces the one shown.
    if (QUrl(router->location()).path() == QLatin1String(kConsentPath) && router->canPop())
        router->pop();
    // A consent page that is the only entry cannot be popped, so the new one goes on top of it.
    router->push(*location);
    return true;
}

void followAppLinks(LinkHandoff &handoff)
{
    // The start link is opened before later ones are listened for, so it comes first.
    if (const std::optional<QString> link = handoff.takeStartLink())
        openAppLink(*link);
    QObject::connect(&handoff, &LinkHandoff::linkReceived, &handoff, [](const QString &link) { openAppLink(link); });
    QObject::connect(&handoff, &LinkHandoff::windowRequested, &handoff, [] { raiseVeltranaWindow(); });
}

void followApplicationBus(ApplicationBus &bus)
{
    bus.follow([](const QString &link) { openAppLink(link); }, [] { raiseVeltranaWindow(); });
}

} // namespace veltrana
