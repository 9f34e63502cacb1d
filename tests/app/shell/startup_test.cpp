// The start of the App: the order of the service registrations, the error tracker, and the
// choice between the application and the error application, against an in-process backend
// and against a veltrana-backend on loopback.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/app_start_support.h"
#include "tests/backend/server/server_fixture.h"
#include "tests/support/scoped_environment.h"

#include "app/core/backend/backend_clients.h"
#include "app/core/config/app_config.h"
#include "app/core/database/database_service.h"
#include "app/core/locator/sl.h"
#include "app/core/services/network_repository.h"
#include "app/data/repositories/workspace_repository.h"
#include "app/l10n/intl.h"
#include "app/l10n/s.h"
#include "app/shell/app_main.h"
#include "app/shell/root/app_store.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/splash_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/startup/app_initializer.h"
#include "app/shell/startup/app_wrapper.h"
#include "app/shell/startup/uncaught_error_tracking_service.h"
#include "app/shell/startup/veltrana_dependency_manager.h"
#include "app/stores/auth_store.h"
#include "app/stores/session_stores.h"
#include "app/stores/workspace_store.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/start_font_preparation.h"
#include "app/ui/theme/theme.h"

#include "lib/async/spawn.h"

#include <QCoro/QCoroTimer>
#endif

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

namespace veltrana {

using namespace std::chrono_literals;
using locator::RegistrationKind;

namespace {

// What the tracker logged while it lives (the messages of the process's own logger, one per
// line); the tracker's list is process-wide, so tests look at what was added after they
// started.
struct TrackerWatch
{
    ~TrackerWatch() { async::setErrorSink({}); }
    std::vector<UncaughtErrorTrackingService::ErrorInfo> added() const
    {
        const auto &all = UncaughtErrorTrackingService::instance().errors();
        return {all.begin() + std::ptrdiff_t(before), all.end()};
    }
    // The message lines of the printed events at error level, without their frame.
    std::vector<std::string> lines() const
    {
        static const std::string errorMark = "│ ⛔ ";
        std::vector<std::string> out;
        for (const auto &line : log.printed()) {
            const auto at = line.find(errorMark);
            if (at != std::string::npos)
                out.push_back(line.substr(at + errorMark.size(), line.find('\x1b', at) - at - errorMark.size()));
        }
        return out;
    }

    std::size_t before = UncaughtErrorTrackingService::instance().errors().size();
    test::ProcessLogCapture log;
};

// What reaches standard error while it lives.
class StandardErrorCapture
{
public:
    StandardErrorCapture()
    {
        std::fflush(stderr);
        _saved = ::dup(STDERR_FILENO);
        if (_file.open())
            ::dup2(_file.handle(), STDERR_FILENO);
    }
    ~StandardErrorCapture() { restore(); }
    StandardErrorCapture(const StandardErrorCapture &) = delete;
    StandardErrorCapture &operator=(const StandardErrorCapture &) = delete;

