// The signed-in part of the application widget, with every service started as the start-up
// starts them over an in-process backend: the session's stores made at sign-in, bound to
// the active workspace and found from the widget tree, disposed at sign-out and when the
// widget goes, and the gate reading the session's workspaces.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/app_start_support.h"

#include "app/core/logging/shared_logger.h"
#include "app/data/repositories/conversation_repository.h"
#include "app/data/repositories/workspace_repository.h"
#include "app/shell/navigation/tab_location_memory.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/global_providers_widget.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/not_found_screen.h"
#include "app/shell/router/router_view.h"
#include "app/shell/root/veltrana_app.h"
#include "lib/rx/rx.h"
#include "app/stores/auth_store.h"
#include "app/stores/conversations_store.h"
#include "app/stores/workspace_store.h"
#endif

#include <QDialog>
#include <QTest>

namespace veltrana {

using namespace std::chrono_literals;

namespace {

using test::AppUserElsewhere;
using test::reachOutcome;
using test::signInThroughTheStore;

// Reads with peek(), so calling it inside a reaction would add no dependency on the list. A
// channel without a name becomes an empty string, and sorting makes the comparisons independent of
// the order in which the channels are stored.
QStringList channelNames(const ConversationsStore &store)
{
    QStringList names;
    for (const auto &channel : store.channels.peek())
        names << channel.name.value_or(QString());
    names.sort();
    return names;
}

// Made without a parent: whoever calls the page factory must take the widget over. The object name
// is how the tests tell which page the gate shows.
QWidget *pageNamed(const QString &name)
{
    auto *page = new QWidget;
    page->setObjectName(name);
    return page;
}

// Plain widgets serve as pages, so the tests that use them look at the gate and the stores alone.
// Each factory makes a new widget per call, so finding the same pointer later shows that the gate
// kept its page.
VeltranaApp::Options signedInAppPages()
{
    return {.content = [] { return pageNamed(QStringLiteral("content")); },
            .createWorkspace = [] { return pageNamed(QStringLiteral("CreateWorkspaceScreen")); },
            .workspaces = {}};
}

} // namespace

// Takes the application widget through sign-in, changes of workspace and sign-out. Each test
// starts its own services and moves their fake clock by hand, while QTRY_COMPARE runs the real
// event loop for answers that come that way. The services are declared before the application, so
// the application, with the stores working against them, is destroyed first. A test waits for the
// sign-in outcome before it signs anyone in.
class SignedInAppTest : public QObject
{
    Q_OBJECT

private slots:
    void theSessionsStoresFollowSignInTheActiveWorkspaceAndSignOut()
    {
        test::StartedServices services;
        auto &clock = services.clock;
        AppUserElsewhere ann(services.backend(), "ann@example.com");
        const Workspace one = ann.createWorkspace(clock, QStringLiteral("One"));
        const Workspace two = ann.createWorkspace(clock, QStringLiteral("Two"));
        ann.createChannel(clock, one, QStringLiteral("one-general"));
        ann.createChannel(clock, two, QStringLiteral("two-general"));

        auto app = std::make_unique<VeltranaApp>(signedInAppPages());
        app->resize(800, 600);
        app->show();
        QVERIFY(reachOutcome(*app, clock, RootGateOutcome::signIn));
        QCOMPARE(app->session(), nullptr);
        // The baseline for the listener checks below: what is listened to while nobody is signed
        // in. Sign-out must come back to exactly this count.
        const std::size_t signedOutListeners = services.backend().listenerCount();

        // Signing in makes the session's stores, bound to the first workspace; screens and
        // the sheets they open find them through the widget tree.
        signInThroughTheStore(*app, clock, ann);
        QVERIFY(reachOutcome(*app, clock, RootGateOutcome::app));
        QWidget *content = app->root()->currentPage();
        QCOMPARE(content->objectName(), QStringLiteral("content"));
        // A dialog is a window of its own, yet its parent chain leads through the page to the
        // application, and the lookups from the sheet depend on that chain.
        auto *sheet = new QDialog(content); // a sheet a screen opened
        // These shared pointers keep the store objects alive past sign-out, so their disposed
        // state and last contents can still be read.
        auto workspaces = ScreenContext::of(content).store<WorkspaceStore>();
        auto conversations = ScreenContext::of(sheet).store<ConversationsStore>();
        QVERIFY(workspaces && conversations);
        QCOMPARE(workspaces.get(), &app->session()->workspaceStore());
        QCOMPARE(ScreenContext::of(content).store<ConversationsStore>(), conversations);
        QCOMPARE(VeltranaApp::of(sheet), app.get());
        // The application's provider tree holds them.
        QCOMPARE(GlobalProvidersWidget::of(sheet), app->providers());
        QCOMPARE(ScreenContext::of(sheet).store<WorkspaceStore>(), workspaces);
        QCOMPARE(app->providers()->objectName(), QStringLiteral("GlobalProvidersWidget"));
        QCOMPARE(workspaces->activeWorkspaceLive.get()->id, one.id);
        QCOMPARE(conversations->boundWorkspaceId.peek(), std::optional<QString>(one.id));
        // The binding on the line above must hold at once, but the channels arrive from the
        // backend later, so this check retries while the event loop runs.
        QTRY_COMPARE(channelNames(*conversations), QStringList{QStringLiteral("one-general")});
        QVERIFY(services.backend().listenerCount() > signedOutListeners);

        // Another active workspace rebinds them.
        workspaces->setActiveWorkspace(two);
        test::advance(clock, 1s);
        QCOMPARE(conversations->boundWorkspaceId.peek(), std::optional<QString>(two.id));
        // Only the second workspace's channel may remain: a list still fed from the first would
        // also hold one-general.
        QTRY_COMPARE(channelNames(*conversations), QStringList{QStringLiteral("two-general")});

        // Signing out disposes them and ends their listeners before the sign-in store is made.
        test::drive(clock, app->authStore()->signOut());
        QVERIFY(reachOutcome(*app, clock, RootGateOutcome::signIn));
        QCOMPARE(app->session(), nullptr);
        QVERIFY(app->signInStore());
        QVERIFY(workspaces->isDisposed());
        QVERIFY(conversations->isDisposed());
        QCOMPARE(ScreenContext::of(content).store<WorkspaceStore>(), nullptr);
        QCOMPARE(services.backend().listenerCount(), signedOutListeners);
        // Something happens in the workspace the disposed store was last bound to. Its list must
        // still be just two-general a second later, which shows that it no longer takes in
        // changes.
        ann.createChannel(clock, two, QStringLiteral("two-later"));
        test::advance(clock, 1s);
        QCOMPARE(channelNames(*conversations), QStringList{QStringLiteral("two-general")});

        // Signing in again makes new ones; sign-out forgot the preferences, so they start
        // on the first workspace.
        signInThroughTheStore(*app, clock, ann);
        QVERIFY(reachOutcome(*app, clock, RootGateOutcome::app));
        QCOMPARE(app->root()->currentPage(), content); // the content is kept
        QVERIFY(!app->signInStore());
        auto workspacesAgain = ScreenContext::of(sheet).store<WorkspaceStore>();
        auto conversationsAgain = ScreenContext::of(sheet).store<ConversationsStore>();
        // The old pointers are still held, so a new store cannot reuse their address and the
        // inequality proves a new object.
        QVERIFY(workspacesAgain && workspacesAgain != workspaces);
        QVERIFY(conversationsAgain && conversationsAgain != conversations);
        QCOMPARE(workspacesAgain->activeWorkspaceLive.get()->id, one.id);
        QCOMPARE(conversationsAgain->boundWorkspaceId.peek(), std::optional<QString>(one.id));
        QTRY_COMPARE(channelNames(*conversationsAgain), QStringList{QStringLiteral("one-general")});

        // Closing the window with the session running ends it cleanly.
        app.reset();
        test::advance(clock, 1s);
        QVERIFY(workspacesAgain->isDisposed());
        QVERIFY(conversationsAgain->isDisposed());
        // Left: the authentication repository's listener on the user's own document (the
        // services outlive the window, and the user is still signed in).
        QCOMPARE(services.backend().listenerCount(), signedOutListeners + 1);
        QCOMPARE(services.uncaught, std::vector<std::string>{});
    }

