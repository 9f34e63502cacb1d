#pragma once

// veltrana-backend as a child process of a benchmark, on a free loopback port, and the
// event-loop wait the Qt-based benchmarks share.
//
// Main thread of a QCoreApplication only.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sched.h>

namespace veltrana::bench {

// Runs the event loop (slices of at most `sliceMs`) until done() holds or `timeoutMs`
// passed; whether done() held.
bool pumpUntil(const std::function<bool()> &done, int timeoutMs, int sliceMs = 5);

// Starts `program` with --listen 127.0.0.1 --port 0 (loopback, on a port the system
// picks), --data <dataFolder>, --requests-per-second 100000 (a benchmark sends far more
// than a person) and `moreArguments`, on `cores` when given, and waits up to 10 s for its
// "listening on ws://127.0.0.1:<port>" line. When it does not come, port() is 0 and what
// the process wrote went to stderr. The process ends with the benchmark however that ends
// (server_process.h); the destructor ends it (SIGTERM, then SIGKILL after 10 s).
class BackendProcess
{
public:
    BackendProcess(const QString &program, const QString &dataFolder, const QStringList &moreArguments = {},
                   const std::optional<cpu_set_t> &cores = std::nullopt);
    ~BackendProcess();
    BackendProcess(const BackendProcess &) = delete;
    BackendProcess &operator=(const BackendProcess &) = delete;

    quint16 port() const { return _port; }
    // ws://127.0.0.1:<port>/
    QString url() const;
    qint64 pid() const { return _process.processId(); }

private:
    QProcess _process;
    quint16 _port = 0;
};

} // namespace veltrana::bench
