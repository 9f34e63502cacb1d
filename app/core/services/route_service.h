#pragma once

// The navigation service of the App, for code without a widget to navigate from (the push
// notification service, the media viewer's back button). The shell's GoRouterService
// implements it and registers it in sl(); widgets use the shell's router helpers instead.

#include <QMap>
#include <QString>

namespace veltrana {

class RouteService
{
public:
    virtual ~RouteService() = default;

    // Replaces the current location by the location of the named route with those path
    // parameters (no query, no extra object). An unknown name or a missing or invalid
    // parameter shows the not-found page.
    virtual void goNamed(const QString &name, const QMap<QString, QString> &pathParameters = {}) = 0;
    // Pushes the named route (a route without parameters) on top of the current pages.
    virtual void pushNamed(const QString &name) = 0;
    // Closes the current page; nothing when there is nothing to close.
    virtual void pop() = 0;
    // The matched location (path without query) of the current top page.
    virtual QString location() const = 0;

protected:
    RouteService() = default;
};

} // namespace veltrana
