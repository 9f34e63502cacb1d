// The signed-in frame and the workspace screens: the main shell wide and narrow (the rail or
// the app bar and bottom bar, the header over the profile page, the badges), the switcher's
// menu, quick task capture, workspace creation (empty, with invitations, refused), the
// invitations page and the reorder sheet.

#include "screenshot_registry.h"
#include "signed_in_backend.h"

#include "app/core/logging/shared_logger.h"
#include "app/data/repositories/project_repository.h"
#include "app/screens/workspaces/create_workspace_screen.h"
#include "app/shell/main/main_screen.h"
#include "app/shell/main/workspace_header.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/route_pages.h"
#include "app/ui/widgets/action_menu.h"

#include <QCoreApplication>
#include <QPushButton>

#include <qcoro/qcorotask.h>

namespace veltrana::screenshots {

namespace {


// Ana with three workspaces, unread channels, notifications and an invitation waiting; the
// first workspace is the active one.
Workspace seedBusyTeam(SignedInBackend &backend)
{
    // Kept because the unread channels, the activation and the returned value all refer to this
    // workspace. The two created after it only fill out Ana's list, so their results are dropped.
    const Workspace harbour = backend.workspaceOfAna(QStringLiteral("Harbour Studio"));
    backend.workspaceOfAna(QStringLiteral("Northwind Design Collective of Greater Manchester"));
    backend.workspaceOfAna(QStringLiteral("Book club"));
    backend.unreadChannel(harbour, QStringLiteral("general"));
    backend.unreadChannel(harbour, QStringLiteral("releases"));
    backend.unreadChannel(harbour, QStringLiteral("design"));
    backend.notifyAna(QStringLiteral("n1"), QStringLiteral("Ben assigned you a task"));
    backend.notifyAna(QStringLiteral("n2"), QStringLiteral("Ben mentioned you"));
    // The workspace has to exist before Ana can be invited to it, so the inner call creates one
    // for Ben first. It stays apart from the three created for Ana.
    backend.inviteAna(backend.workspaceOfBen(QStringLiteral("Okafor & Partners")));
    // Names the active workspace outright, after the others exist, so the choice is stated here
    // and not left to the order of creation.
    backend.makeActive(harbour);
    return harbour;
}

// Discards the Workspace that seedBusyTeam returns, which gives teamApp a seeding callback without
// a result.
void busyTeam(SignedInBackend &backend) { seedBusyTeam(backend); }

QWidget *teamApp(const Context &context)
{
    // Hands over the function itself; the seeding happens when it is called with a backend, not
    // while this line's arguments are evaluated.
    return signedInApp(context.themeName, busyTeam);
}

// The busy team with a project in Ana's workspace, where quick capture files its task.
QWidget *teamWithProjectApp(const Context &context)
{
    return signedInApp(context.themeName, [](SignedInBackend &backend) {
        // The returned workspace supplies the id that ties the project to Harbour Studio, the
        // workspace that was made active.
        const Workspace harbour = seedBusyTeam(backend);
        ProjectRepository projects(*backend.database, sharedLogger());
        // createProject is a coroutine, and waitFor blocks until it has finished. Without the wait
        // the callback could return, and the local repository be destroyed, with the project still
        // unwritten.
        QCoro::waitFor(projects.createProject(Project::initial(harbour.id, QStringLiteral("Website relaunch"),
                                                               std::nullopt, 0xFF3F7FBF,
                                                               QString::fromLatin1(kSignedInUid))));
    });
}

// Shows the app at a location of the router.
std::function<void(QWidget *, const Context &)> at(const QString &location)
{
    // Captures the location by value: the callers pass temporary strings, which are gone by the
    // time a registered screen runs this function.
    return [location](QWidget *widget, const Context &) {
        // The wait comes before the router is asked for. If there is still no router, navigation
        // is skipped and the screen is left wherever it stands.
        untilTheAppShows(widget);
        if (GoRouterService *router = GoRouterService::maybeInstance())
            router->go(location);
        settleScreen();
    };
}

// Opens the switcher's menu and lays it into the window (a menu is a window of its own,
// which a grab of the application would miss).
void withSwitcherMenu(QWidget *widget, const Context &context)
{
    // at() only builds a function, so the second pair of parentheses runs it. The wait, the
    // navigation and the settling are complete before the search for the switcher begins.
    at(QStringLiteral("/profile"))(widget, context);
    WorkspaceSwitcher *switcher = nullptr;
    // findChildren also returns hidden widgets, so visibility decides. With several visible
    // switchers the last one found wins; with none the function returns and the plain profile page
    // remains.
    for (WorkspaceSwitcher *candidate : widget->findChildren<WorkspaceSwitcher *>())
        if (candidate->isVisible())
            switcher = candidate;
    if (!switcher)
        return;
    ActionMenu *menu = switcher->openMenu();
    if (!menu)
        return;
    menu->hide();
    // Qt::Widget drops the window flags, which turns the menu into an ordinary child that a grab
    // of the application includes. Reparenting leaves a widget hidden, hence the explicit show()
    // below.
    menu->setParent(widget, Qt::Widget);
    menu->adjustSize();
    // Places the menu's top left corner at the switcher's bottom left corner, in the window's
    // coordinates. A switcher 40 high at (12, 8) puts the menu at (12, 48). mapTo needs an
    // ancestor as its target, which holds because the switcher was found below this widget.
    menu->move(switcher->mapTo(widget, QPoint(0, switcher->height())));
    menu->show();
    menu->raise();
    settleScreen();
}

// Registered together with teamWithProjectApp, whose seeding adds the project. If no MainScreen is
// found, the projects page is left as it is.
void withQuickCapture(QWidget *widget, const Context &context)
{
    at(QStringLiteral("/projects"))(widget, context);
    if (auto *main = widget->findChild<MainScreen *>())
        main->openQuickCapture();
    settleScreen();
}

QWidget *onboardingApp(const Context &context, bool withInvitations)
{
    // Creates no workspace for Ana in either case; the invitations lead to workspaces of Ben's.
    // The flag is captured by value because the callback outlives no guarantee about this
    // function's parameters.
    return signedInApp(context.themeName, [withInvitations](SignedInBackend &backend) {
        if (!withInvitations)
            return;
        backend.inviteAna(backend.workspaceOfBen(QStringLiteral("Okafor & Partners")));
        backend.inviteAna(backend.workspaceOfBen(QStringLiteral("Riverside Community Garden Volunteers")));
    });
}

void onboardingRefused(QWidget *widget, const Context &)
{
    // Waits for the gate, not for the app as at() does, because this path does no navigation and
    // looks for the creation screen directly.
    untilTheGateSettles(widget);
    // No text is entered before the submission, so the form goes in with its fields as the screen
    // set them up. Without a creation screen the step is skipped.
    if (auto *screen = widget->findChild<CreateWorkspaceScreen *>())
        screen->submit();
    settleScreen();
}

void reorderSheet(QWidget *widget, const Context &context)
{
    at(QStringLiteral("/profile"))(widget, context);
    // The action is looked up by its name, so this string has to match the registered one. The
    // sheet opens over the profile page reached above.
    ScreenEntryPoints::runAction(QStringLiteral("reorderWorkspaces"), widget);
    settleScreen();
}

} // namespace

VELTRANA_SCREENSHOT(Screen{QStringLiteral("frame-messaging"), teamApp, at(QStringLiteral("/messaging")),
                           kWideAndNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("frame-profile"), teamApp, at(QStringLiteral("/profile")),
                           kWideAndNarrow});
// Lists a single size of its own in place of the shared wide and narrow pair.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("frame-detail"), teamApp, at(QStringLiteral("/conversation/c1")),
                           {QSize(600, 800)}});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("switcher-menu"), teamApp, withSwitcherMenu, kWideAndNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("quick-capture"), teamWithProjectApp, withQuickCapture});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("create-workspace"),
                           [](const Context &context) { return onboardingApp(context, false); },
                           [](QWidget *widget, const Context &) { untilTheGateSettles(widget); }, kWideAndNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("create-workspace-invitations"),
                           [](const Context &context) { return onboardingApp(context, true); },
                           [](QWidget *widget, const Context &) { untilTheGateSettles(widget); }, kWideAndNarrow});
// Starts from the same app as the screen with invitations; only the preparation step differs,
// adding the submission.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("create-workspace-refused"),
                           [](const Context &context) { return onboardingApp(context, true); }, onboardingRefused});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("create-workspace-page"), teamApp, at(QStringLiteral("/workspaces/create"))});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("invitations"), teamApp, at(QStringLiteral("/workspaces/invitations")),
                           kWideAndNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("invitations-empty"),
                           [](const Context &context) -> QWidget * {
                               // Seeds one workspace and no invitation, unlike busyTeam, so the
                               // page at the same location has nothing to list.
                               return signedInApp(context.themeName, [](SignedInBackend &backend) {
                                   backend.workspaceOfAna(QStringLiteral("Harbour Studio"));
                               });
                           },
                           at(QStringLiteral("/workspaces/invitations"))});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("reorder-sheet"), teamApp, reorderSheet, kWideAndNarrow});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("not-found"), teamApp, at(QStringLiteral("/nowhere"))});

} // namespace veltrana::screenshots
