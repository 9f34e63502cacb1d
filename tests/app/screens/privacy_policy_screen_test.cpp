// The privacy policy screen over the App's services on an in-process backend (its states,
// the date it shows, retry, the back button), and the journey against a veltrana-backend
// process on loopback: opened from the sign-in screen without a session and by its route
// with one, showing what the operator published with veltrana-admin in another process.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN
#include "tests/app/journey_fixture.h"
#include "tests/app/shell/app_start_support.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_support.h"

#include "app/core/locator/sl.h"
#include "app/screens/privacy/privacy_policy_screen.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/root/veltrana_sign_in_screen.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/router_view.h"
#include "app/shell/widgets/page_app_bar.h"
#include "app/stores/auth_store.h"
#include "app/stores/privacy_policies_store.h"
#include "app/ui/html/html_text_widget.h"
#include "app/ui/kit/text_label.h"
#include "backend/common/write.h"
#include "lib/async/spawn.h"
#include "lib/rx/reaction.h"
#endif

#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

namespace veltrana {

using namespace std::chrono_literals;

namespace {

// A policy document as the operator's tool writes it; times in seconds since 1970.
backend::Map policyDocument(const std::string &version, const std::string &content, std::int64_t created,
                            std::optional<std::int64_t> published)
{
    backend::Map data{{"version", version}, {"content", content}, {"createdAt", backend::Timestamp{created, 0}}};
    if (published)
        data.set("publishedAt", backend::Timestamp{*published, 0});
    return data;
}

void publish(test::StartedServices &services, const std::string &id, backend::Map data)
{
    services.backend().serverStore().commit(
        backend::CallerContext::system(),
        {backend::Write::set(backend::DocumentPath::parse("privacyPolicies/" + id), std::move(data))});
}

bool reachView(async::FakeClock &clock, const PrivacyPolicyScreen &screen, PrivacyPolicyScreen::View view)
{
    for (int i = 0; i < 100 && screen.view() != view; ++i)
        test::advance(clock, 20ms);
    return screen.view() == view;
}

PrivacyPolicyScreen *shownPrivacyScreen(VeltranaApp *app)
{
    auto *view = qobject_cast<RouterView *>(app->root()->currentPage());
    return view ? qobject_cast<PrivacyPolicyScreen *>(view->leafPage()) : nullptr;
}

} // namespace

class PrivacyPolicyScreenTest : public QObject
{
    Q_OBJECT

private slots:
    // The App's start registers its services in sl(); the next test starts from none.
    void cleanup()
    {
        test::flushEvents();
        sl().resetForTests();
        test::flushEvents();
    }

    void theLatestPolicyShowsWithItsDate_data()
    {
        QTest::addColumn<bool>("published");
        QTest::addColumn<QString>("date");
        // 1772841600 is 7 March 2026, 00:00 UTC; the screen shows the local day of noon.
        QTest::newRow("published") << true << QStringLiteral("Last updated March 7, 2026");
        QTest::newRow("never published: its creation date") << false << QStringLiteral("Last updated March 1, 2026");
    }

    void theLatestPolicyShowsWithItsDate()
    {
        QFETCH(bool, published);
        QFETCH(QString, date);
        test::StartedServices services;
        const std::int64_t created = 1772366400; // 1 March 2026, 12:00 UTC
        const std::int64_t publishedAt = 1772884800; // 7 March 2026, 12:00 UTC
        publish(services, "old", policyDocument("1", "<p>old</p>", created - 86400 * 40, publishedAt - 86400 * 30));
        publish(services, "new", policyDocument("2", "<h1>Privacy</h1><p>We keep <strong>little</strong>.</p>",
                                                created, published ? std::optional(publishedAt) : std::nullopt));
        PrivacyPolicyScreen screen;
        screen.resize(900, 700);
        screen.show();
        if (!published) {
            // A policy without a publication date is never the latest: the older one shows.
            QVERIFY(reachView(services.clock, screen, PrivacyPolicyScreen::View::policy));
            QVERIFY(screen.policyText()->document()->toPlainText().contains(QStringLiteral("old")));
            PrivacyPolicy draft;
            draft.createdAt = QDateTime::fromSecsSinceEpoch(created, Qt::UTC);
            QCOMPARE(PrivacyPolicyScreen::lastUpdated(draft), date);
            return;
        }
        QVERIFY(reachView(services.clock, screen, PrivacyPolicyScreen::View::policy));
        QCOMPARE(screen.lastUpdatedText(), date);
        QVERIFY(screen.policyText()->document()->toPlainText().contains(QStringLiteral("We keep little.")));
        QVERIFY(screen.policyText()->height() > 20);
    }

    // Without a policy the error state says that none is published yet (the connection is
    // fine) and offers Retry; Retry fetches again (the store busy meanwhile) and shows what it
    // finds.
    void aFailedFetchOffersRetry()
    {
        test::StartedServices services;
        PrivacyPolicyScreen screen;
        screen.resize(800, 600);
        screen.show();
        QVERIFY(reachView(services.clock, screen, PrivacyPolicyScreen::View::error));
        QVERIFY(screen.retryButton()->isVisible());
        QCOMPARE(screen.errorTitle()->text(), QStringLiteral("No Privacy Policy has been published yet"));
        QCOMPARE(screen.errorMessage()->text(), QStringLiteral("Please check again later."));

        std::vector<bool> busy;
        auto watch = rx::autorun("PrivacyPolicyScreenTest.busy", [&] {
            busy.push_back(screen.store().busy.get());
        });
        publish(services, "p", policyDocument("3", "<p>now there</p>", 1772366400, 1772366400));
        QTest::mouseClick(screen.retryButton(), Qt::LeftButton);
        QVERIFY(reachView(services.clock, screen, PrivacyPolicyScreen::View::policy));
        watch.dispose();
        QVERIFY(std::find(busy.begin(), busy.end(), true) != busy.end());
        QCOMPARE(busy.back(), false);
        QVERIFY(screen.policyText()->document()->toPlainText().contains(QStringLiteral("now there")));
    }