    std::string take()
    {
        restore();
        _file.seek(0);
        return _file.readAll().toStdString();
    }

private:
    void restore()
    {
        if (_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(_saved, STDERR_FILENO);
        ::close(_saved);
        _saved = -1;
    }

    QTemporaryFile _file;
    int _saved = -1;
};

// What the App's own entry runs in: a veltrana-backend on loopback named by the backend
// variable, and data and configuration folders of its own; the tracker watched.
struct AppEntryEnvironment
{
    TrackerWatch watch;
    QTemporaryDir home;
    backend::test::TestBackend server;
    test::ScopedEnvironment backendUrl{kBackendUrlVariable, server.url().toStdString()};
    test::ScopedEnvironment data{"XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toStdString()};
    test::ScopedEnvironment config{"XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toStdString()};
};

AppWrapper::Starter starterWith(const QTemporaryDir &dir, std::chrono::milliseconds connectTimeout = 5s)
{
    return [&dir, connectTimeout] {
        auto options = test::testOptions(dir);
        options.connectTimeout = connectTimeout;
        return AppInitializer::initialize(options);
    };
}

using backend::test::closedPort;

QString labelText(QWidget *page, const char *name)
{
    auto *label = page->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

// A sound engine that does not answer (a machine whose audio stack hangs) until the test
// lets it.
class StartupUnansweringAudio final : public AudioService
{
public:
    StartupUnansweringAudio() { _answer.setSingleShot(true); }
    QCoro::Task<> init() override
    {
        asked = true;
        _answer.start(std::chrono::hours(24)); // not within any test's time
        co_await qCoro(_answer).waitForTimeout();
        answered = true;
    }
    QCoro::Task<std::shared_ptr<AudioHandle>> playAssetAudioOneShot(QString) override
    {
        co_return std::make_shared<NoopAudioHandle>();
    }
    void answer() { _answer.start(0); }

    bool asked = false;
    bool answered = false;

private:
    QTimer _answer;
};

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        test::flushEvents();
        sl().resetForTests();
        test::flushEvents();
    }

    void registrationFollowsTheFixedOrder()
    {
        struct Row
        {
            const char *type;
            RegistrationKind kind;
            QStringList dependsOn;
        };
        const QString clients = QStringLiteral("veltrana::BackendClients");
        const QString database = QStringLiteral("veltrana::backend::Database");
        const QString auth = QStringLiteral("veltrana::backend::Auth");
        const QString functions = QStringLiteral("veltrana::backend::Functions");
        const QString messaging = QStringLiteral("veltrana::backend::Messaging");
        const QString preferences = QStringLiteral("QSettings");
        const auto async = RegistrationKind::async;
        const auto lazy = RegistrationKind::lazy;
        const auto eager = RegistrationKind::eager;
        const std::vector<Row> table = {
            {"veltrana::BackendClients", async, {}},
            {"spdlog::logger", eager, {}},
            // (the vector-animation runtime: none here)
            {"veltrana::AppConfig", eager, {}},
            {"veltrana::PlatformService", lazy, {}},
            {"veltrana::SecureKeyStore", lazy, {}},
            {"veltrana::AnalyticsService", lazy, {}},
            {"QSettings", async, {}},
            {"veltrana::PackageInfo", async, {}},
            {"veltrana::DatabaseService", async, {preferences, QStringLiteral("veltrana::PackageInfo")}},
            {"veltrana::backend::Auth", async, {clients}},
            {"veltrana::backend::Database", async, {clients}},
            {"veltrana::backend::Storage", async, {clients}},
            {"veltrana::backend::Functions", async, {clients}},
            {"veltrana::backend::Messaging", async, {clients}},
            {"veltrana::backend::Analytics", async, {clients}},
            {"veltrana::DeviceInfoSource", lazy, {}},
            {"veltrana::AudioService", async, {}},
            {"veltrana::DeveloperRepository", lazy, {}},
            {"veltrana::NetworkRepository", lazy, {}},
            {"veltrana::RemoteFileStorageService", lazy, {}},
            {"veltrana::MediaService", eager, {}},
            {"veltrana::GiphyService", lazy, {}},
            {"veltrana::RouteService", async, {clients}},
            {"veltrana::AuthRepository", async, {auth, database}},
            {"veltrana::WorkspaceRepository", async, {database, functions}},
            {"veltrana::McpRepository", async, {functions}},
            {"veltrana::ConversationRepository", async, {database}},
            {"veltrana::MessageRepository", async, {database}},
            {"veltrana::TypingRepository", async, {database}},
            {"veltrana::ScheduledMessageRepository", async, {database}},
            {"veltrana::IntegrationsRepository", async, {functions}},
            {"veltrana::ReadStateRepository", async, {database}},
            {"veltrana::NotificationRepository", async, {database}},
            {"veltrana::NotificationSettingsRepository", async, {database}},
            {"veltrana::PushTokenRepository", async, {database, messaging, preferences}},
            {"veltrana::WorkspacePreferencesRepository", async, {database}},
            {"veltrana::ConversationAssetRepository", async, {database}},
            {"veltrana::PresenceRepository", async, {database}},
            {"veltrana::PrivacyPolicyRepository", lazy, {}},
            {"veltrana::PushNotificationService", async,
             {messaging, QStringLiteral("veltrana::RouteService"), QStringLiteral("veltrana::PushTokenRepository")}},
            {"veltrana::ProjectRepository", async, {database}},
            {"veltrana::TaskRepository", async, {database, auth}},
            {"veltrana::MyTasksRepository", async, {database}},
            {"bool (named \"mobxSpyRegistered\")", eager, {}},
        };

        test::InProcessClients backend;
        QTemporaryDir dir;
        VeltranaDependencyManager manager(test::testOptions(dir));
        const auto registered = sl().registrations();
        QCOMPARE(registered.size(), table.size());
        for (std::size_t i = 0; i < table.size(); ++i) {
            const QString place = QStringLiteral("#%1 ").arg(i + 1);
            QCOMPARE(place + QString::fromStdString(registered[i].description), place + QString::fromLatin1(table[i].type));
            QCOMPARE(registered[i].kind, table[i].kind);
            QStringList actual;
            for (const auto &dependency : registered[i].dependencies)
                actual << QString::fromStdString(dependency);
            QCOMPARE(actual, table[i].dependsOn);
        }
        test::await(manager.init());
    }

    void theFlagsAndTheStartHook()
    {
        test::InProcessClients clients;
        QTemporaryDir dir;
        VeltranaDependencyManager manager(test::testOptions(dir));
        QVERIFY(sl().get<bool>(VeltranaDependencyManager::kMobxSpyRegistered));
        QVERIFY(!sl().isRegistered<bool>(DependencyManager::kDependenciesReady));
        test::await(manager.init());
        QVERIFY(sl().get<bool>(DependencyManager::kDependenciesReady));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("data/veltrana.db"))));
        // Lazy services are made on the first lookup, once.
        QCOMPARE(&sl().get<NetworkRepository>(), &sl().get<NetworkRepository>());
        QCOMPARE(&sl().get<WorkspaceRepository>(), &sl().get<WorkspaceRepository>());
    }

