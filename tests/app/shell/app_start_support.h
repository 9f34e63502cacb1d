#pragma once

// Starting the App in a test: its clients over an in-process backend, files in a temporary
// folder, no sound and no keychain; and a whole started App (every service registered by
// the dependency manager) on a fake clock.

#include "tests/app/auth/auth_test_support.h"
#include "tests/app/ui/widget_test_support.h"

#include "app/core/backend/backend_clients.h"
#include "app/core/locator/sl.h"
#include "app/shell/startup/veltrana_dependency_manager.h"

#include "lib/async/spawn.h"

#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace veltrana::test {

// The App's clients over an in-process backend while it lives (else the remote ones).
struct InProcessClients
{
    InProcessClients()
    {
        installBackendClientsForTests([this](const std::filesystem::path &folder) {
            auto made = std::make_unique<InProcessBackendClients>(backend, folder);
            app = made.get();
            return made;
        });
    }
    ~InProcessClients() { installBackendClientsForTests({}); }
    InProcessBackend backend;
    InProcessBackendClients *app = nullptr; // the clients the App opened last
};

// What a test start replaces: files in a temporary folder, no sound, no keychain.
inline VeltranaDependencyManager::Options testOptions(const QTemporaryDir &dir)
{
    VeltranaDependencyManager::Options options;
    options.dataFolder = dir.filePath(QStringLiteral("data")).toStdString();
    options.preferences = std::make_shared<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    options.audioService = [] { return std::make_shared<RecordingAudioService>(); };
    options.secureKeyStore = [] { return std::make_shared<MemoryKeyStore>(); };
    return options;
}

// The App's services started as the start-up starts them, over an in-process backend, on a
// fake clock; errors escaping detached work are kept in `uncaught`.
class StartedServices
{
public:
    StartedServices()
    {
        async::setErrorSink([this](std::exception_ptr error, const std::string &context) {
            uncaught.push_back(context + ": " + async::describeException(error));
        });
        manager = std::make_unique<VeltranaDependencyManager>(testOptions(dir));
        drive(clock, manager->init());
    }
    ~StartedServices()
    {
        flushEvents();
        manager.reset();
        sl().resetForTests();
        flushEvents();
        async::setErrorSink({});
    }
    StartedServices(const StartedServices &) = delete;
    StartedServices &operator=(const StartedServices &) = delete;

    InProcessBackend &backend() { return clients.backend; }

    async::FakeClock clock;
    async::ScopedTimeOverride time{clock, clock};
    QTemporaryDir dir;
    InProcessClients clients;
    std::unique_ptr<VeltranaDependencyManager> manager;
    std::vector<std::string> uncaught;
};

} // namespace veltrana::test
