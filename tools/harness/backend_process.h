#pragma once

// The veltrana-backend of this build (or `program`) as a child process, for tests and
// benchmarks.
//
// It is started with `--port 0` (the system picks a free loopback port), `--data
// <dataFolder>`, `--port-file <file in a private temporary folder>` and `moreArguments`; the
// constructor waits up to 10 s for the port file, the one machine-readable sign that the
// backend listens. When it does not come (the process ended or hung), `port` stays 0 and
// output() holds what the process wrote (kept in a file beside the port file, so a backend that
// writes much never blocks on a pipe nobody reads). The destructor ends the process (SIGTERM, then up to
// 10 s for it to finish, then SIGKILL).
//
// Thread rules: one thread; no event loop is needed (waits block).

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

namespace veltrana::harness {

class BackendProcess
{
public:
    // `inChild` (when set) runs in the child between fork and exec (limits, for instance).
    explicit BackendProcess(const QString &dataFolder, const QStringList &moreArguments = {},
                            const QString &program = {}, const std::function<void()> &inChild = {});
    ~BackendProcess();
    BackendProcess(const BackendProcess &) = delete;
    BackendProcess &operator=(const BackendProcess &) = delete;

    // SIGTERM (unless it ended already), then waits up to 10 s; the exit code (-1 when it did
    // not end, or crashed).
    int terminate();
    // SIGKILL.
    void killHard();

    // ws://127.0.0.1:<port>/
    QString url() const;
    qint64 processId() const { return _process.processId(); }
    // Everything it wrote to stdout and stderr so far.
    QByteArray output() const;

    // The port it listens on; 0 when it did not start.
    quint16 port = 0;

private:
    QTemporaryDir _portFolder;
    QProcess _process;
};

} // namespace veltrana::harness
