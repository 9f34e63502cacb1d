// The application's router: its route table (every location of the route tree to its page,
// parameters and tab), the page kinds' transitions by layout, and RouterView showing the
// pages: registered pages, the not-found page, pages kept by their key, pages of the root
// navigator over the shells, pages that leave the one below visible, focus, painted
// transitions and the layout-dependent navigation helpers.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "app/core/locator/sl.h"
#include "app/shell/layout_breakpoints.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/layout_navigation.h"
#include "app/shell/router/not_found_screen.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/router/router_view.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/theme.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"
#endif

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// A page that shows its route and hears later states.
class ProbePage final : public QWidget, public RoutedPage
{
public:
    // first keeps the state the page was built with, while last moves on with each routeChanged
    // call, so a test can tell a widget that was kept from one that was rebuilt.
    explicit ProbePage(const PageState &state) : first(state), last(state)
    {
        setObjectName(QStringLiteral("probe:") + state.name);
        auto *layout = new QVBoxLayout(this);
        field = new QLineEdit(this);
        layout->addWidget(field);
    }
    // Counts the call as well as storing the state, so that a test can require exactly one
    // notification for one change of location.
    void routeChanged(const PageState &state) override
    {
        last = state;
        ++changes;
    }
    PageState first;
    PageState last;
    int changes = 0;
    // Gives the page something that can take the keyboard focus; the focus test compares it with
    // QApplication::focusWidget().
    QLineEdit *field;
};

// A shell that frames its child.
class ProbeShell final : public QWidget
{
public:
    ProbeShell(const QString &id, QWidget *child)
    {
        setObjectName(QStringLiteral("shell:") + id);
        auto *layout = new QVBoxLayout(this);
        // The margin of 4 makes the shell's frame measurable: a page laid out inside it is smaller
        // than the view, while a page over the shells has the view's full rectangle.
        layout->setContentsMargins(4, 4, 4, 4);
        layout->addWidget(child);
    }
};

// Registrations that last for one test.
class ScopedPages
{
public:
    // Puts the saved builders back, oldest entry first. Register a name at most once per object: a
    // second entry for the same name would hold the probe itself and would be restored last.
    ~ScopedPages()
    {
        for (const auto &[name, builder] : _pages)
            RoutePages::registerPage(name, builder);
        for (const auto &[id, builder] : _shells)
            RoutePages::registerShell(id, builder);
    }
    void probe(const QString &name)
    {
        // The builder in place has to be read before the next line replaces it, as it is what the
        // destructor puts back.
        _pages.emplace_back(name, RoutePages::page(name));
        RoutePages::registerPage(name, [](const PageState &state, QWidget *) { return new ProbePage(state); });
    }
    // The route shows as if its page were not built yet.
    void unbuilt(const QString &name)
    {
        _pages.emplace_back(name, RoutePages::page(name));
        // An empty builder stands for a route without a page; the saved one returns with the
        // destructor.
        RoutePages::registerPage(name, {});
    }
    void shell(const QString &id)
    {
        _shells.emplace_back(id, RoutePages::shell(id));
        // The id is captured by value because the registry keeps the builder after this call has
        // returned.
        RoutePages::registerShell(id, [id](const PageState &, QWidget *, QWidget *child) {
            return new ProbeShell(id, child);
        });
    }

private:
    std::vector<std::pair<QString, PageBuilder>> _pages;
    std::vector<std::pair<QString, ShellBuilder>> _shells;
};

// A router registered in sl (as the App's is) while it lives, with a log capture.
struct RegisteredRouter
{
    test::LogCapture log;
    std::shared_ptr<GoRouterService> service = std::make_shared<GoRouterService>();
    RegisteredRouter()
    {
        // The logger goes into sl before init runs, so that what the service logs from then on can
        // be counted by the tests. Waiting for init means that a test body starts with a finished
        // setup.
        sl().registerSingleton<spdlog::logger>(log.logger);
        test::await(service->init());
        // Registered under the interface type, so code that asks sl for a RouteService gets the
        // same object that the tests reach through service.
        sl().registerSingleton<RouteService>(service);
    }
    // Empties sl so that the next test can register its own logger and router. Tests declare this
    // object first; it is therefore destroyed last, after the window and the scoped pages.
    ~RegisteredRouter() { sl().resetForTests(); }
};