    // What a sheet sees of the session through ScreenContext: the viewer, the active
    // workspace and the stores; an observer of the tracked reads follows a change of
    // workspace and the sign-out, one of the untracked reads does not.
    void theScreenContextGivesTheViewerTrackedOrUntracked()
    {
        test::StartedServices services;
        auto &clock = services.clock;
        AppUserElsewhere ann(services.backend(), "ann@example.com");
        const Workspace one = ann.createWorkspace(clock, QStringLiteral("One"));
        const Workspace two = ann.createWorkspace(clock, QStringLiteral("Two"));

        // A widget outside an application, and no widget at all, must give empty answers: a blank
        // viewer, no session and no store.
        QWidget outside;
        QCOMPARE(ScreenContext::of(&outside).viewerId(), QString());
        QVERIFY(!ScreenContext::of(nullptr).peekSession());
        QVERIFY(!ScreenContext::of(&outside).store<WorkspaceStore>());

        auto app = std::make_unique<VeltranaApp>(signedInAppPages());
        app->resize(800, 600);
        app->show();
        QVERIFY(reachOutcome(*app, clock, RootGateOutcome::signIn));
        signInThroughTheStore(*app, clock, ann);
        QVERIFY(reachOutcome(*app, clock, RootGateOutcome::app));
        auto *sheet = new QDialog(app->root()->currentPage());
        // Taken once and kept to the end of the test, so each later read must look up the present
        // state, not what held when the context was made.
        const ScreenContext screen = ScreenContext::of(sheet);
        QCOMPARE(screen.app(), app.get());
        QCOMPARE(screen.authStore(), app->authStore());
        QCOMPARE(screen.store<WorkspaceStore>().get(), &app->session()->workspaceStore());
        QCOMPARE(screen.viewerId(), ann.uid());
        QCOMPARE(screen.peekViewerId(), ann.uid());
        QCOMPARE(screen.session()->user->email, std::optional<QString>(ann.email()));
        QCOMPARE(screen.activeWorkspace()->id, one.id);

        QStringList tracked;
        QStringList untracked;
        // Joins viewer and workspace name, for example Ann's uid followed by @One. A missing
        // workspace leaves the name out; with no viewer either, the entry is just @, which is what
        // the tracked list must end on after sign-out.
        auto seen = [](const QString &viewer, const std::optional<Workspace> &workspace) {
            return viewer + QLatin1Char('@') + (workspace ? workspace->name : QString());
        };
        // autorun runs its body once immediately, which gives the first entry, and again when a
        // value it read through the tracked calls changes. The body appends to a local list by
        // reference, so the watch must not outlive that list.
        rx::Disposer trackedWatch = rx::autorun("T.tracked", [&] {
            tracked << seen(screen.viewerId(), screen.activeWorkspace());
        });
        // The peek reads subscribe to nothing, so this body must run this one time and no more.
        rx::Disposer untrackedWatch = rx::autorun("T.untracked", [&] {
            untracked << seen(screen.peekViewerId(), screen.peekActiveWorkspace());
        });
        const QString annIn = ann.uid() + QLatin1Char('@');
        QCOMPARE(tracked, QStringList{annIn + QStringLiteral("One")});
        QCOMPARE(untracked, tracked);

        screen.store<WorkspaceStore>()->setActiveWorkspace(two);
        test::advance(clock, 1s);
        QCOMPARE(tracked.last(), annIn + QStringLiteral("Two"));
        // The untracked read does see the new workspace when asked; what it lacks is a rerun. So
        // the single One entry found after sign-out means that the body did not run again, not
        // that it read a stale value.
        QCOMPARE(screen.peekActiveWorkspace()->id, two.id);

        test::drive(clock, app->authStore()->signOut());
        QVERIFY(reachOutcome(*app, clock, RootGateOutcome::signIn));
        QCOMPARE(tracked.last(), QStringLiteral("@"));
        QCOMPARE(untracked, QStringList{annIn + QStringLiteral("One")});
        QCOMPARE(screen.viewerId(), QString());
        QVERIFY(!screen.store<WorkspaceStore>());
        trackedWatch.dispose();
        untrackedWatch.dispose();

        // A kept context outlives the application: it answers no stores and no crash.
        app.reset();
        QCOMPARE(screen.app(), nullptr);
        QVERIFY(!screen.activeWorkspace());
        QCOMPARE(services.uncaught, std::vector<std::string>{});
    }

