#include "bench/support/backend_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <cstdio>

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

BackendProcess::BackendProcess(const QString &program, const QString &dataFolder, const QStringList &moreArguments)
{
    _process.setProgram(program);
    _process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                                      dataFolder, QStringLiteral("--requests-per-second"), QStringLiteral("100000")}
                          + moreArguments);
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.start();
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
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.terminate();
    _process.waitForFinished(10'000);
}

QString BackendProcess::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1/").arg(_port);
}

} // namespace veltrana::bench