    void aThrownErrorInADetachedTaskReachesTheTracker()
    {
        TrackerWatch watch;
        UncaughtErrorTrackingService::instance().catchUncaughtTaskErrors();
        async::spawn([]() -> QCoro::Task<> {
            co_await QCoro::sleepFor(1ms);
            throw std::runtime_error("the task broke");
        }());
        async::spawn(
            []() -> QCoro::Task<> {
                throw std::runtime_error("the store broke");
                co_return;
            }(),
            "BoardStore.listen");
        QVERIFY(test::waitUntil([&] { return watch.added().size() == 2; }));
        const auto added = watch.added();
        // In the order recorded: the second task fails at once, the first after its wait.
        QCOMPARE(added[0].context, std::string("Uncaught Zone Error"));
        QCOMPARE(added[0].text, std::string("the store broke"));
        QCOMPARE(added[1].text, std::string("the task broke"));
        QCOMPARE(watch.lines(), (std::vector<std::string>{"[Uncaught Zone Error] the store broke",
                                                           "in BoardStore.listen",
                                                           "[Uncaught Zone Error] the task broke"}));
    }

    // An error's text may carry an address or a token: it leaves through the shared logger
    // (its filter and printer), never written as it is to standard error.
    void anUncaughtErrorLeavesThroughTheSharedLoggerOnly()
    {
        TrackerWatch watch;
        UncaughtErrorTrackingService::instance().catchUncaughtTaskErrors();
        StandardErrorCapture standardError;
        async::spawn([]() -> QCoro::Task<> {
            throw std::runtime_error("cannot fetch https://files.example/a?token=s3cr3t-t0ken");
            co_return;
        }());
        QVERIFY(test::waitUntil([&] { return watch.added().size() == 1; }));
        const std::string errorOutput = standardError.take();
        QVERIFY2(errorOutput.find("s3cr3t-t0ken") == std::string::npos, errorOutput.c_str());
        QCOMPARE(watch.lines(), (std::vector<std::string>{
                                    "[Uncaught Zone Error] cannot fetch https://files.example/a?token=s3cr3t-t0ken"}));
    }

