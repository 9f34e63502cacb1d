#pragma once

// The App's sign-in against an engine in the test process: the in-process clients
// installed through the App's one injection point, the local database, preferences, a
// key store and analytics that record what happens to them, and a fake clock that the
// tests move by hand.

#include "app/auth/auth_repository.h"
#include "app/auth/google_sign_in.h"
#include "app/auth/secure_key_store.h"

#include "app/core/analytics/analytics_service.h"
#include "app/core/backend/backend_clients.h"
#include "app/core/database/sembast_database_service.h"
#include "app/core/locator/sl.h"
#include "app/core/services/platform_service.h"

#include "backend/client/local_analytics.h"
#include "backend/client/local_messaging.h"
#include "lib/async/fake_clock.h"
#include "lib/async/spawn.h"

#include "tests/support/fake_time.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace veltrana::test {

using namespace std::chrono_literals;


// Analytics that remembers every call.
class RecordingAnalytics final : public AnalyticsService
{
public:
    RecordingAnalytics() : AnalyticsService({}, {}) {}

    QCoro::Task<bool> identify(QString userId) override
    {
        calls.push_back("identify " + userId.toStdString());
        co_return true;
    }
    QCoro::Task<bool> reset() override
    {
        calls.push_back("reset");
        co_return true;
    }
    QCoro::Task<bool> setUserProperties(QVariantMap properties) override
    {
        userProperties.push_back(properties);
        co_return true;
    }

    // Names of the events sent, in order.
    std::vector<std::string> eventNames() const
    {
        std::vector<std::string> names;
        for (const auto &[name, properties] : events)
            names.push_back(name.toStdString());
        return names;
    }

    std::vector<std::string> calls;
    std::vector<QVariantMap> userProperties;
    std::vector<std::pair<QString, QVariantMap>> events;

protected:
    QCoro::Task<bool> executeTrack(const AnalyticsEvent &event) override
    {
        events.emplace_back(event.name(), event.properties());
        co_return true;
    }
};

// A key store in memory; `onDeleteAll` runs when it is emptied.
class MemoryKeyStore final : public SecureKeyStore
{
public:
    QCoro::Task<bool> write(QString key, QString value) override
    {
        entries[key] = value;
        co_return true;
    }
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        const auto found = entries.find(key);
        co_return found == entries.end() ? std::nullopt : std::optional<QString>(found->second);
    }
    QCoro::Task<> deleteAll() override
    {
        if (onDeleteAll)
            onDeleteAll();
        entries.clear();
        co_return;
    }

    std::map<QString, QString> entries;
    std::function<void()> onDeleteAll;
};

// The local database, with a hook that runs when it is wiped.
class ObservedDatabase final : public DatabaseService
{
public:
    explicit ObservedDatabase(std::shared_ptr<DatabaseService> inner)
        : DatabaseService(inner->logger), _inner(std::move(inner))
    {
    }
    QCoro::Task<> init() override { return _inner->init(); }
    QCoro::Task<std::optional<backend::Map>> get(QString table, QString key) override
    {
        return _inner->get(std::move(table), std::move(key));
    }
    QCoro::Task<> insertOrUpdate(QString table, QString key, backend::Map value) override
    {
        return _inner->insertOrUpdate(std::move(table), std::move(key), std::move(value));
    }
    QCoro::Task<> deleteAll(QString table) override { return _inner->deleteAll(std::move(table)); }
    QCoro::Task<> wipeDatabase() override
    {
        if (onWipe)
            onWipe();
        return _inner->wipeDatabase();
    }

    std::function<void()> onWipe;

private:
    std::shared_ptr<DatabaseService> _inner;
};

// Google on this system, as a test scripts it.
class ScriptedGoogleProvider final : public GoogleSignInProvider
{
public:
    QCoro::Task<> initialize() override
    {
        ++initializations;
        co_return;
    }
    QCoro::Task<GoogleSignInAccount> authenticate() override
    {
        if (failure)
            std::rethrow_exception(failure);
        co_return account;
    }
    QCoro::Task<> signOut() override
    {
        calls.push_back("signOut");
        co_return;
    }
    QCoro::Task<> disconnect() override
    {
        calls.push_back("disconnect");
        co_return;
    }

