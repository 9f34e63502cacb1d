#include "tools/harness/backend_process.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace veltrana::harness {

namespace {

// The port in a complete port file ("40123\n"); 0 while it is not there yet.
quint16 portIn(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = in.readAll();
    if (!text.endsWith('\n'))
        return 0;
    bool ok = false;
    const uint port = text.trimmed().toUInt(&ok);
    return ok && port <= 65535 ? quint16(port) : 0;
}

} // namespace

BackendProcess::BackendProcess(const QString &dataFolder, const QStringList &moreArguments, const QString &program,
                               const std::function<void()> &inChild)
{
    if (inChild)
        _process.setChildProcessModifier(inChild);
    const QString portFile = _portFolder.filePath(QStringLiteral("port"));
    _process.setProgram(program.isEmpty() ? QStringLiteral(VELTRANA_BACKEND_EXECUTABLE) : program);
    _process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--port-file"),
                                      portFile, QStringLiteral("--data"), dataFolder}
                          + moreArguments);
    // Into a file rather than a pipe: a backend that writes much while nobody reads never
    // blocks on a full pipe.
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.setStandardOutputFile(_portFolder.filePath(QStringLiteral("output")));
    _process.start();
    QElapsedTimer timer;
    timer.start();
    // Generous: a debug build on a machine busy with other work can take many seconds to start.
    while (port == 0 && timer.elapsed() < 60'000) {
        // Returns at once when the process ends, else after a short nap.
        if (_process.waitForFinished(10) || _process.state() == QProcess::NotRunning)
            break;
        port = portIn(portFile);
    }
    if (_process.state() == QProcess::NotRunning)
        port = 0;
    if (port == 0) {
        // Say why in the test's output: the backend's own words.
        QFile output(_portFolder.filePath(QStringLiteral("output")));
        const QByteArray said = output.open(QIODevice::ReadOnly) ? output.read(8192) : QByteArray();
        std::fprintf(stderr, "veltrana-backend did not start (%s after %lld ms): %s\n",
                     _process.state() == QProcess::NotRunning ? "it ended" : "no port",
                     static_cast<long long>(timer.elapsed()), said.constData());
    }
}

BackendProcess::~BackendProcess()
{
    if (_process.state() == QProcess::NotRunning)
        return;
    _process.terminate();
    if (!_process.waitForFinished(10'000)) {
        _process.kill();
        _process.waitForFinished(5'000);
    }
}

int BackendProcess::terminate()
{
    if (_process.state() != QProcess::NotRunning) {
        _process.terminate();
        if (!_process.waitForFinished(10'000))
            return -1;
    }
    return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
}

void BackendProcess::killHard()
{
    _process.kill();
    _process.waitForFinished(5'000);
}

QString BackendProcess::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1/").arg(port);
}

QByteArray BackendProcess::output() const
{
    QFile written(_portFolder.filePath(QStringLiteral("output")));
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
}

} // namespace veltrana::harness
