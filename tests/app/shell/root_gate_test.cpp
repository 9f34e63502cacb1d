// The root gate, the application store, and the sign-in screen against an in-process
// backend.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/app_start_support.h"

#include "app/shell/root/app_store.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/veltrana_sign_in_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/auth_store.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/theme.h"
#include "app/core/logging/shared_logger.h"
#include "app/auth/google_sign_in.h"

#include "lib/rx/rx.h"
#endif

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <algorithm>

namespace veltrana {

using namespace std::chrono_literals;

namespace {

// Checks which page the root gate picks, how the stored theme choice is read, and how the sign-in
// form and the Google button behave. A slot whose name ends in _data fills the table for the slot
// of the same name, which then runs once per row. The sign-in tests run on a harness with a fake
// clock, so an attempt moves on only when the test advances or drives that clock. Preferences, the
// Google provider, the theme and the shared logger are reached through process-wide objects, so
// what one test leaves there is visible to the next.
QWidget *named(const QString &name)
{
    // Handed out without a parent, so the caller has to take ownership. The object name is what
    // the gate tests compare to tell which page is up.
    auto *widget = new QWidget;
    widget->setObjectName(name);
    return widget;
}

// Runs the writes in fn as one action named "test". The busy-button test reads the button straight
// after this returns, without pumping events, so it relies on reactions having run by then.
template<typename F>
void inAction(F &&fn)
{
    rx::runInAction("test", std::forward<F>(fn));
}

// The sign-in screen over an authentication store that has started without a session; the
// store is disposed when it goes.
struct SignInScreenOnItsOwn
{
    // The order of these members matters: auth is made from harness, and screen from auth. They
    // are destroyed in reverse, so the screen goes before the store it shows and the clock goes
    // last.
    test::AuthHarness harness;
    std::shared_ptr<AuthStore> auth = started(harness);
    VeltranaSignInScreen screen{auth};

    // The destructor body runs before any member is destroyed, so the disposal still has a live
    // clock to be driven with and the screen is still there while it happens.
    ~SignInScreenOnItsOwn() { test::drive(harness.clock, auth->dispose()); }

    // Static because it runs from a default member initialiser, when screen does not exist yet; it
    // touches only the harness passed in, which is already built.
    static std::shared_ptr<AuthStore> started(test::AuthHarness &harness)
    {
        auto auth = AuthStore::create();
        // Start-up needs clock time to finish; without this second the screen would be built over
        // a store that is still starting.
        test::advance(harness.clock, 1s);
        return auth;
    }
};

// Google's dialogue on this system, open for a second of the (fake) clock before it answers.
class SlowGoogleProvider final : public GoogleSignInProvider
{
public:
    QCoro::Task<> initialize() override { co_return; }
    // Ends as the test arranged beforehand: it throws if failure is set, otherwise it returns
    // account.
    QCoro::Task<GoogleSignInAccount> authenticate() override
    {
        // Counted before the wait, so a dialogue that is still open or later fails counts too.
        // That is how the test notices a second dialogue opened by a second tap.
        ++dialogues;
        auto open = async::timers().sleep(1s);
        co_await std::move(open);
        // Looked at only after the wait, so a failing dialogue also keeps the button busy for a
        // second first. The exception reaches whoever awaits the task.
        if (failure)
            std::rethrow_exception(failure);
        co_return GoogleSignInAccount(account);
    }
    QCoro::Task<> signOut() override { co_return; }
    QCoro::Task<> disconnect() override { co_return; }

    GoogleSignInAccount account;
    // Null, the default, means the dialogue succeeds.
    std::exception_ptr failure;
    int dialogues = 0;
};

// Keeps what the App's shared logger logs while it lives.
class SharedLogCapture
{
public:
    SharedLogCapture() { sharedLogger()->sinks().push_back(_capture.sink); }
    ~SharedLogCapture()
    {
        // Takes out only the sink added by the constructor, found by comparing pointers, and
        // leaves the logger's other sinks in place. Without it the logger would go on writing to
        // this capture after the test ended.
        auto &sinks = sharedLogger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), _capture.sink), sinks.end());
    }
    std::size_t count(spdlog::level::level_enum level, const std::string &prefix) const
    {
        return _capture.count(level, prefix);
    }