    void aMomentaryDropOfTheSessionKeepsTheAppAndItsStores()
    {
        test::StartedServices services;
        auto &clock = services.clock;
        AppUserElsewhere ann(services.backend(), "ann@example.com");
        ann.createWorkspace(clock, QStringLiteral("One"));
        VeltranaApp app(signedInAppPages());
        app.resize(800, 600);
        app.show();
        QVERIFY(reachOutcome(app, clock, RootGateOutcome::signIn));
        signInThroughTheStore(app, clock, ann);
        QVERIFY(reachOutcome(app, clock, RootGateOutcome::app));
        // Kept to compare addresses at the end. An address alone could be reused, so the test also
        // checks that the workspace store was not disposed.
        SessionStores *session = app.session();
        auto workspaces = ScreenContext::of(app.root()->currentPage()).store<WorkspaceStore>();

        // The session goes stale for a few seconds, then is confirmed again: the gate stays
        // on the application, and nothing is rebuilt.
        const AuthSession fresh = *app.authStore()->session.peek();
        // Only the time of the last confirmation moves, 600 seconds or ten minutes back; the user
        // and the rest of the session stay as they were.
        AuthSession stale = fresh;
        stale.freshlyResolvedAt = fresh.freshlyResolvedAt->addSecs(-600);
        rx::runInAction("test", [&] { app.authStore()->session.set(stale); });
        QVERIFY(!app.authStore()->isSomewhatAuthenticated.get());
        test::advance(clock, 3s, 100ms);
        QCOMPARE(app.root()->outcome(), RootGateOutcome::app);
        QVERIFY(!app.signInStore());
        rx::runInAction("test", [&] { app.authStore()->session.set(fresh); });
        // Waits the full grace counted from the recovery. A timer begun at the drop would have run
        // out within this time, so it must have been called off or have found the session good
        // again.
        test::advance(clock, SignedInStores::kMomentaryDropGrace, 100ms);
        QCOMPARE(app.root()->outcome(), RootGateOutcome::app);
        QCOMPARE(app.session(), session);
        QVERIFY(!workspaces->isDisposed());
        QCOMPARE(services.uncaught, std::vector<std::string>{});
    }