    GoogleSignInAccount account;
    std::exception_ptr failure;
    int initializations = 0;
    std::vector<std::string> calls;
};

// Google's side of the backend: a token "google:<email>" stands for that verified address.
class TestGoogleIdentities final : public backend::GoogleIdentityProvider
{
public:
    backend::GoogleIdentity verifyIdToken(std::string_view token) override
    {
        if (token.rfind("google:", 0) != 0)
            throw backend::AuthError(backend::auth_codes::kInvalidCredential, "Google did not vouch for the token.");
        backend::GoogleIdentity identity;
        identity.email = std::string(token.substr(7));
        identity.subject = "g-" + identity.email;
        identity.emailVerified = true;
        identity.displayName = "From Google";
        identity.photoUrl = "https://images.example.com/" + identity.email + ".png";
        return identity;
    }
};

class FixedDevice final : public DeviceInfoSource
{
public:
    QCoro::Task<DeviceDescription> describe() override { co_return DeviceDescription{QStringLiteral("Test"), {}}; }
};

class NoOpener final : public UrlOpener
{
public:
    bool openExternal(const QUrl &) override { return true; }
};

// The Auth the App sees, with failures a test switches on: the backend refusing a sign-in
// (too many attempts) or not answering.
class FlakyAuth final : public backend::Auth
{
public:
    explicit FlakyAuth(backend::Auth &inner) : _inner(inner) {}
    std::optional<backend::AuthUser> currentUser() const override { return _inner.currentUser(); }
    async::Stream<std::optional<backend::AuthUser>> authStateChanges() override { return _inner.authStateChanges(); }
    async::Stream<std::optional<backend::AuthUser>> userChanges() override { return _inner.userChanges(); }
    QCoro::Task<backend::IdTokenResult> idTokenResult(bool force) override { return _inner.idTokenResult(force); }
    QCoro::Task<std::string> idToken(bool force) override { return _inner.idToken(force); }
    QCoro::Task<backend::AuthUser> signInWithEmailAndPassword(std::string email, std::string password) override
    {
        if (signInFailure)
            throw backend::AuthError(signInFailure->first, signInFailure->second);
        auto signIn = _inner.signInWithEmailAndPassword(std::move(email), std::move(password));
        co_return co_await std::move(signIn);
    }
    QCoro::Task<backend::AuthUser> signInWithGoogle(std::string token) override
    {
        return _inner.signInWithGoogle(std::move(token));
    }
    QCoro::Task<> signOut() override { return _inner.signOut(); }

    std::optional<std::pair<std::string, std::string>> signInFailure;

private:
    backend::Auth &_inner;
};

// The Database the App sees; while `dropped`, every read and write fails as a lost
// connection does.
class FlakyDatabase final : public backend::Database
{
public:
    explicit FlakyDatabase(backend::Database &inner) : _inner(inner) {}
    QCoro::Task<backend::DocumentSnapshot> get(backend::DocumentReference ref) override
    {
        _check();
        auto read = _inner.get(std::move(ref));
        co_return co_await std::move(read);
    }
    QCoro::Task<backend::QuerySnapshot> get(backend::Query query) override
    {
        _check();
        auto read = _inner.get(std::move(query));
        co_return co_await std::move(read);
    }
    QCoro::Task<backend::Timestamp> commit(std::vector<backend::Write> writes) override
    {
        _check();
        auto commit = _inner.commit(std::move(writes));
        co_return co_await std::move(commit);
    }
    async::Stream<backend::DocumentSnapshot> snapshots(backend::DocumentReference ref) override
    {
        return _inner.snapshots(std::move(ref));
    }
    async::Stream<backend::QuerySnapshot> snapshots(backend::Query query) override
    {
        return _inner.snapshots(std::move(query));
    }

    bool dropped = false;

private:
    void _check() const
    {
        if (dropped)
            throw backend::BackendError(backend::ErrorCode::Unavailable, "The connection to the backend was lost");
    }
    backend::Database &_inner;
};

