/*
 * Adapts the string-based router library to the application's Qt-side RouteService. init() builds
 * the table from routeTree() and tableOptions(), creates the Router, attaches the listener and the
 * back button of detail pages, then calls _onChanged() once by hand. From then on a navigation
 * call is only converted and forwarded, and the result comes back through _onChanged(), which
 * records the tab's location, sets the two observables and emits changed(). The navigation and
 * location methods use _router without a check, so init() must have run before them.
 */
#include "app/shell/router/go_router_service.h"

#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/shell/navigation/tab_location_memory.h"
#include "app/shell/widgets/shared_widgets.h"

#include "backend/common/path.h"
#include "lib/rx/action.h"

#include <QHash>

#include <spdlog/logger.h>

namespace veltrana {

namespace {

using router::RouteDefinition;

std::map<std::string, std::string> toStdParameters(const QMap<QString, QString> &parameters)
{
    std::map<std::string, std::string> out;
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
        out.emplace(it.key().toStdString(), it.value().toStdString());
    return out;
}

// The main shell's page in the tree, or null.
const router::PageNode *mainShellIn(const std::vector<router::PageNode> &pages)
{
    // Depth first, each page before its children. The result points into the vector passed in, so
    // that vector must outlive it; _onChanged() keeps it in a local while it uses the pointer.
    for (const auto &page : pages) {
        // The shell test matters because names are not unique across kinds: "messaging" and
        // "projects" each name both a shell and a page.
        if (page.isShell() && page.route->name == "main")
            return &page;
        if (const auto *found = mainShellIn(page.children))
            return found;
    }
    return nullptr;
}

spdlog::logger &routerLogger() { return *sharedLogger(); }

} // namespace

GoRouterService::GoRouterService() = default;

GoRouterService::~GoRouterService()
{
    // Without a completed init() there is neither a listener nor a back button hook to undo.
    if (!_router)
        return;
    // The listener and the back button functions capture this, so both are detached while the
    // object and its router still exist; otherwise a later call would reach a destroyed service.
    _router->removeListener(_listener);
    DetailBackButton::setNavigation({});
}

std::vector<router::RouteDefinition> GoRouterService::routeTree()
{
    // A child path without a leading slash continues its parent's: "task/:taskId" under
    // "/project/:projectId" matches "/project/p1/task/t1". A page added here also needs an entry
    // in pageKindOf(), else it is shown as a tab. Placing a page at the top level, like "privacy",
    // makes _onChanged() report it as ungated.
    return {
        RouteDefinition::page("privacy", "/privacy"),
        RouteDefinition::shell(
            "root",
            {
                RouteDefinition::shell(
                    "main",
                    {
                        RouteDefinition::shell(
                            "messaging",
                            {RouteDefinition::page("messaging", "/messaging"),
                             RouteDefinition::page("conversation", "/conversation/:conversationId")}),
                        RouteDefinition::shell(
                            "projects",
                            {RouteDefinition::page("projects", "/projects"),
                             RouteDefinition::page("projectBoard", "/project/:projectId",
                                                   {RouteDefinition::page("projectTask", "task/:taskId")}),
                             RouteDefinition::page("myTasks", "/my-tasks")}),
                        RouteDefinition::page(
                            "profile", "/profile",
                            {RouteDefinition::page("editProfile", "edit").onRootNavigator(),
                             RouteDefinition::page("notificationSettings", "notifications").onRootNavigator(),
                             RouteDefinition::page("themeSettings", "theme").onRootNavigator()}),
                    }),
                RouteDefinition::page("task", "/task/:projectId/:taskId"),
                RouteDefinition::page("createWorkspace", "/workspaces/create"),
                RouteDefinition::page("workspaceSettings", "/workspaces/settings"),
                RouteDefinition::page("invitations", "/workspaces/invitations"),
                RouteDefinition::page("mediaViewer", "/mediaViewer"),
                RouteDefinition::page("messagingSearch", "/search"),
                RouteDefinition::page("activity", "/activity"),
                RouteDefinition::page("connectedApps", "/profile/connections"),
                RouteDefinition::page("mcpAuthorize", "/mcp/authorize").keyedBy([](const router::RouteMatch &match) {
                    // The key follows the client: "client_id=abc" gives "mcpAuthorize:abc", and a
                    // location without the parameter gives "mcpAuthorize:mcp".
                    return "mcpAuthorize:" + match.queryParameter("client_id").value_or("mcp");
                }),
            }),
    };
}

router::RouteTable::Options GoRouterService::tableOptions()
{
    // The id limit is the backend's own segment limit, so the router and the backend paths share
    // one constant.
    return {.maxIdBytes = backend::kMaxSegmentBytes,
            .maxLocationBytes = router::Location::kDefaultMaxBytes,
            .idQueryParameters = {"openTaskId"}};
}

PageKind GoRouterService::pageKindOf(const QString &routeName)
{
    // Built on the first call and kept. The shells "messaging" and "projects" share their names
    // with tab pages, so a lookup by name alone gives the right kind for both.
    static const QHash<QString, PageKind> kinds = {
        {QStringLiteral("privacy"), PageKind::pushed},
        {QStringLiteral("messaging"), PageKind::tab},
        {QStringLiteral("conversation"), PageKind::detail},
        {QStringLiteral("projects"), PageKind::tab},
        {QStringLiteral("projectBoard"), PageKind::detail},
        {QStringLiteral("projectTask"), PageKind::pushed},
        {QStringLiteral("myTasks"), PageKind::detail},
        {QStringLiteral("profile"), PageKind::tab},
        {QStringLiteral("editProfile"), PageKind::pushed},
        {QStringLiteral("notificationSettings"), PageKind::pushed},
        {QStringLiteral("themeSettings"), PageKind::pushed},
        {QStringLiteral("task"), PageKind::pushed},
        {QStringLiteral("createWorkspace"), PageKind::pushed},
        {QStringLiteral("workspaceSettings"), PageKind::responsive},
        {QStringLiteral("invitations"), PageKind::pushed},
        {QStringLiteral("mediaViewer"), PageKind::pushed},
        {QStringLiteral("messagingSearch"), PageKind::pushed},
        {QStringLiteral("activity"), PageKind::responsive},
        {QStringLiteral("connectedApps"), PageKind::responsive},
        {QStringLiteral("mcpAuthorize"), PageKind::pushed},
    };
    return kinds.value(routeName, PageKind::tab);
}

int GoRouterService::resolveTabIndex(const QString &location)
{
    // These are plain prefix tests, not segment matches. "/project/42/task/7" matches "/project/"
    // and gives 1, while "/conversation/9" matches nothing and falls through to 0.
    for (const char *prefix : {"/projects", "/project/", "/task/", "/my-tasks"})
        if (location.startsWith(QLatin1String(prefix)))
            return 1;
    if (location.startsWith(QLatin1String("/profile")))
        return 2;
    return 0;
}

GoRouterService *GoRouterService::maybeInstance()
{
    // Registration is tested before readiness, and get() is reached only when both hold.
    if (!sl().isRegistered<RouteService>() || !sl().isReady<RouteService>())
        return nullptr;
    // The cast gives null when the registered RouteService is another implementation, so callers
    // must handle null even after startup.
    return dynamic_cast<GoRouterService *>(&sl().get<RouteService>());
}

QCoro::Task<> GoRouterService::init()
{
    // A second call leaves the existing router, its stack and its listener alone.
    if (_router)
        co_return;
    auto table = std::make_shared<const router::RouteTable>(routeTree(), tableOptions());
    router::Router::Options options;
    options.initialLocation = kInitialLocation;
    // Only a path without segments, such as "/", is redirected. "/messaging" has one segment, so
    // the target is not redirected again.
    options.redirect = [](const router::Location &location) -> std::optional<std::string> {
        if (location.segments.empty())
            return std::string(kInitialLocation);
        return std::nullopt;
    };
    _router = std::make_unique<router::Router>(std::move(table), std::move(options));
    // The id is kept because the destructor needs it to remove the listener.
    _listener = _router->addListener([this] { _onChanged(); });
    // The back button of detail pages on narrow windows pops when it can, else goes.
    DetailBackButton::setNavigation({.canPop = [this] { return canPop(); },
                                     .pop = [this] { pop(); },
                                     .go = [this](const QString &location) { go(location); }});
    // Publishes the starting location at once, so the observables and the tab memory need not wait
    // for a first navigation.
    _onChanged();
    co_return;
}

void GoRouterService::goNamed(const QString &name, const QMap<QString, QString> &pathParameters)
{
    _router->goNamed(name.toStdString(), toStdParameters(pathParameters));
}

void GoRouterService::pushNamed(const QString &name)
{
    _router->pushNamed(name.toStdString());
}

void GoRouterService::pop()
{
    _router->pop();
}

QString GoRouterService::location() const
{
    return QString::fromStdString(_router->location());
}

void GoRouterService::go(const QString &location, std::any extra)
{
    // The extra object travels beside the location, not inside it; the media viewer's page, for
    // one, reads its arguments from there.
    _router->go(location.toStdString(), std::move(extra));
}

void GoRouterService::push(const QString &location, std::any extra)
{
    _router->push(location.toStdString(), std::move(extra));
}

bool GoRouterService::canPop() const
{
    return _router->canPop();
}

QString GoRouterService::uri() const
{
    return QString::fromStdString(_router->uri());
}

void GoRouterService::_onChanged()
{
    // Relies on the stack holding at least one entry. The reference points into the router's
    // stack, so what is needed from it is worked out before the observables are set, as an
    // observer might navigate.
    const router::StackEntry &top = _router->stack().back();
    if (!top.match)
        routerLogger().error("Route error: {}", top.error);
    const auto pages = _router->pages();
    // The location comes from the shell's own state, not from the top entry, which may be a page
    // outside the shell. A shell at "/project/42" is recorded under tab 1; with no main shell in
    // the tree the memory stays as it was.
    if (const router::PageNode *main = mainShellIn(pages)) {
        const QString path = QString::fromStdString(_router->stateOf(*main).matchedLocation);
        TabLocationMemory::instance().record(resolveTabIndex(path), path);
    }
    // A page without a parent route lies outside the root gate: "/privacy" gives true,
    // "/messaging" gives false. An entry without a match shows the not-found page and counts as
    // ungated too.
    const bool ungated = !top.match || !top.match->leaf().parent;
    // One action covers both values, so observers see them change together. changed() follows it,
    // so its slots already read the new values.
    rx::runInAction("GoRouterService.changed", [&] {
        currentLocation.set(location());
        showsUngatedPage.set(ungated);
    });
    emit changed();
}

} // namespace veltrana