private:
    test::LogCapture _capture;
};

} // namespace

// Qt Test runs the private slots in the order they are declared. Because a class with Q_OBJECT is
// defined in a .cpp here, the .moc file has to be included after it, at the end.
class RootGateTest : public QObject
{
    Q_OBJECT

private slots:
    // Several rows set later inputs to values that would lead elsewhere, to show that the earlier
    // input decides. "signed out" has loading and hasWorkspace both true, yet the outcome is
    // signIn, not workspaceLoading or app.
    void outcomes_data()
    {
        QTest::addColumn<bool>("appReady");
        QTest::addColumn<bool>("authReady");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("hasWorkspace");
        QTest::addColumn<RootGateOutcome>("outcome");
        QTest::newRow("theme not read, session present") << false << true << true << false << true << RootGateOutcome::splash;
        QTest::newRow("auth starting") << true << false << false << false << false << RootGateOutcome::splash;
        QTest::newRow("signed out") << true << true << false << true << true << RootGateOutcome::signIn;
        QTest::newRow("workspaces loading") << true << true << true << true << false << RootGateOutcome::workspaceLoading;
        QTest::newRow("no workspace") << true << true << true << false << false << RootGateOutcome::createWorkspace;
        QTest::newRow("ready") << true << true << true << false << true << RootGateOutcome::app;
    }

    void outcomes()
    {
        QFETCH(bool, appReady);
        QFETCH(bool, authReady);
        QFETCH(bool, signedIn);
        QFETCH(bool, loading);
        QFETCH(bool, hasWorkspace);
        QFETCH(RootGateOutcome, outcome);
        bool workspacesRead = false;
        // The inputs are functions rather than values, so the gate can stop asking as soon as one
        // of them settles the outcome. The last one records that it was called.
        const RootGateInputs inputs{[&] { return appReady; }, [&] { return authReady; }, [&] { return signedIn; },
                                    [&] {
                                        workspacesRead = true;
                                        return WorkspaceGateState{loading, hasWorkspace};
                                    }};
        QCOMPARE(rootGateOutcome(inputs), outcome);
        // Applies to the first three rows: theme not read, auth starting and signed out.
        if (!appReady || !authReady || !signedIn)
            QVERIFY(!workspacesRead); // the workspaces are read only once signed in
    }

    void theGateFollowsTheStoresAndKeepsTheContent()
    {
        // Declared before root, whose functions hold references to them, so they outlive it.
        // loading starts true so that signing in first leads to the loading page.
        rx::Observable<bool> app{"app", false}, auth{"auth", false}, signedIn{"signedIn", false},
            loading{"loading", true}, has{"has", false};
        int contentBuilt = 0;
        RootScreen root({[&] { return app.get(); }, [&] { return auth.get(); }, [&] { return signedIn.get(); },
                         [&] { return WorkspaceGateState{loading.get(), has.get()}; }},
                        {[] { return named(QStringLiteral("SignInScreen")); },
                         [] { return named(QStringLiteral("CreateWorkspaceScreen")); },
                         [&] {
                             ++contentBuilt;
                             return named(QStringLiteral("content"));
                         }});
        root.resize(800, 600);
        root.show();
        // Asks for the current page on each call, since the gate swaps the widget; a pointer kept
        // from an earlier step could be stale.
        const auto page = [&] { return root.currentPage()->objectName(); };
        QCOMPARE(page(), QStringLiteral("SplashScreen"));
        // One input alone is not enough to leave the splash: the sign-in page is expected only
        // after the next action has set auth as well.
        inAction([&] { app.set(true); });
        inAction([&] { auth.set(true); });
        QTRY_COMPARE(page(), QStringLiteral("SignInScreen"));
        inAction([&] { signedIn.set(true); });
        QTRY_COMPARE(page(), QStringLiteral("WorkspaceLoadingScreen"));
        inAction([&] { loading.set(false); });
        QTRY_COMPARE(page(), QStringLiteral("CreateWorkspaceScreen"));
        // From here the content is shown, hidden and shown again, to tell a page that is kept from
        // one that is rebuilt.
        inAction([&] { has.set(true); });
        QTRY_COMPARE(page(), QStringLiteral("content"));
        inAction([&] { has.set(false); }); // the last workspace went away
        QTRY_COMPARE(page(), QStringLiteral("CreateWorkspaceScreen"));
        inAction([&] { has.set(true); });
        QTRY_COMPARE(page(), QStringLiteral("content"));
        // Shown twice but built once, so the state inside the content survives a spell without a
        // workspace.
        QCOMPARE(contentBuilt, 1);
        // The create-workspace page is treated the other way: it was shown twice too, but none is
        // left under root once the content is back.
        QCOMPARE(root.findChildren<QWidget *>(QStringLiteral("CreateWorkspaceScreen")).size(), 0);
    }

