#pragma once

// A session bus of its own: dbus-daemon --session on a socket in a private temporary folder,
// started by the constructor (which waits up to 5 s for its address) and ended by the
// destructor. For tests that need a bus they control, and for benchmarks whose programs
// should find one as they do in a desktop session (libdbus, finding no session bus, forks the
// program to look for dbus-launch on every start).
//
// Thread rules: one thread; no event loop is needed (waits block).

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace veltrana::harness {

class SessionBusDaemon
{
public:
    SessionBusDaemon();
    ~SessionBusDaemon();
    SessionBusDaemon(const SessionBusDaemon &) = delete;
    SessionBusDaemon &operator=(const SessionBusDaemon &) = delete;

    bool isUp() const { return !_address.isEmpty(); }
    // The bus's address (DBUS_SESSION_BUS_ADDRESS); empty when it did not start.
    const QString &address() const { return _address; }

private:
    QTemporaryDir _folder;
    QProcess _daemon;
    QString _address;
};

} // namespace veltrana::harness
