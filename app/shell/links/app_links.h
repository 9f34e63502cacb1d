#pragma once

// What a veltrana:// link opens. The one page reached from outside is the consent page of an
// outside application's authorisation request: the backend's authorisation endpoint sends
// the browser to "veltrana:///mcp/authorize?<the request's query>", which opens the route
// "/mcp/authorize" with that query. Every other link is dropped (and, like every link,
// never logged: it may carry a request's state).
//
// Main thread only.

#include <QString>

#include <optional>

namespace veltrana {

class LinkHandoff;

// The route location of an accepted link ("/mcp/authorize?<query>"), or none.
std::optional<QString> locationOfAppLink(const QString &link);

// Opens the link's page over the current one; a consent page on top gives way to the new
// request's. False when the link opens nothing or the router is not up.
bool openAppLink(const QString &link);

// Opens the link the program was started with, then every link handed to it later.
void followAppLinks(LinkHandoff &handoff);

} // namespace veltrana
