#pragma once

// The application's router: the RouteService of sl(), holding the one route tree and the
// navigation stack (lib/router) for the life of the process.
//
// Route tree (paths of children relative to their parent page; shells have no path):
//   privacy            /privacy                        top level, outside the root gate
//   shell "root"       (inside the root gate)
//     shell "main"     the main shell: MainScreen with the tab index and the location
//       shell "messaging"
//         messaging    /messaging
//         conversation /conversation/:conversationId
//       shell "projects"
//         projects     /projects
//         projectBoard /project/:projectId  (?openTaskId=)
//           projectTask  task/:taskId
//         myTasks      /my-tasks
//       profile        /profile
//         editProfile, notificationSettings, themeSettings   edit, notifications, theme
//                      (shown by the root navigator, over the main shell)
//     task             /task/:projectId/:taskId
//     createWorkspace  /workspaces/create
//     workspaceSettings /workspaces/settings
//     invitations      /workspaces/invitations
//     mediaViewer      /mediaViewer
//     messagingSearch  /search
//     activity         /activity
//     connectedApps    /profile/connections
//     mcpAuthorize     /mcp/authorize   (keyed by its "client_id", else "mcp")
// The initial location is "/messaging"; "/" goes there too. Id parameters (and the query
// parameter "openTaskId") must be valid ids, else the location shows the not-found page.
// Each route's page comes from RoutePages (route_pages.h); until a screen registers it the
// route shows the not-found page. Every change of the main shell's location is recorded in
// TabLocationMemory. An error page is logged once, at error level, "Route error: " and the
// reason (the path, never the query).
//
// Widgets show the router through RouterView (router_view.h). Main thread only.

#ifndef Q_MOC_RUN // coroutine and rx headers, which moc cannot read
#include "app/core/services/route_service.h"
#include "app/shell/router/page_transitions.h"
#include "lib/router/router.h"
#include "lib/rx/observable.h"

#include <QCoro/QCoroTask>
#endif

#include <QMap>
#include <QObject>
#include <QString>

#include <any>
#include <memory>
#include <vector>

namespace veltrana {

class GoRouterService final : public QObject, public RouteService
{
    Q_OBJECT

public:
    static constexpr const char *kInitialLocation = "/messaging";

    GoRouterService();
    ~GoRouterService() override;

    // Builds the route tree and the router; navigation works once it has completed. Runs once.
    QCoro::Task<> init();
    bool isInitialized() const { return _router != nullptr; }

    void goNamed(const QString &name, const QMap<QString, QString> &pathParameters = {}) override;
    void pushNamed(const QString &name) override;
    void pop() override;
    QString location() const override;

    void go(const QString &location, std::any extra = {});
    void push(const QString &location, std::any extra = {});
    bool canPop() const;
    // The top page's location with its query.
    QString uri() const;

    router::Router &router() { return *_router; }
    const router::Router &router() const { return *_router; }

    // Observed: the top page's location, and whether that page is outside the root gate (the
    // privacy policy and the not-found page, which show with or without a session).
    rx::Observable<QString> currentLocation{"GoRouterService.location"};
    rx::Observable<bool> showsUngatedPage{"GoRouterService.ungated", false};

    // The service registered in sl(), or null before it is ready (or in a test without it).
    static GoRouterService *maybeInstance();

    static std::vector<router::RouteDefinition> routeTree();
    static router::RouteTable::Options tableOptions();
    // The page kind a route's page is shown with (shells and unknown names: tab).
    static PageKind pageKindOf(const QString &routeName);
    // The main shell's tab of a location: 1 for "/projects", "/project/", "/task/" and
    // "/my-tasks", else 2 for "/profile", else 0 (tested in this order).
    static int resolveTabIndex(const QString &location);

signals:
    // After every change of the router's stack.
    void changed();

private:
    void _onChanged();

    std::unique_ptr<router::Router> _router;
    int _listener = -1;
};

} // namespace veltrana
