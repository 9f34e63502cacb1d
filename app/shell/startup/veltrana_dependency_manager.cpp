/*
 * Fills the service locator with the App's services and holds the coroutines that open the
 * backend, the local database and the sound engine. The constructor runs _registerAll(), which
 * makes a few objects at once and leaves factories for the others; the dependsOn lists order the
 * asynchronous ones. openClients() is at the root: the typed clients wait for it, and the
 * repositories wait for the clients they use. Factories that run later capture copies of the
 * options they need, not the manager.
 */
#include "app/shell/startup/veltrana_dependency_manager.h"

#include "app/auth/auth_repository.h"
#include "app/auth/secure_key_store.h"
#include "app/core/analytics/analytics_service.h"
#include "app/core/analytics/firebase_analytics_service.h"
#include "app/core/audio/audio_service.h"
#include "app/core/backend/backend_clients.h"
#include "app/core/config/app_config.h"
#include "app/core/database/sembast_database_service.h"
#include "app/core/errors/veltrana_exception.h"
#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/repositories/developer_repository.h"
#include "app/core/repositories/privacy_policy_repository.h"
#include "app/core/services/network_repository.h"
#include "app/core/services/package_info.h"
#include "app/core/services/platform_service.h"
#include "app/core/storage/remote_file_storage_service.h"
#include "app/data/repositories/conversation_repository.h"
#include "app/data/repositories/integrations_repository.h"
#include "app/data/repositories/mcp_repository.h"
#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/messaging_side_repositories.h"
#include "app/data/repositories/my_tasks_repository.h"
#include "app/data/repositories/notification_repository.h"
#include "app/data/repositories/notification_settings_repository.h"
#include "app/data/repositories/presence_repository.h"
#include "app/data/repositories/project_repository.h"
#include "app/data/repositories/push_token_repository.h"
#include "app/core/services/giphy_service.h"
#include "app/shell/push/push_notification_service.h"
#include "app/data/repositories/task_repository.h"
#include "app/data/repositories/workspace_preferences_repository.h"
#include "app/data/repositories/workspace_repository.h"
#include "app/shell/push/app_links.h"
#include "app/shell/links/application_bus.h"
#include "app/shell/links/link_handoff.h"
#include "app/shell/root/global_providers_widget.h"
#include "app/shell/router/go_router_service.h"
#include "app/ui/media/media_service.h"
#include "lib/async/spawn.h"
#include "lib/support/private_file.h"
#include "lib/support/start_marks.h"

#include <QCoro/QCoroTimer>

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <spdlog/logger.h>

