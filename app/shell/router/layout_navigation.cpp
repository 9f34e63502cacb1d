/*
 * Turns a request to show a detail or a task into the router call that suits the window's width.
 * Both open functions fetch the router first and return after a warning if it is not ready, so
 * that request is dropped, not queued. For a detail the layout chooses between go() and push();
 * for a task it chooses between two locations, and the task is pushed either way.
 */
#include "app/shell/router/layout_navigation.h"

#include "app/core/logging/shared_logger.h"
#include "app/shell/layout_breakpoints.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/router_view.h"

#include "lib/support/percent_encoding.h"

namespace veltrana {

namespace {

GoRouterService *routerForNavigation()
{
    GoRouterService *service = GoRouterService::maybeInstance();
    if (!service)
        sharedLogger()->warn("Navigation asked for before the router is ready");
    return service;
}

// An id as one path segment (a "/" or "?" in it cannot reach another route).
QString locationSegment(const QString &id)
{
    // For example, the id "a/b" becomes "a%2Fb".
    return QString::fromStdString(support::percentEncode(id.toStdString()));
}

} // namespace

QString taskLocation(const QString &projectId, const QString &taskId)
{
    // Matches the "projectTask" route below "projectBoard": ids p1 and t1 give
    // "/project/p1/task/t1".
    return QStringLiteral("/project/") + locationSegment(projectId) + QStringLiteral("/task/") + locationSegment(taskId);
}

QString standaloneTaskLocation(const QString &projectId, const QString &taskId)
{
    return QStringLiteral("/task/") + locationSegment(projectId) + QLatin1Char('/') + locationSegment(taskId);
}

void openDetailForLayout(QWidget *context, const QString &location, std::any extra)
{
    GoRouterService *router = routerForNavigation();
    if (!router)
        return;
    // location() carries no query, so a location passed with one does not compare equal and goes
    // on to go().
    if (LayoutBreakpoints::isWideLayout(context) && router->location() == location) {
        // It shows already: the keyboard goes where typing goes in it (a conversation's
        // composer), as when it opened.
        if (QWidget *target = context ? RouterView::typingTargetOnTop(context->window()) : nullptr)
            target->setFocus(Qt::OtherFocusReason);
        // Nothing is navigated here, so the extra object is discarded.
        return;
    }
    if (LayoutBreakpoints::isWideLayout(context))
        router->go(location, std::move(extra));
    else
        router->push(location, std::move(extra));
}

void openTaskForLayout(QWidget *context, const QString &projectId, const QString &taskId, std::any extra)
{
    GoRouterService *router = routerForNavigation();
    if (!router)
        return;
    // Pushed on both layouts, so a pop leads back to the page the task was opened from.
    router->push(LayoutBreakpoints::isWideLayout(context) ? taskLocation(projectId, taskId)
                                                          : standaloneTaskLocation(projectId, taskId),
                 std::move(extra));
}

} // namespace veltrana
