#pragma once

// The second user of a journey test: this test program started again, in a process of its
// own, as one of its registered peer routines. The routine talks to the backend through the
// App's network clients like any other program of that user would, and reports what it sees
// on its standard output as lines "peer> <text>", which the test reads.
//
// In the test:
//     JourneyPeer admin(QStringLiteral("invitingAdmin"), {backendUrl-independent arguments});
//     const auto ready = admin.waitFor(QStringLiteral("ready "));   // the rest of the line
// The child inherits the environment (VELTRANA_BACKEND_URL among it). A routine is registered
// at namespace scope with VELTRANA_JOURNEY_PEER(name, routine) and returns its exit code; the
// test program's main() hands over to runJourneyPeerIfAsked() first. A routine registered with
// VELTRANA_JOURNEY_WIDGET_PEER runs the App's own widgets (offscreen, with the theme installed),
// so the second user can work through the real screens too.

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace veltrana::test {

// The peer's side: its arguments, and its lines for the test.
class PeerChannel
{
public:
    explicit PeerChannel(QStringList arguments) : _arguments(std::move(arguments)) {}
    const QStringList &arguments() const { return _arguments; }
    QString argument(int index) const { return _arguments.value(index); }
    void say(const QString &line);

private:
    QStringList _arguments;
};

using PeerRoutine = std::function<QCoro::Task<int>(PeerChannel &channel)>;

enum class PeerKind { network, widgets };

bool registerJourneyPeer(const QString &name, PeerRoutine routine, PeerKind kind = PeerKind::network);

// When the program was started as a peer ("--journey-peer NAME ARGS..."), runs that routine on
// an event loop of its own and returns its exit code; otherwise nothing.
std::optional<int> runJourneyPeerIfAsked(int argc, char **argv);

// The test's side: the peer process.
class JourneyPeer
{
public:
    JourneyPeer(const QString &name, const QStringList &arguments);
    // Another program that speaks the same lines (an outside tool, say), with `environment`
    // ("NAME=value") added to the inherited one.
    struct Program
    {
        QString path;
        QStringList arguments;
        QStringList environment;
    };
    explicit JourneyPeer(const Program &program);
    ~JourneyPeer();
    JourneyPeer(const JourneyPeer &) = delete;
    JourneyPeer &operator=(const JourneyPeer &) = delete;

    // The rest of the first line not yet taken that starts with prefix, waiting for it (while
    // the event loop runs) at most timeoutMs; none when it did not come or the peer ended.
    std::optional<QString> waitFor(const QString &prefix, int timeoutMs = 30000);
    // A line on the peer's standard input.
    void tell(const QString &line);
    // Closes its standard input and waits for the peer to end; its exit code, or -1 when it did not end in time.
    int finish(int timeoutMs = 30000);
    // Everything it wrote, for failure messages.
    QByteArray output() const { return _output; }

private:
    void _start(const Program &program);
    void _read();

    QProcess _process;
    QStringList _lines;
    QByteArray _pending;
    QByteArray _output;
};

} // namespace veltrana::test

#define VELTRANA_JOURNEY_PEER(name, ...)                                                                               \
    static const bool veltranaJourneyPeer_##name =                                                                     \
        ::veltrana::test::registerJourneyPeer(QStringLiteral(#name), __VA_ARGS__)
#define VELTRANA_JOURNEY_WIDGET_PEER(name, routine)                                                                    \
    static const bool veltranaJourneyPeer_##name = ::veltrana::test::registerJourneyPeer(                              \
        QStringLiteral(#name), routine, ::veltrana::test::PeerKind::widgets)