    void theStoredThemeChoice_data()
    {
        QTest::addColumn<QVariant>("appTheme");
        QTest::addColumn<QVariant>("themeMode");
        QTest::addColumn<AppThemeOption>("option");
        QTest::addColumn<AppThemeMode>("mode");
        // An invalid QVariant stands for a key that is not in the preferences at all.
        QTest::newRow("nothing stored") << QVariant() << QVariant() << AppThemeOption::system << AppThemeMode::system;
        QTest::newRow("old dark mode") << QVariant() << QVariant("dark") << AppThemeOption::dark << AppThemeMode::dark;
        // Of the old modes only dark carries over as a choice of its own; light and system both
        // become the system option.
        QTest::newRow("old light mode") << QVariant() << QVariant("light") << AppThemeOption::system << AppThemeMode::system;
        QTest::newRow("old system mode") << QVariant() << QVariant("system") << AppThemeOption::system << AppThemeMode::system;
        // When both keys are present appTheme wins: light is chosen although the old key says
        // dark.
        QTest::newRow("light") << QVariant("light") << QVariant("dark") << AppThemeOption::light << AppThemeMode::light;
        QTest::newRow("neon") << QVariant("neonNoir") << QVariant() << AppThemeOption::neonNoir << AppThemeMode::dark;
        // An appTheme that is not recognised gives system and does not fall back to the old key,
        // which says dark here.
        QTest::newRow("unknown name") << QVariant("sepia") << QVariant("dark") << AppThemeOption::system << AppThemeMode::system;
    }

    void theStoredThemeChoice()
    {
        QFETCH(QVariant, appTheme);
        QFETCH(QVariant, themeMode);
        QFETCH(AppThemeOption, option);
        QFETCH(AppThemeMode, mode);
        QTemporaryDir dir;
        auto preferences = std::make_shared<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        // Writes nothing for an invalid value, so the store meets a missing key and not an empty
        // one.
        if (appTheme.isValid())
            preferences->setValue(QStringLiteral("appTheme"), appTheme);
        if (themeMode.isValid())
            preferences->setValue(QStringLiteral("themeMode"), themeMode);
        // create() takes no arguments, so the preferences have to be registered before the store
        // is made.
        sl().registerSingleton<QSettings>(preferences);
        auto store = VeltranaAppStore::create();
        QTRY_VERIFY(store->initialized.peek());
        QCOMPARE(store->preferredTheme.peek(), option);
        QCOMPARE(store->themeMode(), mode);
        QCOMPARE(store->exception.peek(), nullptr);
        // Only neonNoir replaces both themes. For the other options the light and dark pair stays
        // the same and themeMode() tells which applies. Addresses are compared, so the store must
        // return the shared theme objects and not copies.
        const bool neon = option == AppThemeOption::neonNoir;
        QCOMPARE(&store->lightTheme(), neon ? &neonNoirTheme() : &AppThemes::veltrana());
        QCOMPARE(&store->darkTheme(), neon ? &neonNoirTheme() : &AppThemes::midnight());
        // For rows without the old key both sides are invalid variants, so this also shows that
        // the key was not added.
        QCOMPARE(preferences->value(QStringLiteral("themeMode")), themeMode); // never rewritten

        test::await(store->setTheme(AppThemeOption::dark));
        QCOMPARE(preferences->value(QStringLiteral("appTheme")).toString(), QStringLiteral("dark"));
        // A second store over the same preferences has to find the choice just saved, whatever the
        // row began with.
        auto again = VeltranaAppStore::create();
        QTRY_VERIFY(again->initialized.peek());
        QCOMPARE(again->preferredTheme.peek(), AppThemeOption::dark);
        sl().resetForTests();
    }