// A window holding the router's view.
struct RouterWindow
{
    // The view takes the service by reference, so the service has to outlive this object. The size
    // matters to the tests, since transitions and the navigation helpers choose by width.
    explicit RouterWindow(GoRouterService &service, QSize size = {1000, 700})
    {
        window.resize(size);
        auto *layout = new QVBoxLayout(&window);
        // Without margins the view is as wide as the window, so a width given by a test is also
        // the width the view has, for example exactly 720 at the breakpoint.
        layout->setContentsMargins(0, 0, 0, 0);
        view = new RouterView(service);
        layout->addWidget(view);
        window.show();
        // Lets the show and layout events run, so that visibility and geometry are settled before
        // the first check.
        QCoreApplication::processEvents();
    }
    QWidget window;
    // Owned by the window: adding it to the layout makes it the window's child, and it is deleted
    // with it.
    RouterView *view;
};

// Joins the names of the matched routes from the outermost to the leaf, shells included, so a
// conversation reads root>main>messaging>conversation. Comparing the whole chain also checks where
// a route is nested.
QString chainOf(const router::RouteMatch &match)
{
    QStringList names;
    for (const auto &route : match.routes)
        names << QString::fromStdString(route.route->name);
    return names.join(QLatin1Char('>'));
}

} // namespace

class RouterTest : public QObject
{
    Q_OBJECT

private slots:
    // With animations off a page change is complete when the navigation call returns, so tests can
    // check the result without waiting. QtTest runs cleanup after a failed test too, so the
    // setting does not leak out.
    void init() { motion::setAnimationsEnabled(false); }
    void cleanup() { motion::setAnimationsEnabled(true); }

