#pragma once

// Which widget the router shows for each route, and how a screen joins the route table.
//
// Every route of the table (go_router_service.cpp) exists from the start and every one has its
// page; should a route have none registered (a page left out of the build), it shows the
// not-found page, and a shell without its widget shows its child alone. A screen joins by
// registering its builder under the route's name, at
// namespace scope in its own .cpp (the layer above the shell cannot be called from here, so
// registration is static):
//
//     VELTRANA_ROUTE_PAGE(conversation, [](const PageState &state, QWidget *context) -> QWidget * {
//         const QString id = state.pathParameter(QStringLiteral("conversationId"));
//         const Conversation *known = state.extraAs<Conversation>();
//         return new ConversationScreen(id, known ? std::optional(*known) : std::nullopt, context);
//     });
//
// The builder runs when the page first shows; `context` is a widget already inside the
// application (look stores up from it: ScreenContext::of(context).store<S>()); the page gets
// its parent after the builder returns. A page lives while its page key stays on the router's
// stack (by default the route name and the matched location, so "/conversation/c1" and
// "/conversation/c2" are two pages). A page that also derives from RoutedPage hears every
// later state of its route (a changed query, a shell's new location).
//
// A shell route (the messaging and projects shells) registers the same way with
// VELTRANA_ROUTE_SHELL(messaging, builder): the builder also gets the child, the widget of
// the shell's own navigator, to place in its layout.
//
// Names: "privacy", "messaging", "conversation", "projects", "projectBoard", "projectTask",
// "myTasks", "profile", "editProfile", "notificationSettings", "themeSettings", "task",
// "createWorkspace", "workspaceSettings", "invitations", "mediaViewer", "messagingSearch",
// "activity", "connectedApps", "mcpAuthorize"; shells "root", "main", "messaging" and
// "projects".
//
// Main thread only; registration happens while the library loads.

#include <QMap>
#include <QString>
#include <QWidget>

#include <any>
#include <functional>
#include <optional>

namespace veltrana {

struct PageState
{
    QString name;     // the route's name; empty for shells and the not-found page
    QString path;     // pages: the location matched up to this route; shells: the location shown
    QString uri;      // the whole location with its query
    QMap<QString, QString> pathParameters;
    QMap<QString, QString> queryParameters; // the first value of each
    std::any extra;   // the object passed with the navigation, if any
    QString error;    // the not-found page: why
    QString pageKey;

    QString pathParameter(const QString &name) const { return pathParameters.value(name); }
    std::optional<QString> queryParameter(const QString &name) const;
    // The extra object when it is a T, else null.
    template<typename T>
    const T *extraAs() const
    {
        return std::any_cast<T>(&extra);
    }
};

// Implemented by pages and shells that follow later states of their route.
class RoutedPage
{
public:
    virtual ~RoutedPage() = default;
    virtual void routeChanged(const PageState &state) = 0;
};

// A page builder may answer null for a state it cannot show: the not-found page shows instead.
using PageBuilder = std::function<QWidget *(const PageState &state, QWidget *context)>;
using ShellBuilder = std::function<QWidget *(const PageState &state, QWidget *context, QWidget *child)>;

class RoutePages
{
public:
    // Registers the page of a route (or a shell); a later registration of the same name
    // replaces the earlier one. Returns true, for static registration.
    static bool registerPage(const QString &routeName, PageBuilder builder);
    static bool registerShell(const QString &shellId, ShellBuilder builder);

    // Null when none is registered.
    static PageBuilder page(const QString &routeName);
    static ShellBuilder shell(const QString &shellId);
};

// Entry points of screens that the shell opens without a route: the root gate's workspace
// creation (onboarding), and sheets or dialogs the shell's widgets open (the switcher's
// "reorderWorkspaces", the quick switcher's "taskSearch"). Registered statically like pages.
class ScreenEntryPoints
{
public:
    using Action = std::function<void(QWidget *context)>;

    static bool setOnboardingPage(std::function<QWidget *()> builder);
    // The registered onboarding page, or null when none is registered.
    static QWidget *buildOnboardingPage();

    static bool setAction(const QString &name, Action action);
    // Runs the action; false (and nothing happens) when none is registered.
    static bool runAction(const QString &name, QWidget *context);
};

} // namespace veltrana

#define VELTRANA_ROUTE_PAGE(routeName, ...)                                                                            \
    static const bool veltranaRoutePage_##routeName =                                                                  \
        ::veltrana::RoutePages::registerPage(QStringLiteral(#routeName), __VA_ARGS__)
#define VELTRANA_ROUTE_SHELL(shellId, ...)                                                                             \
    static const bool veltranaRouteShell_##shellId =                                                                   \
        ::veltrana::RoutePages::registerShell(QStringLiteral(#shellId), __VA_ARGS__)