    void readableAppBarsAndTheNeonTheme()
    {
        for (const AppTheme *theme : {&AppThemes::veltrana(), &AppThemes::midnight(), &neonNoirTheme()}) {
            const AppTheme readable = readableAppBar(*theme);
            // A theme may leave its app bar background unset; the primary colour is then the
            // expected one, and the foreground is measured against it.
            const QColor background =
                theme->appBar.background.isValid() ? theme->appBar.background : theme->colorScheme.primary;
            QCOMPARE(readable.appBar.background, background);
            QCOMPARE(*readable.appBar.foreground, contrastOn(background));
            QCOMPARE(readable.appBar.titleStyle.color, contrastOn(background));
            QCOMPARE(readable.appBar.titleStyle.weight, 600);
            QCOMPARE(readable.appBar.elevation, 0.0);
            QCOMPARE(readable.iconColor, theme->colorScheme.onSurface);
            QVERIFY(contrastRatio(*readable.appBar.foreground, background) >= 4.5);
        }
        const AppTheme &neon = neonNoirTheme();
        QVERIFY(neon.isDark());
        // The neon palette is pinned as literal colours, so a deliberate change to it has to be
        // made here too.
        QCOMPARE(neon.colorScheme.primary, argb(0xFFFF2D95));
        QCOMPARE(neon.colorScheme.surface, argb(0xFF17101F));
        QCOMPARE(neon.scaffoldBackground, argb(0xFF0B0710));
        QCOMPARE(readableAppBar(neon).appBar.foreground, argb(0xFFFFFFFF));
        QVERIFY(!readableAppBar(neon).appBar.darkStatusIcons);
    }

    void theFormValidatesOnSubmit()
    {
        SignInScreenOnItsOwn signIn;
        auto &harness = signIn.harness;
        VeltranaSignInScreen &screen = signIn.screen;
        screen.resize(800, 600);
        screen.show();
        QVERIFY(screen.emailError().isEmpty()); // nothing before the first submit
        struct Case
        {
            QString email, password, emailError, passwordError;
        };
        // An address of three spaces counts as missing, so it is trimmed before the check. A
        // password of one space passes, so passwords are not trimmed.
        for (const Case &c : {Case{"", "", "Email is required", "Password is required"},
                              Case{"   ", "x", "Email is required", ""},
                              Case{"ann@example.com", " ", "", ""}}) {
            screen.emailField()->setText(c.email);
            screen.passwordField()->setText(c.password);
            screen.submit();
            test::flushEvents();
            QCOMPARE(screen.emailError(), c.emailError);
            QCOMPARE(screen.passwordError(), c.passwordError);
            // The third case passes validation and starts a real attempt; the second lets it end
            // before the screen and store are torn down.
            test::advance(harness.clock, 1s);
        }
        QVERIFY(screen.passwordObscured());
        screen.togglePasswordVisibility();
        QCOMPARE(screen.passwordField()->echoMode(), QLineEdit::Normal);
        screen.togglePasswordVisibility();
        QCOMPARE(screen.passwordField()->echoMode(), QLineEdit::Password);
    }

