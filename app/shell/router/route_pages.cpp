/*
 * Keeps the process-wide tables that registrations fill and the router reads when it builds a
 * page. Each register or set call stores a builder under its name in one shared registry. Page,
 * shell and action lookups copy the function out, and a name without an entry yields an empty
 * function, which has to be tested before it is called.
 */
#include "app/shell/router/route_pages.h"

#include <QHash>

namespace veltrana {

namespace {

struct PageRegistry
{
    QHash<QString, PageBuilder> pages;
    QHash<QString, ShellBuilder> shells;
    QHash<QString, ScreenEntryPoints::Action> actions;
    std::function<QWidget *()> onboarding;
};

PageRegistry &pageRegistry()
{
    // A local static is constructed at the first call, so a registration running during another
    // source file's static initialization finds the hashes ready.
    static PageRegistry registry;
    return registry;
}

} // namespace

std::optional<QString> PageState::queryParameter(const QString &name) const
{
    const auto it = queryParameters.constFind(name);
    return it == queryParameters.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

bool RoutePages::registerPage(const QString &routeName, PageBuilder builder)
{
    pageRegistry().pages.insert(routeName, std::move(builder));
    return true;
}

bool RoutePages::registerShell(const QString &shellId, ShellBuilder builder)
{
    pageRegistry().shells.insert(shellId, std::move(builder));
    return true;
}

PageBuilder RoutePages::page(const QString &routeName)
{
    return pageRegistry().pages.value(routeName);
}

ShellBuilder RoutePages::shell(const QString &shellId)
{
    return pageRegistry().shells.value(shellId);
}

bool ScreenEntryPoints::setOnboardingPage(std::function<QWidget *()> builder)
{
    pageRegistry().onboarding = std::move(builder);
    return true;
}

QWidget *ScreenEntryPoints::buildOnboardingPage()
{
    const auto &builder = pageRegistry().onboarding;
    return builder ? builder() : nullptr;
}

bool ScreenEntryPoints::setAction(const QString &name, Action action)
{
    pageRegistry().actions.insert(name, std::move(action));
    return true;
}

bool ScreenEntryPoints::runAction(const QString &name, QWidget *context)
{
    // The local copy keeps the function alive while it runs, even if it registers another action
    // under its own name.
    const Action action = pageRegistry().actions.value(name);
    if (!action)
        return false;
    action(context);
    return true;
}

} // namespace veltrana