namespace veltrana {

namespace {

using locator::dependsOn;
// A lambda that uses co_return cannot have its return type deduced, so the factories below spell
// it out with this shorthand.
template<typename T>
using Made = QCoro::Task<std::shared_ptr<T>>;

// The App's data folder, created (owner only) when missing.
std::filesystem::path dataFolderOf(const std::filesystem::path &configured)
{
    const QString folder = configured.empty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                              : QString::fromStdString(configured.string());
    // An empty path means the platform named no location, and the check stops there before trying
    // to create anything. A true result from makePrivateFolder() counts as failure.
    if (folder.isEmpty() || support::makePrivateFolder(QFile::encodeName(folder).toStdString()))
        throw VeltranaException("Cannot create the data folder " + folder.toStdString());
    return std::filesystem::path(folder.toStdString());
}

// A client of the backend, sharing the ownership of all of them.
template<typename T>
std::shared_ptr<T> clientOf(T &(BackendClients::*member)())
{
    auto clients = sl().getShared<BackendClients>();
    T &client = (*clients.*member)();
    // This shared_ptr points at the client but counts as an owner of the whole BackendClients.
    // Holding any one client therefore keeps the complete set alive, and the client is never
    // deleted on its own.
    return std::shared_ptr<T>(clients, &client);
}

// T is deduced from the accessor: registerClient(&BackendClients::auth) registers the type that
// auth() returns by reference. The lookup in clientOf() happens when the factory runs, and the
// dependency makes sure that BackendClients is ready by then.
template<typename T>
void registerClient(T &(BackendClients::*member)())
{
    sl().registerSingletonAsync<T>([member]() -> Made<T> { co_return clientOf(member); },
                                   {dependsOn<BackendClients>()});
}

// A repository built from one document database client and the logger.
template<typename R>
void registerDatabaseRepository()
{
    // R must be constructible from a database reference and a logger. Repositories that need
    // another client as well cannot use this helper and are registered in full below.
    sl().registerSingletonAsync<R>(
        []() -> Made<R> { co_return std::make_shared<R>(sl().get<backend::Database>(), sharedLogger()); },
        {dependsOn<backend::Database>()});
}

// The parameters are taken by value because a coroutine may go on after its caller has returned;
// references could dangle across the co_await. A throw from here fails the BackendClients
// registration and whatever depends on it.
QCoro::Task<std::shared_ptr<BackendClients>> openClients(std::filesystem::path folder,
                                                         std::chrono::milliseconds connectTimeout)
{
    std::shared_ptr<BackendClients> clients;
    try {
        clients = openBackendClients(dataFolderOf(folder));
    } catch (const BackendConfigurationError &error) {
        // Turned into the same type as the unreachable case below, so callers have one error to
        // handle for both, with a text meant for the user.
        throw BackendStartError(error.what());
    }
    auto started = clients->start(connectTimeout);
    // The result tells whether a user of an earlier run was restored. It is kept because the check
    // below needs it together with the connection state, and only the lack of both stops the
    // start.
    const bool signedIn = co_await std::move(started);
    markStartStage("backend-clients-started");
    // A user of an earlier run starts offline on the local copy of their data; with nobody
    // to restore there is nothing to show without the backend.
    if (!clients->isConnected() && !signedIn) {
        // Drops the first word of the description and keeps the rest: "one two three" gives "two
        // three".
        const QString where = clients->description().section(QLatin1Char(' '), 1);
        // The division is in whole seconds: the default of 10000 ms reads as 10 s, and any part of
        // a second is dropped.
        throw BackendStartError("Cannot reach the Veltrana server at " + where.toStdString() + " (no answer within "
                                + std::to_string(connectTimeout.count() / 1000) + " s).");
    }
    if (!clients->isConnected())
        sharedLogger()->warn("Starting offline: the Veltrana server at {} does not answer yet; showing the data kept on "
                       "this device",
                       clients->description().section(QLatin1Char(' '), 1).toStdString());
    co_return clients;
}

QCoro::Task<std::shared_ptr<DatabaseService>> openLocalDatabase(std::filesystem::path folder)
{
    // Goes through the same dataFolderOf() as openClients(), so the database file lies in the
    // folder the clients use, and either of the two may be the one that creates it.
    const std::filesystem::path path = dataFolderOf(folder) / kLocalDatabaseFileName;
    // Both lookups need their objects to be ready, which is why the registration of
    // DatabaseService depends on QSettings and PackageInfo.
    auto service = std::make_shared<SembastDatabaseService>(QString::fromStdString(path.string()), sharedLogger(),
                                                            sl().getShared<QSettings>(), sl().get<PackageInfo>());
    auto opening = service->init();
    // Awaited before the service is returned, so whoever depends on DatabaseService gets one whose
    // init() has finished. If init() throws, the registration fails with that error.
    co_await std::move(opening);
    markStartStage("local-database-open");
    co_return service;
}

// The sound effects' engine starts beside the rest of the start-up, never in its way: with
// no audio device it retries for a while before giving up, and a device that appears
// meanwhile is still taken. Until it is up a sound plays silently, as it does when the
// engine never starts. The first attempt waits for the event loop, so that its work does
// not hold up the frames the start-up shows.
QCoro::Task<> startAudioEngine(std::shared_ptr<AudioService> service)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // The coroutine owns a share of the service through its by-value parameter, so the service
    // stays alive while init() runs even if the locator lets go of it.
    auto starting = service->init();
    co_await std::move(starting);
    markStartStage("audio-started");
}

} // namespace

VeltranaDependencyManager::VeltranaDependencyManager() : VeltranaDependencyManager(Options{}) {}

VeltranaDependencyManager::VeltranaDependencyManager(Options options) : _options(std::move(options))
{
    // Runs after _options is set, because the registrations read from it. What a registration
    // throws leaves the constructor, and the entries made before it stay in the locator.
    _registerAll();
}

VeltranaDependencyManager::~VeltranaDependencyManager() = default;

const char *VeltranaDependencyManager::googleClientIdWarning()
{
    return "No Google OAuth client ID in web/index.html — \"Sign in with Google\" and the Google Drive connection are "
           "disabled. See the google-signin-client_id meta tag.";
}

QCoro::Task<> VeltranaDependencyManager::onInit()
{
    sharedLogger()->warn(googleClientIdWarning());
    // Nothing is awaited, but the co_return is what makes this function a coroutine and gives the
    // caller a task to wait for.
    co_return;
}

