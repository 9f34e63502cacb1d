/*
 * Runs the daemon in the foreground, so that the QProcess holds the real process and can end it,
 * and reads the address it prints on stdout. A failed start leaves the address empty, and the
 * destructor then finds nothing to stop.
 */
#include "tools/harness/session_bus_daemon.h"

namespace veltrana::harness {

SessionBusDaemon::SessionBusDaemon()
{
    _daemon.setProgram(QStringLiteral("dbus-daemon"));
    _daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                          QStringLiteral("--address=unix:tmpdir=") + _folder.path()});
    _daemon.start();
    if (!_daemon.waitForStarted(5000))
        return;
    while (_address.isEmpty() && _daemon.waitForReadyRead(5000))
        _address = QString::fromUtf8(_daemon.readLine()).trimmed();
}

SessionBusDaemon::~SessionBusDaemon()
{
    if (_daemon.state() == QProcess::NotRunning)
        return;
    _daemon.terminate();
    if (!_daemon.waitForFinished(3000))
        _daemon.kill();
    _daemon.waitForFinished(3000);
}

} // namespace veltrana::harness