    void theFormTakesTheWidthUpTo400_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("fieldWidth");
        // Both wide rows expect the same width, since the form stops growing at kMaxWidth. Below
        // that it follows the window: 360 gives fields of 360 - 64 = 296.
        QTest::newRow("wide window") << 1440 << VeltranaSignInScreen::kMaxWidth - 64;
        QTest::newRow("smallest window") << 800 << VeltranaSignInScreen::kMaxWidth - 64;
        QTest::newRow("narrower than the form") << 360 << 360 - 64;
    }

    void theFormTakesTheWidthUpTo400()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, fieldWidth);
        SignInScreenOnItsOwn signIn;
        VeltranaSignInScreen &screen = signIn.screen;
        screen.resize(windowWidth, 900);
        screen.show();
        test::flushEvents();
        for (QWidget *w : std::initializer_list<QWidget *>{screen.emailField(), screen.passwordField(),
                                                           screen.signInButton(), screen.googleButton()}) {
            QCOMPARE(w->width(), fieldWidth);
            const QPoint centre = w->mapTo(&screen, w->rect().center());
            // One pixel of slack covers integer rounding. A field 296 wide starting at 32 in a
            // window of 360 has its centre at 32 + 147 = 179, while half the window is 180.
            QVERIFY(std::abs(centre.x() - windowWidth / 2) <= 1); // centred
        }
    }

    void thePasswordsEyeIsReachedWithTheKeyboard()
    {
        SignInScreenOnItsOwn signIn;
        VeltranaSignInScreen &screen = signIn.screen;
        screen.resize(800, 600);
        screen.show();
        // Keyboard focus is only meaningful on a window that is really up, so the Tab steps wait
        // for it.
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        screen.emailField()->setFocus();
        QTest::keyClick(screen.emailField(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), screen.passwordField());
        QTest::keyClick(screen.passwordField(), Qt::Key_Tab);
        QToolButton *eye = screen.passwordVisibilityButton();
        QVERIFY(qobject_cast<IconButton *>(eye)); // the kit's icon button
        QCOMPARE(QApplication::focusWidget(), eye);
        QCOMPARE(eye->accessibleName(), QStringLiteral("Show password"));
        QTest::keyClick(eye, Qt::Key_Space);
        QVERIFY(!screen.passwordObscured());
        QCOMPARE(screen.passwordField()->echoMode(), QLineEdit::Normal);
        QCOMPARE(eye->accessibleName(), QStringLiteral("Hide password"));
        QTest::keyClick(eye, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), screen.signInButton());
        // The eye sits inside the field's trailing end.
        const QRect inField = QRect(eye->mapTo(screen.passwordField(), QPoint()), eye->size());
        QVERIFY(screen.passwordField()->rect().contains(inField));
        // Being inside the field is not enough; the eye's centre must lie in the last quarter of
        // its width.
        QVERIFY(inField.center().x() > screen.passwordField()->width() * 3 / 4);
    }

    void theSignInScreenStandsOnTheAppBackground()
    {
        for (const bool dark : {false, true}) {
            const AppTheme &theme = dark ? AppThemes::midnight() : AppThemes::veltrana();
            // Applied before the screen is built, and process-wide, which is why the light theme
            // is put back after the loop.
            Theme::instance().apply(theme);
            SignInScreenOnItsOwn signIn;
            VeltranaSignInScreen &screen = signIn.screen;
            screen.resize(1000, 700);
            screen.show();
            QVERIFY(QTest::qWaitForWindowExposed(&screen));
            const QImage image = test::render(&screen);
            // Beside the column and above it, the background shows, not the window colour.
            for (const QPoint at : {QPoint(20, 350), QPoint(500, 4), QPoint(980, 690)})
                QVERIFY2(test::near(image.pixelColor(at), theme.colorScheme.surface),
                         qPrintable(image.pixelColor(at).name() + QStringLiteral(" at ") + QString::number(at.x())));
            // If the two colours were equal, the pixel checks above could not tell one background
            // from the other.
            QVERIFY(theme.colorScheme.surface != theme.scaffoldBackground);
        }
        Theme::instance().apply(AppThemes::veltrana());
    }

    void theButtonIsBusyWhileSigningIn()
    {
        SignInScreenOnItsOwn signIn;
        auto &auth = signIn.auth;
        VeltranaSignInScreen &screen = signIn.screen;
        screen.show();
        // Sets the store's flag directly, so no attempt runs and the busy look can be checked
        // without the clock.
        inAction([&] { auth->attemptingPasswordSignIn.set(true); });
        QVERIFY(!screen.signInButton()->isEnabled());
        QVERIFY(screen.signInButton()->text().isEmpty());
        QVERIFY(screen.signInButton()->findChild<Loader *>()->isVisible());
        inAction([&] { auth->attemptingPasswordSignIn.set(false); });
        QVERIFY(screen.signInButton()->isEnabled());
        QCOMPARE(screen.signInButton()->text(), QStringLiteral("Sign in"));
        // The loader is still found here: it stays a child of the button and is only hidden.
        QVERIFY(!screen.signInButton()->findChild<Loader *>()->isVisible());
    }

    void aSignInThroughTheWidgetsReachesTheApp()
    {
        test::StartedServices harness; // the session's stores need every repository
        harness.backend().addUser("ann@example.com");
        // The workspace state is fixed at loaded and present, so signing in leads straight to the
        // content and createWorkspace can stay empty.
        VeltranaApp app({.content = [] { return named(QStringLiteral("content")); },
                         .createWorkspace = {},
                         .workspaces = [] { return WorkspaceGateState{false, true}; }});
        app.resize(800, 600);
        app.show();
        QCOMPARE(app.root()->outcome(), RootGateOutcome::splash);
        test::advance(harness.clock, 1s);
        QTRY_COMPARE(app.root()->outcome(), RootGateOutcome::signIn);
        QVERIFY(app.signInStore());
        auto *screen = qobject_cast<VeltranaSignInScreen *>(app.root()->currentPage());
        QVERIFY(screen);

        // The spaces around the address stay in the field for the second attempt too, which
        // succeeds, so they do not get in the way of signing in.
        screen->emailField()->setText(QStringLiteral("  ann@example.com "));
        screen->passwordField()->setText(QStringLiteral("wrong password"));
        QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
        test::advance(harness.clock, 1s);
        // The backend's own words, not the failure's text form with its code and stack.
        QCOMPARE(screen->formError(), QStringLiteral("The e-mail address or the password is not correct."));
        QVERIFY(screen->findChild<QLabel *>(QStringLiteral("signInFormError"))->isVisible());
        QCOMPARE(screen->emailField()->text(), QStringLiteral("  ann@example.com ")); // kept

        screen->passwordField()->setText(QString::fromLatin1(test::kTestPassword));
        QTest::mouseClick(screen->signInButton(), Qt::LeftButton);
        // Advances in steps of 100 ms and stops as soon as the app is reached, for at most 50 *
        // 100 ms = 5 s of clock time. If it never gets there, the comparison below fails.
        for (int i = 0; i < 50 && app.root()->outcome() != RootGateOutcome::app; ++i)
            test::advance(harness.clock, 100ms);
        QCOMPARE(app.root()->outcome(), RootGateOutcome::app);
        QCOMPARE(app.root()->currentPage()->objectName(), QStringLiteral("content"));
        // The sign-in store exists only while it is needed: it is gone once the app is shown and
        // present again after signing out.
        QVERIFY(!app.signInStore());

        test::drive(harness.clock, app.authStore()->signOut());
        test::advance(harness.clock, 1s);
        QTRY_COMPARE(app.root()->outcome(), RootGateOutcome::signIn);
        QVERIFY(app.signInStore()); // a new one
        // Looked up again, since the earlier screen pointer belongs to a page that has been
        // replaced. The empty address shows that nothing typed before is carried over.
        auto *fresh = qobject_cast<VeltranaSignInScreen *>(app.root()->currentPage());
        QVERIFY(fresh);
        QVERIFY(fresh->emailField()->text().isEmpty());
        QCOMPARE(harness.uncaught, std::vector<std::string>{});
    }

    void aGoogleAttemptEndsInItsBanner_data()
    {
        QTest::addColumn<QString>("provider"); // "none", "cancels", "fails", or the id token it returns
        QTest::addColumn<QString>("banner");   // empty: none
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("no Google on this system") << "none" << "Google sign-in is not enabled for Veltrana yet." << false;
        QTest::newRow("dialogue closed") << "cancels" << "" << false;
        QTest::newRow("dialogue fails") << "fails" << "Sign-in failed. Please try again." << false;
        // The dialogue itself succeeds for this row; it is the backend that turns down the token
        // "forged".
        QTest::newRow("backend refuses the token")
            << "forged" << "Google rejected the sign-in. Check that the OAuth client belongs to this Veltrana backend."
            << false;
        QTest::newRow("accepted") << "google:ann@example.com" << "" << true;
    }

    void aGoogleAttemptEndsInItsBanner()
    {
        QFETCH(QString, provider);
        QFETCH(QString, banner);
        QFETCH(bool, signedIn);
        // Set up by hand rather than with SignInScreenOnItsOwn, because the backend needs its
        // Google side and the provider has to be registered before the store is created.
        test::AuthHarness harness(/*withGoogleBackend=*/true);
        SharedLogCapture log;
        auto google = std::make_shared<SlowGoogleProvider>();
        // The two failures differ in their code: "canceled" ends quietly, while "network_error"
        // leads to a banner.
        if (provider == QStringLiteral("cancels"))
            google->failure = std::make_exception_ptr(GoogleSignInError("canceled", "closed"));
        else if (provider == QStringLiteral("fails"))
            google->failure = std::make_exception_ptr(GoogleSignInError("network_error", "offline"));
        else
            google->account = {QStringLiteral("g1"), QStringLiteral("ann@example.com"), {}, {}, provider};
        // For "none" the provider object exists but is never registered, so the store finds no
        // Google sign-in.
        if (provider != QStringLiteral("none"))
            sl().registerSingleton<GoogleSignInProvider>(google);
        auto auth = AuthStore::create();
        test::advance(harness.clock, 1s);
        VeltranaSignInScreen screen(auth);
        screen.show();

        screen.signInWithGoogle();
        if (provider != QStringLiteral("none")) { // the dialogue stays open for a second
            QVERIFY(screen.googleBusy());
            QVERIFY(!screen.googleButton()->isEnabled());
            // The loader takes the logo's place; the label stays.
            auto *loader = screen.googleButton()->findChild<Loader *>();
            QVERIFY(loader->isVisible());
            QCOMPARE(screen.googleButton()->text(), QStringLiteral("Continue with Google"));
            QCOMPARE(loader->size(), QSize(18, 18));
            QVERIFY(loader->geometry().right() < screen.googleButton()->width() / 2);
            QVERIFY(loader->geometry().left() > 0);
            // Tried both ways, by calling the method and by clicking the button, so the guard
            // cannot rest on the disabled button alone.
            screen.signInWithGoogle(); // a second tap while busy does nothing
            QTest::mouseClick(screen.googleButton(), Qt::LeftButton);
            // Longer than the one second the dialogue takes, to leave time for the exchange with
            // the backend after it.
            test::advance(harness.clock, 3s);
            QCOMPARE(google->dialogues, 1);
        }
        test::flushEvents();
        QVERIFY(!screen.googleBusy());
        QVERIFY(screen.googleButton()->isEnabled());
        QCOMPARE(screen.googleButton()->text(), QStringLiteral("Continue with Google"));
        auto *bannerWidget = screen.findChild<SignInErrorBanner *>();
        // No error at all and an empty text are treated alike, which lets the table use an empty
        // banner for both quiet rows.
        QCOMPARE(screen.googleError().value_or(QString()), banner);
        QCOMPARE(bannerWidget->isVisible(), !banner.isEmpty());
        QCOMPARE(bannerWidget->message(), banner);
        // Exactly one error is logged when a banner appears, and none when the user closes the
        // dialogue or the sign-in is accepted.
        QCOMPARE(log.count(spdlog::level::err, "Google sign-in failed: "), banner.isEmpty() ? 0u : 1u);
        QCOMPARE(auth->isSomewhatAuthenticated.get(), signedIn);
        // Driven while the harness is still alive, since the disposal needs its clock.
        test::drive(harness.clock, auth->dispose());
    }
};

VELTRANA_WIDGET_TEST(RootGateTest);

} // namespace veltrana

#include "root_gate_test.moc"
