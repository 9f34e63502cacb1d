#pragma once

// The application's dependency manager: its constructor fills sl() with every service,
// client and repository of the App, in one fixed order; init() (DependencyManager) then
// waits for the asynchronous ones and runs onInit().
//
// Registration order (eager: made at once; lazy: made on first lookup; async: made once
// its dependencies are ready):
//   the backend's clients (async: opens them and connects), the shared logger (eager),
//   AppConfig (eager), PlatformService (lazy), SecureKeyStore (lazy), AnalyticsService
//   (lazy), the preferences QSettings (async), PackageInfo (async), DatabaseService (async,
//   after preferences and PackageInfo), the Auth, Database, Storage, Functions, Messaging
//   and Analytics clients (async, after the backend's clients), DeviceInfoSource (lazy),
//   AudioService (async: made at once; its engine starts beside the start-up, which does
//   not wait for it), DeveloperRepository, NetworkRepository and
//   RemoteFileStorageService (lazy), MediaService (eager), GiphyService (lazy), RouteService
//   (async, after the backend's clients: the GoRouterService with its route tree built),
//   AuthRepository (async, after Auth and Database), the repositories (async, after the
//   clients each uses; PrivacyPolicyRepository lazy) with PushNotificationService among them
//   (async, after Messaging, RouteService and PushTokenRepository), and last the flag
//   "mobxSpyRegistered". Services that have not landed yet keep their place
//   in the list in the .cpp, marked.
//
// The backend's clients fail with BackendStartError when no backend is configured, the
// address is not one, or the backend cannot be reached within the connect timeout; their
// dependants then fail too, and init() fails with that error.
//
// Nothing is ever unregistered. Construction throws what a registration throws (a type
// registered twice). Main thread only.

#include "app/core/locator/dependency_manager.h"

#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

class QSettings;

namespace veltrana {

class AudioService;
class SecureKeyStore;
class MediaPicker;

// The backend's clients could not start; what() is a sentence for the user.
class BackendStartError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class VeltranaDependencyManager : public DependencyManager
{
public:
    // The instance name of the flag registered last.
    static constexpr const char *kMobxSpyRegistered = "mobxSpyRegistered";
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{10000};

    // What a start may replace; the defaults are the desktop's own.
    struct Options
    {
        // The App's data folder (the local database "veltrana.db", the clients' files);
        // empty: the platform's application data folder.
        std::filesystem::path dataFolder;
        // The preferences; null: the desktop's QSettings.
        std::shared_ptr<QSettings> preferences;
        // Null: the sound effects of the media module and the system keychain.
        std::function<std::shared_ptr<AudioService>()> audioService;
        std::function<std::shared_ptr<SecureKeyStore>()> secureKeyStore;
        // Null: file dialogs choose the media the user picks.
        std::function<std::shared_ptr<MediaPicker>()> mediaPicker;
        // How long the backend may take to answer at start.
        std::chrono::milliseconds connectTimeout = kDefaultConnectTimeout;
    };

    VeltranaDependencyManager();
    explicit VeltranaDependencyManager(Options options);
    ~VeltranaDependencyManager() override;

    // Registers the push notification service when true (it is on the desktop).
    static constexpr bool registersPushNotifications = true;

    // The text onInit() logs at warning level.
    static const char *googleClientIdWarning();

protected:
    QCoro::Task<> onInit() override;

private:
    void _registerAll();

    Options _options;
};

} // namespace veltrana
