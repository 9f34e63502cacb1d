/*
 * Chooses where the backend clients come from and shares them out. An installed factory takes
 * precedence; without one, the address in the environment is checked and the network module opens
 * the connection. Registration then gives the locator one pointer per client, each keeping the
 * whole set alive.
 */
#include "app/core/backend/backend_clients.h"

#include "app/core/services/messaging_client_permissions.h"

#include "app/core/modules/network_module_loader.h"

#include <QUrl>

#include <cstdlib>

namespace veltrana {

namespace {

BackendClientsFactory &installedFactory()
{
    // Built on first use and shared by the installer and openBackendClients(); it starts empty,
    // which tests as false.
    static BackendClientsFactory factory;
    return factory;
}

template<typename T>
std::shared_ptr<T> sharing(const std::shared_ptr<BackendClients> &owner, T &client)
{
    // The aliasing constructor points at the client but counts as an owner of the whole
    // BackendClients, so the set is destroyed with the last such pointer.
    return std::shared_ptr<T>(owner, &client);
}

} // namespace

void installBackendClientsForTests(BackendClientsFactory factory)
{
    installedFactory() = std::move(factory);
}

std::unique_ptr<BackendClients> openBackendClients(const std::filesystem::path &appDataFolder)
{
    if (const auto &factory = installedFactory())
        return factory(appDataFolder);

    const char *variable = std::getenv(kBackendUrlVariable);
    // An unset variable and one holding only spaces both end as empty text, and so in the same
    // error.
    const QString text = variable ? QString::fromUtf8(variable).trimmed() : QString();
    if (text.isEmpty())
        throw BackendConfigurationError(std::string("No backend is configured: set ") + kBackendUrlVariable
                                        + " to the address of a veltrana-backend (ws://host:port/ or wss://...).");
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss")) || url.host().isEmpty())
        throw BackendConfigurationError(std::string(kBackendUrlVariable)
                                        + " is not a ws:// or wss:// address of a veltrana-backend.");
    // The clients over the network come with the network module.
    net::NetworkModule *module = networkModule();
    if (module == nullptr)
        throw BackendConfigurationError("Cannot reach a backend: the network module is not available ("
                                        + networkModuleError().toStdString() + ").");
    return module->openRemoteBackend(url, appDataFolder);
}

void registerBackendClients(locator::Locator &locator, std::shared_ptr<BackendClients> clients)
{
    // Made once because it is used twice: registered itself and handed to the permissions object.
    auto messaging = sharing(clients, clients->messaging());
    locator.registerSingleton<backend::Database>(sharing(clients, clients->database()));
    locator.registerSingleton<backend::Auth>(sharing(clients, clients->auth()));
    locator.registerSingleton<backend::Functions>(sharing(clients, clients->functions()));
    locator.registerSingleton<backend::Storage>(sharing(clients, clients->storage()));
    locator.registerSingleton<backend::Messaging>(messaging);
    locator.registerSingleton<backend::Analytics>(sharing(clients, clients->analytics()));
    locator.registerSingleton<MessagingPermissions>(std::make_shared<MessagingClientPermissions>(messaging));
}

} // namespace veltrana
