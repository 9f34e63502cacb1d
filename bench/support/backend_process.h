#pragma once

// veltrana-backend as a child process of a benchmark: the harness's BackendProcess (it learns
// the port from --port-file) with what a benchmark adds.
//
// Main thread of a QCoreApplication only.

#include "tools/harness/backend_process.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <sched.h>

namespace veltrana::bench {

// Starts `program` on loopback (--listen 127.0.0.1, a port the system picks), over
// `dataFolder`, with --requests-per-second 100000 (a benchmark sends far more than a person)
// and `moreArguments`, on `cores` when given, in a process group that ends with the benchmark
// however that ends (server_process.h). When it does not start, port is 0 and what the
// process wrote went to stderr. The destructor ends its group (SIGTERM, then SIGKILL after 10 s).
class BenchBackend : public harness::BackendProcess
{
public:
    BenchBackend(const QString &program, const QString &dataFolder, const QStringList &moreArguments = {},
                 const std::optional<cpu_set_t> &cores = std::nullopt);
    ~BenchBackend();
};

} // namespace veltrana::bench