    void aRegistrationThatThrowsShowsTheErrorApplication()
    {
        TrackerWatch watch;
        test::InProcessClients clients;
        QTemporaryDir dir;
        sl().registerSingleton<AppConfig>(std::make_shared<VeltranaAppConfig>()); // registered twice
        AppWrapper wrapper(starterWith(dir));
        wrapper.resize(800, 600);
        wrapper.show();
        QTRY_COMPARE(wrapper.state(), AppWrapper::State::error);
        QWidget *page = wrapper.page();
        QCOMPARE(page->objectName(), QStringLiteral("ErrorApp"));
        QCOMPARE(labelText(page, "errorTitle"), QStringLiteral("Failed to initialize app"));
        QCOMPARE(labelText(page, "errorMessage"), QStringLiteral("Please refresh the page."));
        QVERIFY(!page->findChild<QPushButton *>()); // no way out but quitting
        QVERIFY(test::near(test::render(page).pixelColor(4, 4), QColor(183, 28, 28)));
        QVERIFY(!watch.lines().empty());
        QVERIFY(watch.lines().front().starts_with("[DependencyManager Initialization] "));
        QVERIFY(watch.lines().front().find("already registered") != std::string::npos);
    }

    void aFailingAsynchronousServiceStillStartsTheApplication()
    {
        TrackerWatch watch;
        test::InProcessClients clients;
        QTemporaryDir dir;
        // A folder where the local database's file belongs: it cannot be opened.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("data/veltrana.db/inside"))));
        AppWrapper wrapper(starterWith(dir));
        wrapper.show();
        QTRY_COMPARE(wrapper.state(), AppWrapper::State::app);
        QVERIFY(wrapper.app());
        const auto added = watch.added();
        QVERIFY(!added.empty());
        QCOMPARE(added[0].context, std::string("DependencyManager Initialization"));
        QVERIFY(!sl().isReady<DatabaseService>());
        QVERIFY(sl().isReady<WorkspaceRepository>()); // what came up stays available
        QVERIFY(!sl().isRegistered<bool>(DependencyManager::kDependenciesReady));
    }

    void anUnusableBackendShowsTheErrorApplicationWithRetry_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QString>("problem");
        QTest::newRow("unreachable") << QByteArray("ws://127.0.0.1:" + QByteArray::number(closedPort()) + "/")
                                     << QStringLiteral("Cannot reach the Veltrana server at ws://127.0.0.1:");
        QTest::newRow("not a backend address") << QByteArray("http://127.0.0.1/")
                                               << QStringLiteral("is not a ws:// or wss:// address");
        QTest::newRow("not configured") << QByteArray() << QStringLiteral("No backend is configured");
    }

