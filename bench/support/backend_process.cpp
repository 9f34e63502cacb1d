#include "bench/support/backend_process.h"

#include "bench/support/server_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace veltrana::bench {

bool pumpUntil(const std::function<bool()> &done, int timeoutMs, int sliceMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, sliceMs);
    }
    return true;
}

BackendProcess::BackendProcess(const QString &program, const QString &dataFolder, const QStringList &moreArguments,
                               const std::optional<cpu_set_t> &cores)
{
    endServersWithThisProcess();
    _process.setProgram(program);
    _process.setArguments(QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                                      QStringLiteral("0"), QStringLiteral("--data"), dataFolder,
                                      QStringLiteral("--requests-per-second"), QStringLiteral("100000")}
                          + moreArguments);
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.setChildProcessModifier([harness = ::getpid(), cores] { prepareServerChild(harness, cores); });
    _process.start();
    if (_process.processId() > 0)
        registerServerGroup(pid_t(_process.processId()));
    QByteArray output;
    const QRegularExpression listening(QStringLiteral("listening on ws://127\\.0\\.0\\.1:(\\d+)"));
    pumpUntil(
        [&] {
            output += _process.readAll();
            if (auto match = listening.match(QString::fromUtf8(output)); match.hasMatch())
                _port = match.captured(1).toUShort();
            return _port != 0 || _process.state() == QProcess::NotRunning;
        },
        10'000);
    if (_port == 0)
        std::fprintf(stderr, "veltrana-backend did not start:\n%s\n", output.constData());
}

BackendProcess::~BackendProcess()
{
    const auto pid = pid_t(_process.processId());
    if (_process.state() != QProcess::NotRunning && pid > 0) {
        ::kill(-pid, SIGTERM); // its whole group
        if (!_process.waitForFinished(10'000)) {
            ::kill(-pid, SIGKILL);
            _process.waitForFinished(2'000);
        }
    }
    if (pid > 0)
        forgetServerGroup(pid);
}

QString BackendProcess::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1/").arg(_port);
}

} // namespace veltrana::bench
