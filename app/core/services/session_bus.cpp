/*
 * Decides from the environment alone, in a fixed order; a returned connection means that a bus was
 * found, not that connecting succeeded.
 */
#include "app/core/services/session_bus.h"

#include <QFileInfo>

namespace veltrana {

std::optional<QDBusConnection> sessionBusOfThisProgram()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return QDBusConnection::sessionBus();
    if (qgetenv("DBUS_STARTER_BUS_TYPE") == "session" && !qEnvironmentVariableIsEmpty("DBUS_STARTER_ADDRESS"))
        return QDBusConnection::connectToBus(QDBusConnection::ActivationBus, QStringLiteral("veltrana-starter"));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // With the address variable unset, sessionBus() looks for this same socket itself.
    if (!runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists())
        return QDBusConnection::sessionBus();
    return std::nullopt;
}

} // namespace veltrana