    void theRouteTableMapsEachLocationToItsPage_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("chain"); // empty: not found
        QTest::addColumn<QString>("parameters");
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("kind");
        const int tab = int(PageKind::tab), pushed = int(PageKind::pushed), detail = int(PageKind::detail),
                  responsive = int(PageKind::responsive);
        // Builds a row from plain literals. A row with an empty chain expects the not-found entry;
        // the test returns early for it, so the tab and kind given there are not compared.
        const auto row = [](const char *name, const char *location, const char *chain, const char *parameters,
                            int tabIndex, int kind) {
            QTest::newRow(name) << QString::fromUtf8(location) << QString::fromUtf8(chain)
                                << QString::fromUtf8(parameters) << tabIndex << kind;
        };
        row("privacy", "/privacy", "privacy", "", 0, pushed);
        // The name messaging appears twice in the chain because a shell and the page inside it
        // share it. Both this location and /messaging end at that page.
        row("root", "/", "root>main>messaging>messaging", "", 0, tab);
        row("messaging", "/messaging", "root>main>messaging>messaging", "", 0, tab);
        row("conversation", "/conversation/c1", "root>main>messaging>conversation", "conversationId=c1", 0, detail);
        row("projects", "/projects", "root>main>projects>projects", "", 1, tab);
        row("projectBoard", "/project/p1", "root>main>projects>projectBoard", "projectId=p1", 1, detail);
        // The query does not show in the chain or in the path parameters, so this row expects the
        // same values as the one without a task.
        row("projectBoard with a task", "/project/p1?openTaskId=t1", "root>main>projects>projectBoard",
            "projectId=p1", 1, detail);
        // This location nests the task under its board, so the board is part of the match. The
        // location /task/p1/t1 further down carries the same two ids but hangs directly under
        // root.
        row("projectTask", "/project/p1/task/t1", "root>main>projects>projectBoard>projectTask",
            "projectId=p1&taskId=t1", 1, pushed);
        row("myTasks", "/my-tasks", "root>main>projects>myTasks", "", 1, detail);
        row("profile", "/profile", "root>main>profile", "", 2, tab);
        row("editProfile", "/profile/edit", "root>main>profile>editProfile", "", 2, pushed);
        row("notificationSettings", "/profile/notifications", "root>main>profile>notificationSettings", "", 2,
            pushed);
        row("themeSettings", "/profile/theme", "root>main>profile>themeSettings", "", 2, pushed);
        row("task", "/task/p1/t1", "root>task", "projectId=p1&taskId=t1", 1, pushed);
        row("createWorkspace", "/workspaces/create", "root>createWorkspace", "", 0, pushed);
        row("workspaceSettings", "/workspaces/settings", "root>workspaceSettings", "", 0, responsive);
        row("invitations", "/workspaces/invitations", "root>invitations", "", 0, pushed);
        row("mediaViewer", "/mediaViewer", "root>mediaViewer", "", 0, pushed);
        row("messagingSearch", "/search", "root>messagingSearch", "", 0, pushed);
        row("activity", "/activity", "root>activity", "", 0, responsive);
        // The path begins like the profile pages, yet the route is a child of root and not of
        // profile. The tab still comes out as 2, because it is worked out from the location.
        row("connectedApps", "/profile/connections", "root>connectedApps", "", 2, responsive);
        row("mcpAuthorize", "/mcp/authorize?client_id=c&state=s", "root>mcpAuthorize", "", 0, pushed);
        row("unknown", "/nowhere", "", "", 0, tab);
        row("missing id", "/conversation", "", "", 0, tab);
        row("extra segment", "/conversation/c1/more", "", "", 0, tab);
        // From here on ids are refused after decoding: %2E counts as a dot, %2F as a slash and %0A
        // as a line break, so escaping does not get an id past the check.
        row("dot id", "/conversation/..", "", "", 0, tab);
        row("encoded dot id", "/project/%2E", "", "", 1, tab);
        row("slash in id", "/conversation/a%2Fb", "", "", 0, tab);
        row("control in id", "/task/p1/t%0A1", "", "", 1, tab);
        // An id of 1501 characters is refused. The temporary string behind qPrintable lives until
        // the end of this statement, which is long enough because row copies the text.
        row("long id", qPrintable(QStringLiteral("/conversation/") + QString(1501, QLatin1Char('x'))), "", "", 0,
            tab);
        // The path is valid here; the dots in the query parameter alone turn the location into a
        // not-found entry.
        row("bad task query", "/project/p1?openTaskId=..", "", "", 1, tab);
        row("short task", "/task/p1", "", "", 1, tab);
        row("workspaces alone", "/workspaces", "", "", 0, tab);
    }

    // Runs one row through the real service without a view: go, then a look at the top of the
    // stack. Found rows are compared on chain, parameters, kind and tab, and must log nothing.
    void theRouteTableMapsEachLocationToItsPage()
    {
        QFETCH(QString, location);
        QFETCH(QString, chain);
        QFETCH(QString, parameters);
        QFETCH(int, tab);
        QFETCH(int, kind);
        RegisteredRouter router;
        router.service->go(location);
        const router::StackEntry &top = router.service->router().stack().back();
        if (chain.isEmpty()) {
            // A location that matches no route still becomes a stack entry, one without a match.
            // It logs a single route error and counts as an ungated page.
            QVERIFY(!top.match);
            QCOMPARE(router.log.count(spdlog::level::err, "Route error: "), std::size_t(1));
            QVERIFY(router.service->showsUngatedPage.peek());
            return;
        }
        QVERIFY2(top.match, top.error.c_str());
        QCOMPARE(chainOf(*top.match), chain);
        QStringList pairs;
        // The pairs are joined in the order in which the container yields them, so the expected
        // text has to list projectId before taskId.
        for (const auto &[name, value] : top.match->pathParameters)
            pairs << QString::fromStdString(name + "=" + value);
        QCOMPARE(pairs.join(QLatin1Char('&')), parameters);
        const QString leafName = QString::fromStdString(top.match->leaf().name);
        QCOMPARE(int(GoRouterService::pageKindOf(leafName)), kind);
        QCOMPARE(GoRouterService::resolveTabIndex(router.service->location()), tab);
        QCOMPARE(router.service->currentLocation.peek(), router.service->location());
        // Among the locations that match, privacy is the one expected to be ungated; the not-found
        // rows were checked above.
        QCOMPARE(router.service->showsUngatedPage.peek(), leafName == QLatin1String("privacy"));
        QCOMPARE(router.log.errorCount(), std::size_t(0));
    }

    // The function is static and works on the text of the location, so no router is set up.
    // Locations such as /search and /activity, which belong to neither the projects nor the
    // profile group, give tab 0.
    void theTabOfALocationFollowsItsPrefix()
    {
        for (const char *location : {"/projects", "/project/p1", "/project/p1/task/t1", "/task/p1/t1", "/my-tasks"})
            QCOMPARE(GoRouterService::resolveTabIndex(QString::fromLatin1(location)), 1);
        for (const char *location : {"/profile", "/profile/connections"})
            QCOMPARE(GoRouterService::resolveTabIndex(QString::fromLatin1(location)), 2);
        for (const char *location : {"/messaging", "/conversation/c1", "/search", "/activity", "/workspaces/settings"})
            QCOMPARE(GoRouterService::resolveTabIndex(QString::fromLatin1(location)), 0);
    }

    // The rows sit on both sides of two separate limits. Pushed and detail pages change at 720,
    // responsive pages at 710, so at 719 a pushed page already uses cupertino while a responsive
    // one still slides up.
    void pageTransitionsFollowTheWindowWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("pushed");
        QTest::addColumn<int>("detail");
        QTest::addColumn<int>("responsive");
        // The enum values travel as int because a column type has to be known to Qt's meta-type
        // system, and QCOMPARE can print an int when it fails.
        const auto t = [](TransitionType type) { return int(type); };
        QTest::newRow("1440") << 1440 << t(TransitionType::fade) << t(TransitionType::none)
                              << t(TransitionType::slideUp);
        QTest::newRow("720 is wide") << 720 << t(TransitionType::fade) << t(TransitionType::none)
                                     << t(TransitionType::slideUp);
        QTest::newRow("719 is narrow") << 719 << t(TransitionType::cupertino) << t(TransitionType::cupertino)
                                       << t(TransitionType::slideUp);
        QTest::newRow("710 slides up") << 710 << t(TransitionType::cupertino) << t(TransitionType::cupertino)
                                       << t(TransitionType::slideUp);
        QTest::newRow("709 pushes") << 709 << t(TransitionType::cupertino) << t(TransitionType::cupertino)
                                    << t(TransitionType::cupertino);
    }

    void pageTransitionsFollowTheWindowWidth()
    {
        QFETCH(int, width);
        QFETCH(int, pushed);
        QFETCH(int, detail);
        QFETCH(int, responsive);
        QWidget window;
        // The window is resized but not shown; transitionFor needs the width and nothing that
        // depends on visibility.
        window.resize(width, 600);
        QCOMPARE(int(transitionFor(PageKind::tab, &window).type), int(TransitionType::none));
        QCOMPARE(int(transitionFor(PageKind::pushed, &window).type), pushed);
        QCOMPARE(int(transitionFor(PageKind::detail, &window).type), detail);
        const PageTransition slide = transitionFor(PageKind::responsive, &window);
        QCOMPARE(int(slide.type), responsive);
        // A page that slides up is not opaque, which is what keeps the page below on screen; the
        // other transitions cover it.
        QCOMPARE(slide.opaque, slide.type != TransitionType::slideUp);
        if (slide.type == TransitionType::slideUp) {
            QVERIFY(slide.barrierColor);
            // QColor::rgb() leaves the alpha out, so colour and opacity are compared separately.
            // The tolerance absorbs rounding: 0.21 in 8-bit steps is 54/255, about 0.2118.
            QCOMPARE(slide.barrierColor->rgb(), themeColors().contrast.rgb());
            QVERIFY(std::abs(slide.barrierColor->alphaF() - 0.21) < 0.01);
        }
    }

    void pagesComeFromTheRegistryElseTheNotFoundPage()
    {
        RegisteredRouter router;
        ScopedPages pages;
        pages.probe(QStringLiteral("messaging"));
        pages.unbuilt(QStringLiteral("conversation"));
        pages.shell(QStringLiteral("main"));
        RouterWindow shown(*router.service);
        RouterView *view = shown.view;

        auto *messaging = qobject_cast<QWidget *>(view->leafPage());
        // ProbePage has no Q_OBJECT, so qobject_cast cannot identify it and a dynamic_cast is
        // needed.
        QVERIFY(dynamic_cast<ProbePage *>(messaging));
        QCOMPARE(view->leafKey(), QStringLiteral("messaging:/messaging"));
        QVERIFY(messaging->isVisible());
        // ProbeShell has no meta object of its own either, so it is the object name that picks out
        // the right widget here.
        QVERIFY(view->findChild<ProbeShell *>(QStringLiteral("shell:main")));
        // Keys run from the outermost shell to the leaf. A shell's key has its id, a page's key
        // has the route name and the path.
        QCOMPARE(view->allPageKeys(),
                 (QStringList{QStringLiteral("shell:root"), QStringLiteral("shell:main"),
                              QStringLiteral("shell:messaging"), QStringLiteral("messaging:/messaging")}));

        // A route whose page is not built yet shows the not-found page in its place.
        router.service->go(QStringLiteral("/conversation/c1"));
        auto *notFound = qobject_cast<NotFoundScreen *>(view->leafPage());
        QVERIFY(notFound);
        QVERIFY(notFound->isVisible());
        // A route without a page is a known location, so it shows the not-found page without a
        // route error, unlike the invalid id below.
        QCOMPARE(router.log.errorCount(), std::size_t(0));

        // "Go to Messaging" goes back; the page it was on goes from the event loop.
        QPointer<NotFoundScreen> gone = notFound;
        QTest::mouseClick(notFound->goToMessagingButton(), Qt::LeftButton);
        QCOMPARE(router.service->location(), QStringLiteral("/messaging"));
        QVERIFY(dynamic_cast<ProbePage *>(view->leafPage()));
        // The click comes from a button on the page being left, so the page is hidden at once but
        // must still exist while its own signal is being handled. QTRY_VERIFY then runs the event
        // loop until the QPointer turns null.
        QVERIFY(gone && !gone->isVisible());
        QTRY_VERIFY(!gone);

        // An invalid id: the not-found page over everything, and the reason logged.
        router.service->go(QStringLiteral("/conversation/%2E%2E?token=secret"));
        QVERIFY(qobject_cast<NotFoundScreen *>(view->leafPage()));
        // The error page stands alone, without shells, and its key holds the decoded path together
        // with the query. The logged reason has the path without the query, so the token does not
        // reach the log.
        QCOMPARE(view->allPageKeys(), QStringList{QStringLiteral("error:/conversation/..?token=secret")});
        QCOMPARE(router.log.lines("error"),
                 std::vector<std::string>{"Route error: invalid parameter :conversationId in /conversation/.."});
    }

    // Follows one widget through three locations. A change in the query keeps the key and calls
    // routeChanged; a change of projectId makes a new key and with it a new page.
    void aPageKeepsItsWidgetWhileItsKeyStays()
    {
        RegisteredRouter router;
        ScopedPages pages;
        pages.probe(QStringLiteral("projectBoard"));
        RouterWindow shown(*router.service);
        router.service->go(QStringLiteral("/project/p1"), QStringLiteral("the project"));
        auto *board = dynamic_cast<ProbePage *>(shown.view->leafPage());
        QVERIFY(board);
        QCOMPARE(board->first.pathParameter(QStringLiteral("projectId")), QStringLiteral("p1"));
        QCOMPARE(*board->first.extraAs<QString>(), QStringLiteral("the project"));
        // Asking for the extra as another type gives a null pointer, so callers have to check the
        // result before they dereference it.
        QCOMPARE(board->first.extraAs<int>(), nullptr);

        router.service->go(QStringLiteral("/project/p1?openTaskId=t2"));
        QCOMPARE(shown.view->leafPage(), board);
        // One navigation means one notification: the state passed at construction is not reported
        // again through routeChanged.
        QCOMPARE(board->changes, 1);
        QCOMPARE(board->last.queryParameter(QStringLiteral("openTaskId")), std::optional<QString>(QStringLiteral("t2")));
        QCOMPARE(board->last.uri, QStringLiteral("/project/p1?openTaskId=t2"));

        router.service->go(QStringLiteral("/project/p2"));
        // The old board is compared by address and not dereferenced, since the view may delete a
        // replaced page.
        QVERIFY(shown.view->leafPage() != board);
        QCOMPARE(dynamic_cast<ProbePage *>(shown.view->leafPage())->first.path, QStringLiteral("/project/p2"));
    }

    // In the route table editProfile is a child of profile, but its page belongs to the root
    // navigator. The root navigator therefore holds just the root shell and this page, with the
    // main shell and the profile page underneath.
    void pagesOfTheRootNavigatorCoverTheShells()
    {
        RegisteredRouter router;
        ScopedPages pages;
        pages.shell(QStringLiteral("main"));
        pages.probe(QStringLiteral("profile"));
        pages.probe(QStringLiteral("editProfile"));
        RouterWindow shown(*router.service);
        router.service->go(QStringLiteral("/profile/edit"));
        QCOMPARE(shown.view->rootNavigator()->pageKeys(),
                 (QStringList{QStringLiteral("shell:root"), QStringLiteral("editProfile:/profile/edit")}));
        // The profile page was built although the test went straight to its child, because it is
        // part of the matched chain. It stays hidden while the opaque page covers it.
        auto *profile = shown.view->page(QStringLiteral("profile:/profile"));
        QVERIFY(profile);
        QVERIFY(!profile->isVisible());
        QVERIFY(shown.view->leafPage()->isVisible());
        // Equal to the view's rectangle, so the page is outside the probe shell; inside it, the
        // margins of 4 would have made it smaller.
        QCOMPARE(shown.view->leafPage()->geometry(), shown.view->rect());

        // A single go is enough to make pop possible here: it steps to the parent page in the
        // chain and shows the widget that was already built.
        QVERIFY(router.service->canPop());
        router.service->pop();
        QCOMPARE(router.service->location(), QStringLiteral("/profile"));
        QCOMPARE(shown.view->page(QStringLiteral("profile:/profile")), profile);
        QVERIFY(profile->isVisible());
    }

    // The widths lie on either side of 710: at 1000 the page slides up and is not opaque, at 700
    // it pushes and covers everything.
    void aResponsivePageLeavesThePageBelowVisibleOnWideWindows_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("belowVisible");
        QTest::newRow("wide") << 1000 << true;
        QTest::newRow("narrow") << 700 << false;
    }

    void aResponsivePageLeavesThePageBelowVisibleOnWideWindows()
    {
        QFETCH(int, width);
        QFETCH(bool, belowVisible);
        RegisteredRouter router;
        ScopedPages pages;
        pages.probe(QStringLiteral("messaging"));
        pages.probe(QStringLiteral("workspaceSettings"));
        RouterWindow shown(*router.service, QSize(width, 700));
        QWidget *messaging = shown.view->leafPage();
        // push keeps the messaging entry in the stack, so its page still exists below and may stay
        // visible.
        router.service->push(QStringLiteral("/workspaces/settings"));
        QVERIFY(shown.view->leafPage()->isVisible());
        QCOMPARE(messaging->isVisible(), belowVisible);
        auto *barrier = shown.view->findChild<QWidget *>(QStringLiteral("PageBarrier"));
        // The barrier belongs to the transition that slides up, so at the narrow width there must
        // be none at all.
        QCOMPARE(barrier != nullptr, belowVisible);
        if (barrier) {
            // Between the two pages: over the one below, under the page that slid up.
            QVERIFY(barrier->isVisible());
            // Sharing a parent makes the two widgets siblings, so their stacking order decides
            // which one is in front. childAt then returns the topmost widget at the centre, which
            // must not belong to the page below.
            QCOMPARE(barrier->parentWidget(), shown.view->leafPage()->parentWidget());
            QWidget *atCentre = shown.window.childAt(shown.window.rect().center());
            QVERIFY(atCentre && !messaging->isAncestorOf(atCentre) && atCentre != messaging);
        }
        router.service->pop();
        QVERIFY(messaging->isVisible());
        // The barrier may go away from the event loop, so this waits for it. In the narrow row
        // there is none and the check passes at once.
        QTRY_VERIFY(!shown.view->findChild<QWidget *>(QStringLiteral("PageBarrier")));
    }

    void focusMovesIntoAPushedPageAndComesBack()
    {
        RegisteredRouter router;
        ScopedPages pages;
        pages.probe(QStringLiteral("messaging"));
        pages.probe(QStringLiteral("messagingSearch"));
        RouterWindow shown(*router.service);
        // Qt reports a focus widget just for the active window, and activation may arrive later,
        // hence the QTRY_COMPARE on the first focus check.
        QApplication::setActiveWindow(&shown.window);
        auto *messaging = dynamic_cast<ProbePage *>(shown.view->leafPage());
        messaging->field->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), messaging->field);

        router.service->pushNamed(QStringLiteral("messagingSearch"));
        auto *search = dynamic_cast<ProbePage *>(shown.view->leafPage());
        QVERIFY(search && search != messaging);
        // Compared without waiting: the focus has to be in the new page when pushNamed returns.
        // The probe does not ask for it itself, so the router's side must move it.
        QCOMPARE(QApplication::focusWidget(), search->field);

        router.service->pop();
        QCOMPARE(shown.view->leafPage(), messaging);
        QCOMPARE(QApplication::focusWidget(), messaging->field);
    }

    // The width of 600 is narrow, so a pushed page has a cupertino transition that can be played.
    // The same push is made with animations off and then on, to show that the setting decides.
    void changesArePaintedOnlyWithAnimationsOn()
    {
        RegisteredRouter router;
        ScopedPages pages;
        pages.probe(QStringLiteral("messaging"));
        pages.probe(QStringLiteral("messagingSearch"));
        RouterWindow shown(*router.service, QSize(600, 700));
        TransitionPlayer *player = shown.view->transitionPlayer();

        router.service->pushNamed(QStringLiteral("messagingSearch"));
        QVERIFY(!player->isRunning());
        router.service->pop();

        motion::setAnimationsEnabled(true);
        router.service->pushNamed(QStringLiteral("messagingSearch"));
        QVERIFY(player->isRunning());
        QVERIFY(player->isVisible());
        // The real pages are already in their new places under the painted frames.
        QVERIFY(shown.view->leafPage()->isVisible());
        QTRY_VERIFY(!player->isRunning());
        QVERIFY(!player->isVisible());

        // A change while one runs ends the running one first.
        router.service->pop();
        // The pop has started a transition that is not waited for, so the next push arrives in the
        // middle of it and must leave the player running for the new change.
        QVERIFY(player->isRunning());
        router.service->pushNamed(QStringLiteral("messagingSearch"));
        QVERIFY(player->isRunning());
        // finish ends the transition at once and hides the player, without the event loop.
        player->finish();
        QVERIFY(!player->isVisible());

        // Tab pages change without a transition.
        router.service->go(QStringLiteral("/profile"));
        QVERIFY(!player->isRunning());
    }

    // At 720 a detail replaces the stack, leaving 1 entry; at 719 it is pushed on top, leaving 2.
    // The task location changes at the same width.
    void detailsOpenByLayout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("stackAfterDetail");
        QTest::addColumn<QString>("task");
        QTest::newRow("wide") << 720 << 1 << QStringLiteral("/project/p1/task/t1");
        QTest::newRow("narrow") << 719 << 2 << QStringLiteral("/task/p1/t1");
    }

    void detailsOpenByLayout()
    {
        QFETCH(int, width);
        QFETCH(int, stackAfterDetail);
        QFETCH(QString, task);
        RegisteredRouter router;
        RouterWindow shown(*router.service, QSize(width, 600));
        QCOMPARE(LayoutBreakpoints::isWideLayout(shown.view), width >= 720);

        openDetailForLayout(shown.view, QStringLiteral("/conversation/c1"), QStringLiteral("extra"));
        QCOMPARE(router.service->location(), QStringLiteral("/conversation/c1"));
        QCOMPARE(int(router.service->router().stack().size()), stackAfterDetail);
        // The extra has to arrive as a QString: any_cast throws if the entry holds another type or
        // nothing.
        QCOMPARE(std::any_cast<QString>(router.service->router().stack().back().extra), QStringLiteral("extra"));

        router.service->go(QStringLiteral("/project/p1"));
        openTaskForLayout(shown.view, QStringLiteral("p1"), QStringLiteral("t1"));
        QCOMPARE(router.service->location(), task);
        // Both widths give 2 here: go has reset the stack to the board alone, and the task is
        // pushed onto it either way.
        QCOMPARE(router.service->router().stack().size(), std::size_t(2));
        // Ids stay one segment each.
        QCOMPARE(taskLocation(QStringLiteral("a/b"), QStringLiteral("t?1")), QStringLiteral("/project/a%2Fb/task/t%3F1"));
        QCOMPARE(standaloneTaskLocation(QStringLiteral("p 1"), QStringLiteral("t1")), QStringLiteral("/task/p%201/t1"));
    }

    // Drives the service through its interface with no window or view, so navigation must work on
    // the stack alone.
    void namedNavigationServesCodeWithoutWidgets()
    {
        RegisteredRouter router;
        RouteService &service = sl().get<RouteService>();
        service.goNamed(QStringLiteral("conversation"), {{QStringLiteral("conversationId"), QStringLiteral("c9")}});
        QCOMPARE(service.location(), QStringLiteral("/conversation/c9"));
        service.pushNamed(QStringLiteral("messagingSearch"));
        QCOMPARE(service.location(), QStringLiteral("/search"));
        service.pop();
        QCOMPARE(service.location(), QStringLiteral("/conversation/c9"));
        service.pop(); // nothing below: stays
        QCOMPARE(service.location(), QStringLiteral("/conversation/c9"));
        // The route needs a conversationId. Leaving it out does not throw; it puts an entry
        // without a match on the stack and logs the reason.
        service.goNamed(QStringLiteral("conversation"));
        QVERIFY(!router.service->router().stack().back().match);
        QCOMPARE(router.log.lines("error"),
                 std::vector<std::string>{"Route error: missing or invalid parameters for the route conversation"});
    }
};

VELTRANA_WIDGET_TEST(RouterTest);

} // namespace veltrana

#include "router_test.moc"
