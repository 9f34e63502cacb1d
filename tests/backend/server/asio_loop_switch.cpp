// With VELTRANA_TEST_ASIO_LOOP set, this program's main thread runs its event loop on an
// AsioEventDispatcher (installed before the QCoreApplication exists), so the servers the
// tests start serve their connections on it, as veltrana-backend does, instead of on
// network threads. The test command runs the program both ways.
// With VELTRANA_TEST_ONE_CORE set as well, the program runs on one core (the one it starts
// on), so the servers have no other core to write on beside their engine thread.

#include "backend/server/asio_event_dispatcher.h"

#include <QCoreApplication>

#include <algorithm>

#include <sched.h>

namespace {

const bool asioLoopInstalled = [] {
    if (!qEnvironmentVariableIsSet("VELTRANA_TEST_ASIO_LOOP"))
        return false;
    QCoreApplication::setEventDispatcher(new veltrana::backend::AsioEventDispatcher);
    if (qEnvironmentVariableIsSet("VELTRANA_TEST_ONE_CORE")) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(std::max(0, ::sched_getcpu()), &one);
        ::sched_setaffinity(0, sizeof one, &one);
    }
    return true;
}();

} // namespace
