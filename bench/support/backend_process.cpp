#include "bench/support/backend_process.h"

#include "bench/support/server_process.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace veltrana::bench {

namespace {

// Installs the handler that ends the servers' groups before the first one starts.
QStringList benchArguments(const QStringList &moreArguments)
{
    endServersWithThisProcess();
    return QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--requests-per-second"),
                       QStringLiteral("100000")}
           + moreArguments;
}

} // namespace

BenchBackend::BenchBackend(const QString &program, const QString &dataFolder, const QStringList &moreArguments,
                           const std::optional<cpu_set_t> &cores)
    : harness::BackendProcess(dataFolder, benchArguments(moreArguments), program,
                              [harness = ::getpid(), cores] { prepareServerChild(harness, cores); })
{
    if (processId() > 0)
        registerServerGroup(pid_t(processId()));
    if (port == 0)
        std::fprintf(stderr, "veltrana-backend did not start:\n%s\n", output().constData());
}

BenchBackend::~BenchBackend()
{
    const auto pid = pid_t(processId());
    if (pid > 0) {
        ::kill(-pid, SIGTERM); // its whole group; the harness's destructor waits for it
        forgetServerGroup(pid);
    }
}

} // namespace veltrana::bench
