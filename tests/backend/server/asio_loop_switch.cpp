// With VELTRANA_TEST_ASIO_LOOP set, this program's main thread runs its event loop on an
// AsioEventDispatcher (installed before the QCoreApplication exists), so the servers the
// tests start serve their connections on it, as veltrana-backend does, instead of on
// network threads. The test command runs the program both ways.

#include "backend/server/asio_event_dispatcher.h"

#include <QCoreApplication>

namespace {

const bool asioLoopInstalled = [] {
    if (!qEnvironmentVariableIsSet("VELTRANA_TEST_ASIO_LOOP"))
        return false;
    QCoreApplication::setEventDispatcher(new veltrana::backend::AsioEventDispatcher);
    return true;
}();

} // namespace