// The Functions the App sees; a function named in `failing` fails as a server error. A call
// of a function named in `holding` runs and then keeps its answer until the test releases it:
// held call n (counted from 1 in the order they were made) answers once release(n) was
// called, so the test picks the order the answers arrive in.
class FlakyFunctions final : public backend::Functions
{
public:
    explicit FlakyFunctions(backend::Functions &inner) : _inner(inner), _held(std::make_shared<Held>()) {}
    const std::string &region() const override { return _inner.region(); }
    QCoro::Task<backend::Value> call(std::string name, backend::Value payload,
                                     backend::HttpsCallableOptions options) override
    {
        called.push_back(name);
        if (failing.contains(name))
            throw backend::BackendError(backend::ErrorCode::Internal, "The function " + name + " failed");
        const bool hold = holding.contains(name);
        const int number = hold ? ++_held->made : 0;
        auto run = _inner.call(std::move(name), std::move(payload), std::move(options));
        backend::Value answer = co_await std::move(run);
        if (hold) {
            const std::shared_ptr<Held> held = _held;
            while (!held->released.contains(number)) {
                QTimer tick;
                tick.setSingleShot(true);
                tick.start(1);
                co_await qCoro(tick).waitForTimeout();
            }
            ++held->answered;
        }
        co_return answer;
    }

    // Held calls made so far, and those of them answered.
    int heldCalls() const { return _held->made; }
    int answeredCalls() const { return _held->answered; }
    void release(int call) { _held->released.insert(call); }

    std::set<std::string> failing;
    std::set<std::string> holding;
    std::vector<std::string> called;

private:
    struct Held
    {
        int made = 0;
        int answered = 0;
        std::set<int> released;
    };
    backend::Functions &_inner;
    std::shared_ptr<Held> _held;
};

// The clients of one App over the in-process backend, as the App's BackendClients. The
// signed-in user is kept in the App's data folder, so new clients over the same folder are
// the App started again; the database sees the backend as the signed-in user. Auth,
// Database and Functions go through their flaky wrappers, which pass everything through
// until a test switches a failure on.
class InProcessBackendClients final : public BackendClients
{
public:
    InProcessBackendClients(InProcessBackend &backend, const std::filesystem::path &folder)
        : inProcessAuth(backend.accounts(), folder),
          inProcessDatabase(backend.checkedStore(), [this] { return inProcessAuth.currentCaller(); }),
          inProcessFunctions(backend.functions(), inProcessAuth),
          inProcessStorage(backend.objects(), inProcessAuth, backend.serverStore()),
          analyticsClient(folder / "analytics.jsonl"), flakyAuth(inProcessAuth), flakyDatabase(inProcessDatabase),
          flakyFunctions(inProcessFunctions)
    {
    }
    QString description() const override { return QStringLiteral("in-process"); }
    QCoro::Task<bool> start(std::chrono::milliseconds) override { co_return inProcessAuth.currentUser().has_value(); }
    backend::Database &database() override { return flakyDatabase; }
    backend::Auth &auth() override { return flakyAuth; }
    backend::Functions &functions() override { return flakyFunctions; }
    backend::Storage &storage() override { return inProcessStorage; }
    backend::Messaging &messaging() override { return messagingClient; }
    backend::Analytics &analytics() override { return analyticsClient; }

    backend::InProcessAuth inProcessAuth;
    backend::InProcessDatabase inProcessDatabase;
    backend::InProcessFunctions inProcessFunctions;
    backend::InProcessStorage inProcessStorage;
    backend::LocalMessaging messagingClient;
    backend::LocalAnalytics analyticsClient;
    FlakyAuth flakyAuth;
    FlakyDatabase flakyDatabase;
    FlakyFunctions flakyFunctions;
};

// What the App's start-up registers for sign-in besides the backend clients, over files in
// `folder` (the preferences and the local database survive a restart of the App).
struct SignInServices
{
    std::shared_ptr<QSettings> preferences;
    std::shared_ptr<RecordingAnalytics> analytics;
    std::shared_ptr<MemoryKeyStore> keyStore;
    std::shared_ptr<ObservedDatabase> localDatabase;
    std::shared_ptr<AuthRepository> repository;

