/*
 * Both ends of a journey test's extra process live here. In the child, runJourneyPeerIfAsked()
 * looks up the named routine in a registry filled during static initialisation, runs it as a
 * coroutine on a new event loop and turns its result into the exit code. In the test, JourneyPeer
 * starts that child (or another program), sorts its output into prefixed lines, and hands them out
 * through waitFor(). The line prefix is the contract between the two, so PeerChannel::say() and
 * JourneyPeer::_read() must agree on it.
 */
#include "tests/app/shell/journey_peer.h"

#include "tests/support/test_support.h"

#include "app/ui/theme/theme.h"
#include "lib/async/spawn.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHash>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace veltrana::test {

namespace {

constexpr const char *kPeerFlag = "--journey-peer";
constexpr const char *kLinePrefix = "peer> ";

struct RegisteredPeer
{
    PeerRoutine routine;
    PeerKind kind = PeerKind::network;
};

QHash<QString, RegisteredPeer> &peerRoutines()
{
    // Built on first use, because registrations run as static initialisers in other source files,
    // whose order is not fixed.
    static QHash<QString, RegisteredPeer> routines;
    return routines;
}

// The routine is taken by value so that the coroutine's frame keeps the callable alive while it is
// suspended.
QCoro::Task<> runPeerRoutine(PeerRoutine routine, PeerChannel *channel, int *exitCode)
{
    try {
        *exitCode = co_await routine(*channel);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "journey peer failed: %s\n", error.what());
        *exitCode = 3;
    }
    QCoreApplication::exit(*exitCode);
}

} // namespace

void PeerChannel::say(const QString &line)
{
    std::fprintf(stdout, "%s%s\n", kLinePrefix, line.toUtf8().constData());
    // Standard output is a pipe here and would be buffered in blocks; without the flush the test
    // would not see the line until later.
    std::fflush(stdout);
}

bool registerJourneyPeer(const QString &name, PeerRoutine routine, PeerKind kind)
{
    // A second registration under the same name replaces the first. The constant result lets the
    // macros register through a static bool's initialiser.
    peerRoutines().insert(name, {std::move(routine), kind});
    return true;
}

std::optional<int> runJourneyPeerIfAsked(int argc, char **argv)
{
    if (argc < 3 || qstrcmp(argv[1], kPeerFlag) != 0)
        return std::nullopt;
    const QString name = QString::fromLocal8Bit(argv[2]);
    // An unknown name gives a default RegisteredPeer, whose empty routine is caught below.
    const RegisteredPeer peer = peerRoutines().value(name);
    const PeerRoutine routine = peer.routine;
    if (!routine) {
        std::fprintf(stderr, "no journey peer named %s\n", argv[2]);
        return 2;
    }
    std::unique_ptr<QCoreApplication> application;
    if (peer.kind == PeerKind::widgets) {
        // Applies only when no platform was chosen from outside.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QApplication>(argc, argv);
        Theme::install();
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QStringList arguments;
    for (int i = 3; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    PeerChannel channel(arguments);
    int exitCode = 1;
    // Started from inside exec(), since an exit() called before the loop runs has no effect. The
    // captured locals stay valid because exec() blocks in this frame.
    QTimer::singleShot(0, [&] { async::spawn(runPeerRoutine(routine, &channel, &exitCode), "journey peer"); });
    return application->exec();
}

JourneyPeer::JourneyPeer(const QString &name, const QStringList &arguments)
{
    _start({QCoreApplication::applicationFilePath(), QStringList{QString::fromLatin1(kPeerFlag), name} + arguments, {}});
}

JourneyPeer::JourneyPeer(const Program &program)
{
    _start(program);
}

void JourneyPeer::_start(const Program &program)
{
    _process.setProgram(program.path);
    _process.setArguments(program.arguments);
    if (!program.environment.isEmpty()) {
        // Setting an environment replaces the inherited one whole, so the entries are laid over a
        // copy of it.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Splits at the first equals sign only: "A=b=c" sets A to "b=c".
        for (const QString &entry : program.environment)
            environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        _process.setProcessEnvironment(environment);
    }
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] { _read(); });
    QObject::connect(&_process, &QProcess::readyReadStandardError,
                     [this] { _output += _process.readAllStandardError(); });
    _process.start();
}

JourneyPeer::~JourneyPeer()
{
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(5000);
    }
}

void JourneyPeer::_read()
{
    const QByteArray chunk = _process.readAllStandardOutput();
    _output += chunk;
    _pending += chunk;
    qsizetype end = 0;
    // A chunk may stop in the middle of a line: "peer> rea" stays in _pending until "dy\n"
    // completes it.
    while ((end = _pending.indexOf('\n')) >= 0) {
        const QByteArray line = _pending.left(end);
        _pending.remove(0, end + 1);
        if (line.startsWith(kLinePrefix))
            _lines << QString::fromUtf8(line.mid(qsizetype(qstrlen(kLinePrefix))));
    }
}

std::optional<QString> JourneyPeer::waitFor(const QString &prefix, int timeoutMs)
{
    std::optional<QString> found;
    waitUntil(
        [&] {
            _read();
            for (qsizetype i = 0; i < _lines.size(); ++i) {
                if (_lines[i].startsWith(prefix)) {
                    found = _lines[i].mid(prefix.size());
                    // Earlier lines that did not match go too: from "a", "ready 1", "b", waiting
                    // for "ready " returns "1" and leaves "b".
                    _lines.remove(0, i + 1);
                    return true;
                }
            }
            // Stops the wait early once the peer has ended and its output is drained; found then
            // stays empty.
            return _process.state() == QProcess::NotRunning && _process.bytesAvailable() == 0;
        },
        timeoutMs);
    return found;
}

void JourneyPeer::tell(const QString &line)
{
    _process.write(line.toUtf8() + '\n');
    _process.waitForBytesWritten(5000);
}

int JourneyPeer::finish(int timeoutMs)
{
    _process.closeWriteChannel(); // a peer that reads its input ends with it
    if (_process.state() != QProcess::NotRunning && !_process.waitForFinished(timeoutMs))
        return -1;
    // Collects what arrived with the exit. A crash also gives -1, as its exit code means nothing.
    _read();
    return _process.exitStatus() == QProcess::NormalExit ? _process.exitCode() : -1;
}

} // namespace veltrana::test