void VeltranaDependencyManager::_registerAll()
{
    auto &locator = sl();
    const Options &options = _options;

    // The backend's clients: opened and connected once, shared by every client below.
    locator.registerSingletonAsync<BackendClients>(
        [folder = options.dataFolder, timeout = options.connectTimeout]() { return openClients(folder, timeout); });
    // The same logger that the repositories receive directly from sharedLogger(), so both ways
    // lead to one object.
    locator.registerSingleton<spdlog::logger>(sharedLogger());
    // (No vector-animation runtime here: the painted fallbacks need no factory.)
    locator.registerSingleton<AppConfig>(std::make_shared<VeltranaAppConfig>());
    locator.registerLazySingleton<PlatformService>([] { return std::make_shared<PlatformService>(); });
    locator.registerLazySingleton<SecureKeyStore>(
        [make = options.secureKeyStore]() -> std::shared_ptr<SecureKeyStore> {
            // Runs on the first lookup, not during start-up, so a replacement factory has to stay
            // callable until then; the lambda keeps its own copy of it.
            return make ? make() : std::make_shared<KeychainSecureKeyStore>();
        });
    locator.registerLazySingleton<AnalyticsService>([]() -> std::shared_ptr<AnalyticsService> {
        return std::make_shared<MultiAnalyticsService>(
            QStringList{}, QStringList{},
            std::vector<std::shared_ptr<AnalyticsService>>{std::make_shared<FirebaseAnalyticsService>()});
    });
    locator.registerSingletonAsync<QSettings>([preferences = options.preferences]() -> Made<QSettings> {
        // Given preferences are shared with the caller, not copied. A default QSettings takes its
        // location from the organisation and application names set on QCoreApplication, so those
        // have to be set before this runs.
        co_return preferences ? preferences : std::make_shared<QSettings>();
    });
    locator.registerSingletonAsync<PackageInfo>(
        []() -> Made<PackageInfo> { co_return std::make_shared<PackageInfo>(PackageInfo::current()); });
    locator.registerSingletonAsync<DatabaseService>(
        [folder = options.dataFolder]() { return openLocalDatabase(folder); },
        {dependsOn<QSettings>(), dependsOn<PackageInfo>()});
    // These typed clients are what the dependsOn lists further down name. Each waits for
    // BackendClients, so none can be looked up as ready before openClients() has succeeded.
    registerClient(&BackendClients::auth);
    registerClient(&BackendClients::database);
    registerClient(&BackendClients::storage);
    registerClient(&BackendClients::functions);
    registerClient(&BackendClients::messaging);
    registerClient(&BackendClients::analytics); // the sink of FirebaseAnalyticsService
    locator.registerLazySingleton<DeviceInfoSource>([] { return std::make_shared<LinuxDeviceInfoSource>(); });
    locator.registerSingletonAsync<AudioService>([make = options.audioService]() -> Made<AudioService> {
        std::shared_ptr<AudioService> service = make ? make() : std::make_shared<SoLoudAudioService>();
        // Detached on purpose: the service is returned while its engine may still be starting. An
        // error from init() goes to the sink of detached tasks and does not fail the start-up.
        async::spawn(startAudioEngine(service), "AudioService.init");
        co_return service;
    });
    locator.registerLazySingleton<DeveloperRepository>([] { return std::make_shared<DeveloperRepository>(); });
    locator.registerLazySingleton<NetworkRepository>([] {
        // A lazy service may be looked up before the preferences are ready, and is then made with
        // null. It is made only once, so it does not receive them later. The pointer owns nothing:
        // the QSettings object belongs to the locator.
        const QSettings *preferences = sl().isReady<QSettings>() ? &sl().get<QSettings>() : nullptr;
        return std::make_shared<NetworkRepository>(preferences);
    });
    locator.registerLazySingleton<RemoteFileStorageService>(
        [] { return std::make_shared<RemoteFileStorageService>(); });

    // Made eagerly, so a given picker factory is called right here, while the audio and key store
    // factories are called later.
    locator.registerSingleton<MediaService>(_options.mediaPicker ? std::make_shared<MediaService>(_options.mediaPicker())
                                                                 : std::make_shared<MediaService>());
    locator.registerLazySingleton<GiphyService>([] { return std::make_shared<GiphyService>(); });
    // The router: its route tree is built (init() awaited) before start-up completes.
    locator.registerSingletonAsync<RouteService>(
        []() -> Made<RouteService> {
            // This lambda does not look up BackendClients itself. The dependency holds the routes
            // and links back until the backend has started, and if that fails the router is not
            // made.
            auto service = std::make_shared<GoRouterService>();
            auto building = service->init();
            co_await std::move(building);
            // Links are followed only from here on, when the route tree exists for them to open
            // in. Either source may be null and is then skipped.
            markStartStage("router-built");
            // veltrana:// links (the consent page of outside applications) open once it is up.
            if (LinkHandoff *handoff = LinkHandoff::instance())
                followAppLinks(*handoff);
            // So do those that come over the session bus (a notification's target too).
            if (ApplicationBus *bus = ApplicationBus::instance())
                followApplicationBus(*bus);
            co_return service;
        },
        {dependsOn<BackendClients>()});
    // create() is passed nothing, so the two clients it has to wait for show only in the
    // dependency list.
    locator.registerSingletonAsync<AuthRepository>([]() -> Made<AuthRepository> { co_return AuthRepository::create(); },
                                                   {dependsOn<backend::Auth>(), dependsOn<backend::Database>()});
    // Written out because it needs Functions besides the database. In these registrations the list
    // has to match the lookups in the lambda: a get() without its dependsOn could run before that
    // client is ready.
    locator.registerSingletonAsync<WorkspaceRepository>(
        []() -> Made<WorkspaceRepository> {
            co_return std::make_shared<WorkspaceRepository>(sl().get<backend::Database>(),
                                                            sl().get<backend::Functions>(), sharedLogger());
        },
        {dependsOn<backend::Database>(), dependsOn<backend::Functions>()});
    locator.registerSingletonAsync<McpRepository>(
        []() -> Made<McpRepository> {
            co_return std::make_shared<McpRepository>(sl().get<backend::Functions>(), sharedLogger());
        },
        {dependsOn<backend::Functions>()});
    registerDatabaseRepository<ConversationRepository>();
    registerDatabaseRepository<MessageRepository>();
    registerDatabaseRepository<TypingRepository>();
    registerDatabaseRepository<ScheduledMessageRepository>();
    locator.registerSingletonAsync<IntegrationsRepository>(
        []() -> Made<IntegrationsRepository> {
            co_return std::make_shared<IntegrationsRepository>(sl().get<backend::Functions>(), sharedLogger());
        },
        {dependsOn<backend::Functions>()});
    registerDatabaseRepository<ReadStateRepository>();
    registerDatabaseRepository<NotificationRepository>();
    registerDatabaseRepository<NotificationSettingsRepository>();
    // Besides its two clients this one needs the preferences, so it also waits for QSettings.
    locator.registerSingletonAsync<PushTokenRepository>(
        []() -> Made<PushTokenRepository> {
            co_return std::make_shared<PushTokenRepository>(sl().get<backend::Database>(),
                                                            sl().get<backend::Messaging>(), sl().get<QSettings>(),
                                                            sharedLogger());
        },
        {dependsOn<backend::Database>(), dependsOn<backend::Messaging>(), dependsOn<QSettings>()});
    registerDatabaseRepository<WorkspacePreferencesRepository>();
    registerDatabaseRepository<ConversationAssetRepository>();
    registerDatabaseRepository<PresenceRepository>();
    locator.registerLazySingleton<PrivacyPolicyRepository>([] { return std::make_shared<PrivacyPolicyRepository>(); });
    // This function is not a template, so the block must compile even when the flag is false; only
    // the registration and the session hooks would drop out.
    if constexpr (registersPushNotifications) {
        locator.registerSingletonAsync<PushNotificationService>(
            []() -> Made<PushNotificationService> {
                // Takes shared pointers where the repositories take references, so the locator's
                // objects are passed with their ownership. Waiting for PushTokenRepository also
                // means waiting for the preferences and the database.
                co_return std::make_shared<PushNotificationService>(sl().getShared<backend::Messaging>(),
                                                                    sl().getShared<PushTokenRepository>(),
                                                                    sl().getShared<RouteService>(), sharedLogger());
            },
            {dependsOn<backend::Messaging>(), dependsOn<RouteService>(), dependsOn<PushTokenRepository>()});
        // The hooks are set during registration, before the service exists. They therefore look it
        // up on each call and do nothing while there is none.
        GlobalProvidersWidget::setSessionPush(
            {.start =
                 [](const std::string &uid) {
                     // Spawned, not awaited: the session code goes on without waiting, and a
                     // failure reaches the sink of detached tasks under this label. The stop hook
                     // works the same way.
                     if (PushNotificationService *push = maybePushNotificationService())
                         async::spawn(push->start(QString::fromStdString(uid)), "PushNotificationService.start");
                 },
             .stop =
                 [] {
                     if (PushNotificationService *push = maybePushNotificationService())
                         async::spawn(push->stop(), "PushNotificationService.stop");
                 }});
    }
    registerDatabaseRepository<ProjectRepository>();
    // Looks up Auth besides the database, hence its own registration and the second dependency.
    locator.registerSingletonAsync<TaskRepository>(
        []() -> Made<TaskRepository> {
            co_return std::make_shared<TaskRepository>(sl().get<backend::Database>(), sl().get<backend::Auth>(),
                                                       sharedLogger());
        },
        {dependsOn<backend::Database>(), dependsOn<backend::Auth>()});
    registerDatabaseRepository<MyTasksRepository>();

    // A bare bool says nothing by its type, so it is found by its instance name. Being last, it is
    // present only when no registration before it has thrown.
    locator.registerValue<bool>(true, kMobxSpyRegistered);
}

} // namespace veltrana