    static SignInServices registerIn(const QString &folder, std::shared_ptr<spdlog::logger> logger)
    {
        SignInServices services;
        sl().registerSingleton<spdlog::logger>(logger);
        services.preferences = std::make_shared<QSettings>(folder + QStringLiteral("/prefs.ini"), QSettings::IniFormat);
        sl().registerSingleton<QSettings>(services.preferences);
        sl().registerSingleton<PlatformService>(
            std::make_shared<PlatformService>(std::make_shared<NoOpener>(), std::make_shared<FixedDevice>()));
        services.analytics = std::make_shared<RecordingAnalytics>();
        sl().registerSingleton<AnalyticsService>(services.analytics);
        services.keyStore = std::make_shared<MemoryKeyStore>();
        sl().registerSingleton<SecureKeyStore>(services.keyStore);
        auto sembast = std::make_shared<SembastDatabaseService>(folder + QStringLiteral("/veltrana.db"), logger,
                                                                services.preferences,
                                                                PackageInfo{"Veltrana", "pkg", "1.0", "1"});
        await(sembast->init());
        services.localDatabase = std::make_shared<ObservedDatabase>(sembast);
        sl().registerSingleton<DatabaseService>(services.localDatabase);
        services.repository = AuthRepository::create();
        sl().registerSingleton<AuthRepository>(services.repository);
        return services;
    }
};

// One App over one in-process backend; restartApp() starts the App again over the same
// backend, data folder, preferences and local database file.
class AuthHarness
{
public:
    explicit AuthHarness(bool withGoogleBackend = false)
        : backend(withGoogleBackend ? std::make_unique<TestGoogleIdentities>() : nullptr)
    {
        installBackendClientsForTests([this](const std::filesystem::path &folder) {
            auto made = std::make_unique<InProcessBackendClients>(backend, folder);
            inProcess = made.get();
            return made;
        });
        async::setErrorSink([this](std::exception_ptr error, const std::string &context) {
            uncaught.push_back(context + ": " + async::describeException(error));
        });
        startApp();
    }

    ~AuthHarness()
    {
        stopApp();
        installBackendClientsForTests({});
        async::setErrorSink({});
    }

    std::string addUser(const std::string &email, bool disabled = false,
                        std::optional<std::string> photoUrl = std::nullopt)
    {
        backend::NewUser user;
        user.email = email;
        user.password = kTestPassword;
        user.photoUrl = std::move(photoUrl);
        const std::string uid = backend.accounts().createUser(user).uid;
        if (disabled)
            backend.accounts().store().setDisabled(uid, true);
        return uid;
    }

    // Registers what the App's start-up registers for sign-in, with fresh objects over the
    // same files.
    void startApp()
    {
        SignInServices services = SignInServices::registerIn(dir.path(), log.logger);
        clients = std::shared_ptr<BackendClients>(openBackendClients(appFolder()));
        registerBackendClients(sl(), clients);
        preferences = services.preferences;
        analyticsService = services.analytics;
        keyStore = services.keyStore;
        localDatabase = services.localDatabase;
        repository = services.repository;
    }

    void stopApp()
    {
        flushEvents();
        repository.reset();
        clients.reset();
        inProcess = nullptr;
        sl().resetForTests();
        flushEvents();
    }

    void restartApp()
    {
        stopApp();
        startApp();
    }

    std::filesystem::path appFolder() const { return std::filesystem::path(dir.path().toStdString()) / "app"; }
    // The file in which the in-process client keeps the signed-in user.
    bool hasSessionFile() const { return std::filesystem::exists(appFolder() / "auth-session.json"); }

    std::optional<backend::Map> storedSession(const QString &uid)
    {
        return await(localDatabase->get(QString::fromLatin1(kAuthSessionTable), uid));
    }
    // The user document as the backend holds it.
    std::optional<backend::Map> userDocument(const std::string &uid)
    {
        const auto result =
            backend.serverStore().get(backend::CallerContext::system(), backend::DocumentPath::parse("users/" + uid));
        if (!result.document)
            return std::nullopt;
        return result.document->data;
    }

    async::FakeClock clock;
    async::ScopedTimeOverride time{clock, clock};
    QTemporaryDir dir;
    LogCapture log;
    InProcessBackend backend;
    InProcessBackendClients *inProcess = nullptr;
    std::shared_ptr<BackendClients> clients;
    std::shared_ptr<QSettings> preferences;
    std::shared_ptr<RecordingAnalytics> analyticsService;
    std::shared_ptr<MemoryKeyStore> keyStore;
    std::shared_ptr<ObservedDatabase> localDatabase;
    std::shared_ptr<AuthRepository> repository;
    std::vector<std::string> uncaught;
};

} // namespace veltrana::test