    void theGateShowsOnboardingUntilTheUserHasAWorkspace()
    {
        test::StartedServices services;
        auto &clock = services.clock;
        AppUserElsewhere bea(services.backend(), "bea@example.com");
        VeltranaApp app(signedInAppPages());
        app.resize(800, 600);
        app.show();
        QVERIFY(reachOutcome(app, clock, RootGateOutcome::signIn));

        signInThroughTheStore(app, clock, bea);
        QVERIFY(reachOutcome(app, clock, RootGateOutcome::createWorkspace));
        QCOMPARE(app.root()->currentPage()->objectName(), QStringLiteral("CreateWorkspaceScreen"));
        // The session's stores exist already while onboarding shows, since the gate reads the
        // workspace store to notice the first workspace.
        QVERIFY(app.session());

        // Created by Bea's client elsewhere, not in this window, so the gate must move on from
        // what the backend reports, with no action in the application.
        const Workspace first = bea.createWorkspace(clock, QStringLiteral("First"));
        QVERIFY(reachOutcome(app, clock, RootGateOutcome::app));
        QCOMPARE(app.root()->currentPage()->objectName(), QStringLiteral("content"));
        QCOMPARE(app.session()->workspaceStore().activeWorkspaceLive.get()->id, first.id);
        QCOMPARE(services.uncaught, std::vector<std::string>{});
    }

