#pragma once

// The session bus of this program: the one of DBUS_SESSION_BUS_ADDRESS, the bus that started
// it (D-Bus activation), or the user's bus socket in XDG_RUNTIME_DIR; none without any. The
// program never launches a bus of its own (which D-Bus would otherwise try, through the X
// display, for a program started outside a desktop session).

#include <QDBusConnection>

#include <optional>

namespace veltrana {

std::optional<QDBusConnection> sessionBusOfThisProgram();

} // namespace veltrana
