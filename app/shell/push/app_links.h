#pragma once

// What a veltrana:// link opens: the consent page of an outside application's authorisation
// request (the backend's authorisation endpoint sends the browser to
// "veltrana:///mcp/authorize?<the request's query>", which opens the route "/mcp/authorize"
// with that query), and a notification's target (PushNotificationService::targetOfLink),
// which PushNotificationService::openTarget opens once the service is up. Every other link is
// dropped (and, like every link, never logged: it may carry a request's state).
//
// Main thread only.

#include <QString>

#include <optional>

namespace veltrana {

class ApplicationBus;
class LinkHandoff;

// The route location of an accepted link ("/mcp/authorize?<query>"), or none.
std::optional<QString> locationOfAppLink(const QString &link);

// Opens the link's page over the current one; a consent page on top gives way to the new
// request's. False when the link opens nothing or the router is not up.
bool openAppLink(const QString &link);

// Opens the link the program was started with, then every link handed to it later; a later
// start without a link brings the window to the front.
void followAppLinks(LinkHandoff &handoff);
// Opens every link the program's name on the session bus receives (those that came before
// first), and brings the window to the front when asked to.
void followApplicationBus(ApplicationBus &bus);

} // namespace veltrana