    // The privacy policy and the not-found page lie outside the gate; everything else waits
    // for a session.
    void pagesOutsideTheGateShowWithoutASession()
    {
        test::StartedServices services;
        auto &clock = services.clock;
        // The router comes with the started services, so it is fetched after them; maybeInstance()
        // can give null, hence the check before use.
        GoRouterService *router = GoRouterService::maybeInstance();
        QVERIFY(router);
        // Made without page options, unlike in the tests above, so the gate shows the
        // application's own routed pages.
        VeltranaApp app;
        app.resize(800, 600);
        app.show();
        QVERIFY(reachOutcome(app, clock, RootGateOutcome::signIn));

        router->go(QStringLiteral("/privacy"));
        // The outcome is app although nobody has signed in: the route alone decides here.
        QVERIFY(reachOutcome(app, clock, RootGateOutcome::app));
        auto *view = qobject_cast<RouterView *>(app.root()->currentPage());
        QVERIFY(view);
        QCOMPARE(view->leafKey(), QStringLiteral("privacy:/privacy"));
        // Without a session the application's search and task-search keys do nothing.
        QTest::keyClick(&app, Qt::Key_K, Qt::ControlModifier);
        QTest::keyClick(&app, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(router->location(), QStringLiteral("/privacy"));
        QVERIFY(!ModalOverlay::topmost(&app));
        router->go(QStringLiteral("/nowhere"));
        QVERIFY(reachOutcome(app, clock, RootGateOutcome::app));
        // Asks the same view that showed the privacy page, so the gate must have kept it while its
        // leaf page changed.
        QVERIFY(qobject_cast<NotFoundScreen *>(view->leafPage()));
        router->go(QStringLiteral("/profile/edit"));
        QVERIFY(reachOutcome(app, clock, RootGateOutcome::signIn));
        router->go(QStringLiteral("/messaging"));
        QVERIFY(reachOutcome(app, clock, RootGateOutcome::signIn));
    }

    void theTabMemoryFollowsTheActiveWorkspaceAndSignOutStartsTheRouterAfresh()
    {
        test::StartedServices services;
        auto &clock = services.clock;
        AppUserElsewhere ann(services.backend(), "ann@example.com");
        const Workspace one = ann.createWorkspace(clock, QStringLiteral("One"));
        const Workspace two = ann.createWorkspace(clock, QStringLiteral("Two"));
        GoRouterService *router = GoRouterService::maybeInstance();
        TabLocationMemory &memory = TabLocationMemory::instance();
        VeltranaApp app;
        app.resize(1000, 700);
        app.show();
        QVERIFY(reachOutcome(app, clock, RootGateOutcome::signIn));
        signInThroughTheStore(app, clock, ann);
        QVERIFY(reachOutcome(app, clock, RootGateOutcome::app));
        QCOMPARE(memory.boundWorkspaceId(), std::optional<QString>(one.id));

        router->go(QStringLiteral("/conversation/c1"));
        // The second argument is the fallback, returned when nothing is recorded for tab 0. Here
        // the answer differs from it, so the conversation was recorded; under workspace two the
        // fallback itself comes back, and under workspace one the conversation is found again.
        QCOMPARE(memory.locationFor(0, QStringLiteral("/messaging")), QStringLiteral("/conversation/c1"));
        app.session()->workspaceStore().setActiveWorkspace(two);
        test::advance(clock, 100ms);
        QCOMPARE(memory.boundWorkspaceId(), std::optional<QString>(two.id));
        QCOMPARE(memory.locationFor(0, QStringLiteral("/messaging")), QStringLiteral("/messaging"));
        app.session()->workspaceStore().setActiveWorkspace(one);
        test::advance(clock, 100ms);
        QCOMPARE(memory.locationFor(0, QStringLiteral("/messaging")), QStringLiteral("/conversation/c1"));

        // Sign-out: the memory is cleared and the next user starts on the first page.
        test::drive(clock, app.authStore()->signOut());
        QVERIFY(reachOutcome(app, clock, RootGateOutcome::signIn));
        QCOMPARE(memory.boundWorkspaceId(), std::nullopt);
        // No tab keeps an entry, so a conversation the last user opened cannot come up for the
        // next one.
        QCOMPARE(memory.locations(), (std::vector<std::pair<int, QString>>{}));
        QCOMPARE(router->location(), QStringLiteral("/messaging"));
        QCOMPARE(services.uncaught, std::vector<std::string>{});
    }
};

VELTRANA_WIDGET_TEST(SignedInAppTest);

} // namespace veltrana

#include "signed_in_app_test.moc"