    // Opened directly there is nothing to go back to; opened from the sign-in screen the
    // back button returns there.
    void theBackButtonShowsOnlyWhenThereIsAWayBack()
    {
        test::StartedServices services;
        auto &clock = services.clock;
        publish(services, "p", policyDocument("1", "<p>text</p>", 1772366400, 1772366400));
        GoRouterService *router = GoRouterService::maybeInstance();
        QVERIFY(router);
        VeltranaApp app;
        app.resize(1000, 700);
        app.show();
        for (int i = 0; i < 100 && app.root()->outcome() != RootGateOutcome::signIn; ++i)
            test::advance(clock, 100ms);
        QCOMPARE(app.root()->outcome(), RootGateOutcome::signIn);

        router->go(QStringLiteral("/privacy"));
        test::advance(clock, 100ms);
        PrivacyPolicyScreen *screen = shownPrivacyScreen(&app);
        QVERIFY(screen);
        QVERIFY(!screen->appBar()->backButton());

        router->go(QStringLiteral("/messaging"));
        test::advance(clock, 100ms);
        auto *signIn = app.root()->findChild<VeltranaSignInScreen *>();
        QVERIFY(signIn && signIn->isVisible());
        QCOMPARE(signIn->privacyPolicyLink()->text(), QStringLiteral("Privacy policy"));
        QTest::mouseClick(signIn->privacyPolicyLink(), Qt::LeftButton);
        test::advance(clock, 100ms);
        screen = shownPrivacyScreen(&app);
        QVERIFY(screen);
        QVERIFY(reachView(clock, *screen, PrivacyPolicyScreen::View::policy));
        QToolButton *back = screen->appBar()->backButton();
        QVERIFY(back);
        QCOMPARE(back->toolTip(), QStringLiteral("Back"));
        QTest::mouseClick(back, Qt::LeftButton);
        test::advance(clock, 100ms);
        QCOMPARE(app.root()->outcome(), RootGateOutcome::signIn);
    }

    // The journey: a veltrana-backend process, the operator's veltrana-admin as the other
    // party, the App's own entry.
    void thePolicyTheOperatorPublishesReachesTheUserWithAndWithoutASession()
    {
        test::JourneyFixture journey;
        journey.addCast();
        QFile first(journey.path(QStringLiteral("v1.html")));
        QVERIFY(first.open(QIODevice::WriteOnly));
        first.write("<h1>Privacy</h1><p>Version one.</p><script>alert(1)</script>");
        first.close();
        QCOMPARE(journey.runAdmin({QStringLiteral("publish-privacy-policy"), QStringLiteral("--version"),
                                               QStringLiteral("1"), QStringLiteral("--file"), first.fileName()})
                     .exitCode,
                 0);
        QVERIFY2(journey.startBackend(), journey.backend().output().constData());

        VeltranaApp *app = journey.startAppAtSignIn();
        QVERIFY(app);

        // Signed out: the link under the sign-in form.
        auto *signIn = app->root()->findChild<VeltranaSignInScreen *>();
        QVERIFY(signIn);
        QTest::mouseClick(signIn->privacyPolicyLink(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(shownPrivacyScreen(app), 5000);
        PrivacyPolicyScreen *screen = shownPrivacyScreen(app);
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), PrivacyPolicyScreen::View::policy, 10000);
        QCOMPARE(screen->policyText()->document()->toPlainText().trimmed(),
                 QStringLiteral("Privacy\nVersion one."));
        QTest::mouseClick(screen->appBar()->backButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(app->root()->outcome(), RootGateOutcome::signIn, 5000);

        // The operator publishes a new version while the backend runs.
        QFile second(journey.path(QStringLiteral("v2.html")));
        QVERIFY(second.open(QIODevice::WriteOnly));
        second.write("<h1>Privacy</h1><p>Version two.</p>");
        second.close();
        // Published later, in another run of the tool: its time, kept to the nanosecond, is
        // after the first one's, so that it is the latest.
        QCOMPARE(journey.runAdmin({QStringLiteral("publish-privacy-policy"), QStringLiteral("--version"),
                                               QStringLiteral("2"), QStringLiteral("--file"), second.fileName()})
                     .exitCode,
                 0);

        // Signed in, by its route: the new version.
        async::spawn(app->authStore()->attemptPasswordSignIn(QStringLiteral("ann@example.com"),
                                                             QStringLiteral("correct horse")));
        QTRY_COMPARE_WITH_TIMEOUT(app->root()->outcome(), RootGateOutcome::createWorkspace, 10000);
        GoRouterService::maybeInstance()->push(QStringLiteral("/privacy"));
        QTRY_VERIFY_WITH_TIMEOUT(shownPrivacyScreen(app), 5000);
        screen = shownPrivacyScreen(app);
        QTRY_COMPARE_WITH_TIMEOUT(screen->view(), PrivacyPolicyScreen::View::policy, 10000);
        QCOMPARE(screen->policyText()->document()->toPlainText().trimmed(), QStringLiteral("Privacy\nVersion two."));
    }
};

VELTRANA_WIDGET_TEST(PrivacyPolicyScreenTest);

} // namespace veltrana

#include "privacy_policy_screen_test.moc"