    void anUnusableBackendShowsTheErrorApplicationWithRetry()
    {
        QFETCH(QByteArray, url);
        QFETCH(QString, problem);
        TrackerWatch watch;
        QTemporaryDir dir;
        test::ScopedEnvironment backendUrl(kBackendUrlVariable, url.toStdString());
        // A short wait for the failing start; the retry against a live backend gets a normal one,
        // so a busy machine cannot turn the retry into a second failure.
        std::chrono::milliseconds connectTimeout = 300ms;
        AppWrapper wrapper([&dir, &connectTimeout] {
            auto options = test::testOptions(dir);
            options.connectTimeout = connectTimeout;
            return AppInitializer::initialize(options);
        });
        wrapper.resize(800, 600);
        wrapper.show();
        QTRY_COMPARE_WITH_TIMEOUT(wrapper.state(), AppWrapper::State::error, 10000);
        QWidget *page = wrapper.page();
        QCOMPARE(labelText(page, "errorTitle"), QStringLiteral("Failed to initialize app"));
        QVERIFY2(labelText(page, "errorMessage").contains(problem), qPrintable(labelText(page, "errorMessage")));
        QVERIFY(!watch.added().empty());
        QCOMPARE(watch.added().front().context, std::string("DependencyManager Initialization"));

        // Retry registers everything again; now the backend answers.
        backend::test::TestBackend server;
        backendUrl.set(server.url().toStdString());
        connectTimeout = 5s;
        auto *retry = page->findChild<QPushButton *>(QStringLiteral("retryButton"));
        QVERIFY(retry);
        QCOMPARE(retry->text(), QStringLiteral("Retry"));
        QTest::mouseClick(retry, Qt::LeftButton);
        QCOMPARE(wrapper.state(), AppWrapper::State::starting);
        QCOMPARE(wrapper.page()->objectName(), QStringLiteral("SplashScreen"));
        QTRY_COMPARE_WITH_TIMEOUT(wrapper.state(), AppWrapper::State::app, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(wrapper.app()->root()->outcome(), RootGateOutcome::signIn, 10000);
        QCOMPARE(watch.added().size(), std::size_t(1)); // only the failed first start
    }

    // The sound engine starts beside the start-up: the application comes up while it still
    // has not answered, with the service in place (silent until the engine is up).
    void theStartDoesNotWaitForTheSoundEngine()
    {
        TrackerWatch watch;
        test::InProcessClients clients;
        QTemporaryDir dir;
        const auto audio = std::make_shared<StartupUnansweringAudio>();
        AppWrapper wrapper([&dir, audio] {
            auto options = test::testOptions(dir);
            options.audioService = [audio] { return std::shared_ptr<AudioService>(audio); };
            return AppInitializer::initialize(options);
        });
        wrapper.show();
        QTRY_COMPARE(wrapper.state(), AppWrapper::State::app);
        QTRY_VERIFY(audio->asked);
        QVERIFY(!audio->answered);
        QVERIFY(sl().isReady<AudioService>());
        QCOMPARE(&sl().get<AudioService>(), static_cast<AudioService *>(audio.get()));
        QVERIFY(sl().isRegistered<bool>(DependencyManager::kDependenciesReady));
        audio->answer();
        QTRY_VERIFY(audio->answered);
        QVERIFY2(watch.added().empty(), watch.added().empty() ? "" : watch.added().front().text.c_str());
    }

    // The program's entry starts the services after the window's first frame: the splash is
    // painted before their work begins. A window that is never painted (started minimised)
    // does not hold them up longer than the wait's limit.
    void theServicesStartAfterTheFirstFrame()
    {
        struct PaintCount : QObject
        {
            int paints = 0;
            bool eventFilter(QObject *, QEvent *event) override
            {
                paints += event->type() == QEvent::Paint;
                return false;
            }
        };
        for (const bool shown : {true, false}) {
            QWidget window;
            PaintCount count;
            window.installEventFilter(&count);
            int started = 0;
            int paintsBeforeStart = -1;
            QElapsedTimer clock;
            clock.start();
            qint64 startedAfterMs = -1;
            auto *wrapper = new AppWrapper(
                [&]() -> QCoro::Task<StartResult> {
                    ++started;
                    paintsBeforeStart = count.paints;
                    startedAfterMs = clock.elapsed();
                    co_return StartResult{};
                },
                &window, AppWrapper::StartAt::firstFrame);
            // Armed after the wrapper's own wait for a frame, and due later: once it fires,
            // that wait has ended too.
            bool waitOver = false;
            QTimer::singleShot(AppWrapper::kFirstFrameWaitMs + 50, Qt::PreciseTimer, &window, [&] { waitOver = true; });
            window.resize(400, 300);
            QCoreApplication::processEvents();
            if (shown) {
                QCOMPARE(started, 0); // the window has not been painted yet
                window.show();
                QTRY_COMPARE(started, 1);
                QVERIFY2(paintsBeforeStart >= 1, qPrintable(QString::number(paintsBeforeStart)));
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(started, 1, 5000);
                QCOMPARE(paintsBeforeStart, 0);
                QVERIFY2(startedAfterMs >= AppWrapper::kFirstFrameWaitMs - 50, qPrintable(QString::number(startedAfterMs)));
            }
            QTRY_COMPARE(wrapper->state(), AppWrapper::State::error); // no services: the error application
            QTRY_VERIFY_WITH_TIMEOUT(waitOver, 10000);
            QCOMPARE(started, 1); // once, whichever comes first
        }
    }

    // The program's start draws the splash's name and tag line on its font thread: the splash
    // shows those drawings in its theme's colours and lays out no text itself, whether the
    // thread was done before the splash was made or still at work (as at a start, where the
    // splash waits for the texts' sizes when laid out and for their drawings when painted).
    void theSplashShowsTheTextsTheStartDrewAhead_data()
    {
        QTest::addColumn<bool>("drawnFirst");
        QTest::newRow("drawn before the splash is made") << true;
        QTest::newRow("drawn while the splash is made") << false;
    }

    void theSplashShowsTheTextsTheStartDrewAhead()
    {
        QFETCH(bool, drawnFirst);
        StartFontPreparation preparation;
        const auto finish = preparation.continueWith(*qApp, splashScreenTexts());
        if (drawnFirst) {
            for (const PreparedTextRequest &text : splashScreenTexts())
                QVERIFY(!preparedText(text.text, text.font).image().isNull());
        }
        const auto inkOf = [](const QImage &frame, const QWidget *widget, const QColor &color) {
            const QRect area(widget->mapTo(widget->window(), QPoint()), widget->size());
            int pixels = 0;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x)
                    pixels += test::near(frame.pixelColor(x, y), color, 24);
            }
            return pixels;
        };
        for (const bool dark : {false, true}) {
            Theme::instance().apply(dark ? AppThemes::midnight() : AppThemes::veltrana());
            SplashScreen splash(QStringLiteral("SplashScreen"));
            splash.resize(800, 600);
            splash.show();
            QVERIFY(splash.findChildren<TextLabel *>().isEmpty());
            QWidget *name = nullptr;
            QWidget *tagLine = nullptr;
            for (QWidget *widget : splash.findChildren<QWidget *>()) {
                if (qobject_cast<VeltranaLogo *>(widget))
                    continue;
                if (widget->accessibleName() == QStringLiteral("Veltrana"))
                    name = widget;
                else if (widget->accessibleName() == QStringLiteral("Team messaging & project management"))
                    tagLine = widget;
            }
            QVERIFY(name && tagLine);
            QVERIFY(name->geometry().bottom() < tagLine->geometry().top());
            const QImage frame = test::render(&splash);
            const ColorScheme &colors = currentTheme().colorScheme;
            QVERIFY(inkOf(frame, name, colors.primary) > 50);
            QVERIFY(inkOf(frame, tagLine, colors.onSurfaceVariant) > 20);
            QCOMPARE(inkOf(frame, name, colors.onSurfaceVariant), 0);
        }
        Theme::instance().apply(AppThemes::veltrana());
    }

    // A user signed in on this machine starts without the backend into the signed-in App,
    // where a user who never signed in here gets the error application (above). Ann has no
    // workspace: the signed-in gate takes her to workspace creation, offline too, once her
    // workspace list has answered from the local copy.
    void aSessionOfAnEarlierRunStartsWithoutTheBackend()
    {
        TrackerWatch watch;
        QTemporaryDir dir;
        backend::test::TestBackend server;
        server.addUser("ann@example.com");
        test::ScopedEnvironment backendUrl(kBackendUrlVariable, server.url().toStdString());
        {
            AppWrapper wrapper(starterWith(dir));
            wrapper.show();
            QTRY_COMPARE_WITH_TIMEOUT(wrapper.state(), AppWrapper::State::app, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(wrapper.app()->root()->outcome(), RootGateOutcome::signIn, 10000);
            test::await(sl().get<AuthRepository>().passwordSignIn(QStringLiteral("ann@example.com"),
                                                                   QStringLiteral("correct horse")));
            QTRY_COMPARE_WITH_TIMEOUT(wrapper.app()->root()->outcome(), RootGateOutcome::createWorkspace, 10000);
        }
        cleanup();
        server.server.reset(); // the backend goes away

        const QDateTime secondStart = QDateTime::currentDateTimeUtc().addMSecs(-1);
        AppWrapper wrapper(starterWith(dir, 300ms));
        wrapper.show();
        QTRY_COMPARE_WITH_TIMEOUT(wrapper.state(), AppWrapper::State::app, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(wrapper.app()->root()->outcome(), RootGateOutcome::createWorkspace, 10000);
        QVERIFY(!sl().get<BackendClients>().isConnected());
        // The user document, followed from the local copy, renews the session (and the
        // start-up's work for the user is done before the next test registers its services).
        QTRY_VERIFY_WITH_TIMEOUT(sl().get<AuthRepository>().latestSession().startedAt.value_or(QDateTime()) >= secondStart,
                                 10000);
        QVERIFY(sl().get<AuthRepository>().latestSession().user);
        QVERIFY2(watch.added().empty(), watch.added().empty() ? "" : watch.added().front().text.c_str());
    }

    // The App's own entry, as the host calls it, against a veltrana-backend on loopback.
    void theAppEntryReachesTheRootAgainstABackendOnLoopback()
    {
        AppEntryEnvironment environment;
        auto &watch = environment.watch;
        auto &server = environment.server;
        QMainWindow window;
        QCOMPARE(veltranaAppMain(&window), 0);
        window.resize(1000, 700);
        window.show();
        auto *wrapper = qobject_cast<AppWrapper *>(window.centralWidget());
        QVERIFY(wrapper);
        QTRY_COMPARE_WITH_TIMEOUT(wrapper->state(), AppWrapper::State::app, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(wrapper->app()->root()->outcome(), RootGateOutcome::signIn, 10000);
        QCOMPARE(wrapper->app()->root()->currentPage()->objectName(), QStringLiteral("SignInScreen"));

        // Signed in, the session's stores start over the connection; a user without a
        // workspace is taken to workspace creation.
        server.addUser("ann@example.com", "correct horse");
        VeltranaApp *app = wrapper->app();
        async::spawn(app->authStore()->attemptPasswordSignIn(QStringLiteral("ann@example.com"),
                                                             QStringLiteral("correct horse")));
        QTRY_COMPARE_WITH_TIMEOUT(app->root()->outcome(), RootGateOutcome::createWorkspace, 10000);
        QVERIFY(app->session());
        QVERIFY(!app->session()->workspaceStore().loading.peek());

        // Every service the first screens use was there: nothing failed on the way.
        QVERIFY2(watch.added().empty(), watch.added().empty() ? "" : watch.added().front().text.c_str());
        QVERIFY(sl().isRegistered<bool>(DependencyManager::kDependenciesReady));
        QVERIFY(QFileInfo::exists(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                  + QStringLiteral("/veltrana.db")));
        delete window.takeCentralWidget(); // the application, its session running, goes before the services
    }


    // A person who chose the dark theme in an earlier run starts the program: the splash
    // is dark from its first frame, and the started program looks its texts up.
    void theAppEntryShowsTheChosenThemeFromItsFirstFrameAndLoadsTheMessageTables()
    {
        AppEntryEnvironment environment;
        auto &watch = environment.watch;
        // The host names the organisation; the desktop's preferences file needs one.
        const QString organization = QCoreApplication::organizationName();
        QCoreApplication::setOrganizationName(QStringLiteral("Veltrana Tests"));
        {
            QSettings preferences;
            preferences.setValue(QString::fromLatin1(VeltranaAppStore::kThemeKey), QStringLiteral("dark"));
            preferences.sync();
            QCOMPARE(preferences.status(), QSettings::NoError);
        }
        const AppTheme themeBefore = Theme::instance().current();
        S::resetForTests();
        const QColor dark = AppThemes::midnight().colorScheme.surface;

        QMainWindow window;
        QCOMPARE(veltranaAppMain(&window), 0);
        window.resize(1000, 700);
        // The first frame, before the event loop has run once.
        const QImage first = test::render(&window);
        for (const QPoint at : {QPoint(10, 10), QPoint(500, 690)})
            QVERIFY2(test::near(first.pixelColor(at), dark), qPrintable(first.pixelColor(at).name()));

        window.show();
        auto *wrapper = qobject_cast<AppWrapper *>(window.centralWidget());
        QTRY_COMPARE_WITH_TIMEOUT(wrapper->state(), AppWrapper::State::app, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(wrapper->app()->root()->outcome(), RootGateOutcome::signIn, 10000);
        const QColor later = test::render(&window).pixelColor(10, 10);
        QVERIFY2(test::near(later, dark), qPrintable(later.name()));

        // The message tables of English (United States) are loaded.
        QVERIFY(S::hasCurrent());
        QCOMPARE(S::current().noItems(), QStringLiteral("No items"));
        QCOMPARE(S::current().loadingPdf(), QStringLiteral("Loading PDF"));
        QCOMPARE(intl::defaultLocale(), QStringLiteral("en_US"));
        QVERIFY2(watch.added().empty(), watch.added().empty() ? "" : watch.added().front().text.c_str());

        delete window.takeCentralWidget();
        QSettings().remove(QString::fromLatin1(VeltranaAppStore::kThemeKey));
        QCoreApplication::setOrganizationName(organization);
        Theme::instance().apply(themeBefore);
    }
};

VELTRANA_WIDGET_TEST(StartupTest);

} // namespace veltrana

#include "startup_test.moc"
