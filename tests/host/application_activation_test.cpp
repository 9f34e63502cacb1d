// A desktop notification's action reaches the program also after it has ended: the real
// program on a session bus of the test's own (dbus-daemon with a service folder holding the
// program's service file), against veltrana-backend on loopback, with the user's session kept
// in the program's home as a signed-in user leaves it.
//
// The test calls the program's name as a notification server that activates applications
// does (org.freedesktop.Application.ActivateAction "open-target" with the notification's
// veltrana:// link); no program runs, so the bus starts one, which signs in with the kept
// session and shows the conversation. A program started while one runs hands its link to
// that one over the bus (the name is taken) and ends at once; the running one shows the
// conversation.
//
// The program shows it offscreen, and ends itself (exit code 0) once the named screen has
// painted (VELTRANA_START_PROBE): a program that never reaches the conversation does not end.
// The bus starts it through a small shell line that keeps its exit code in a file.

#include "tests/host/host_tests.h"

#ifndef Q_MOC_RUN
#include "tests/backend/client/remote/backend_process.h"
#include "tests/host/program_seed.h"
#endif

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace veltrana {

namespace {

constexpr const char *kProgramBusName = "app.veltrana.Veltrana";
constexpr const char *kProgramObjectPath = "/app/veltrana/Veltrana";
constexpr const char *kApplicationInterface = "org.freedesktop.Application";

bool writeActivationFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// dbus-daemon for the session, listening at a path chosen here (so the programs it starts
// know its address from their environment) and starting the services of `serviceFolder`.
class ActivatingBus
{
public:
    ActivatingBus(const QString &folder, const QString &serviceFolder, QProcessEnvironment environment)
        : address(QStringLiteral("unix:path=") + QDir(folder).filePath(QStringLiteral("bus")))
    {
        const QString config = QDir(folder).filePath(QStringLiteral("bus.conf"));
        const QByteArray text =
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>" + address.toUtf8() + "</listen>\n"
            "  <servicedir>" + serviceFolder.toUtf8() + "</servicedir>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n";
        if (!writeActivationFile(config, text))
            return;
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        _daemon.setProcessEnvironment(environment);
        _daemon.setProcessChannelMode(QProcess::SeparateChannels);
        _daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                      QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!_daemon.waitForStarted(5000))
            return;
        QByteArray said;
        while (!said.contains('\n') && _daemon.waitForReadyRead(10000))
            said += _daemon.readAllStandardOutput();
        up = said.contains('\n');
    }
    ~ActivatingBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("activation-test"));
        _daemon.terminate();
        if (!_daemon.waitForFinished(5000))
            _daemon.kill();
        _daemon.waitForFinished(2000);
    }
    ActivatingBus(const ActivatingBus &) = delete;
    ActivatingBus &operator=(const ActivatingBus &) = delete;

    QDBusConnection connect() const { return QDBusConnection::connectToBus(address, QStringLiteral("activation-test")); }
    // What the daemon and the programs it started wrote.
    QByteArray output() { return _daemon.readAllStandardError() + _daemon.readAllStandardOutput(); }

    QString address;
    bool up = false;

private:
    QProcess _daemon;
};

// At the end, ends the program the bus started when it is still running (a failed check).
struct ActivatedProgramReaper
{
    QString pidFile;
    ~ActivatedProgramReaper()
    {
        QFile file(pidFile);
        bool number = false;
        const qint64 pid = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong(&number) : 0;
        if (number && pid > 0 && QFile::exists(QStringLiteral("/proc/%1").arg(pid)))
            ::kill(pid_t(pid), SIGKILL);
    }
};

bool nameIsOwned(QDBusConnection &bus)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    const QDBusMessage answer = bus.call(QDBusMessage(call) << QString::fromLatin1(kProgramBusName));
    return answer.type() == QDBusMessage::ReplyMessage && answer.arguments().value(0).toBool();
}

} // namespace

class ApplicationActivationTest : public QObject
{
    Q_OBJECT

private slots:
    void aNotificationsActionStartsTheProgramOnItsTargetAndASecondStartHandsItsLinkOver()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            if (!qEnvironmentVariableIsEmpty("CI"))
                QFAIL("dbus-daemon is missing (scripts/install-deps installs it)");
            QSKIP("dbus-daemon is not installed (scripts/install-deps installs it)");
        }
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString data = QDir(work.path()).filePath(QStringLiteral("backend"));
        const test::ProgramSeed seed = test::seedProgramWorkspace(data);
        QVERIFY(!seed.channelId.isEmpty());
        const QString session = test::refreshTokenOf(data);
        QVERIFY(!session.isEmpty());
        backend::test::BackendProcess server(data);
        QVERIFY2(server.port != 0, server.output().constData());

        // The user's program home, holding the session as the program keeps it.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = test::programEnvironment(home);
        QVERIFY(QDir().mkpath(test::programDataFolder(home)));
        const QString sessionFile = QDir(test::programDataFolder(home)).filePath(QStringLiteral("session-token"));
        QVERIFY(writeActivationFile(sessionFile, session.toUtf8() + '\n'));
        QFile::setPermissions(sessionFile, QFile::ReadOwner | QFile::WriteOwner);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("VELTRANA_BACKEND_URL"), server.url());
        environment.insert(QStringLiteral("VELTRANA_START_PROBE"), QStringLiteral("veltrana::ConversationScreen"));

        // The program's service file, as installed but for the line that starts it: the
        // program itself, by way of a shell line that keeps its exit code.
        const QString services = QDir(work.path()).filePath(QStringLiteral("services"));
        QVERIFY(QDir().mkpath(services));
        const QString exitFile = QDir(work.path()).filePath(QStringLiteral("exit-code"));
        const QString launcher = QDir(work.path()).filePath(QStringLiteral("start-veltrana"));
        const QString pidFile = QDir(work.path()).filePath(QStringLiteral("pid"));
        QVERIFY(writeActivationFile(launcher, "#!/bin/sh\n\"" VELTRANA_PROGRAM_EXE "\" \"$@\" &\necho $! > \"" +
                                                  pidFile.toUtf8() + "\"\nwait $!\necho $? > \"" +
                                                  exitFile.toUtf8() + "\"\n"));
        const ActivatedProgramReaper reaper{pidFile};
        QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile installed(QStringLiteral(VELTRANA_SERVICE_FILE));
        QVERIFY2(installed.open(QIODevice::ReadOnly), VELTRANA_SERVICE_FILE);
        QByteArray serviceText;
        for (const QByteArray &line : installed.readAll().split('\n'))
            serviceText += (line.startsWith("Exec=") ? "Exec=" + launcher.toUtf8() : line) + '\n';
        QVERIFY(serviceText.contains("\nName=" + QByteArray(kProgramBusName) + '\n'));
        QVERIFY(writeActivationFile(QDir(services).filePath(QStringLiteral("app.veltrana.Veltrana.service")),
                                    serviceText));

        ActivatingBus bus(work.path(), services, environment);
        QVERIFY(bus.up);
        QDBusConnection notificationServer = bus.connect();
        QVERIFY(notificationServer.isConnected());
        QVERIFY(!nameIsOwned(notificationServer));

        // The user picks the notification of a message in the channel: the server asks the
        // program's name for the target, and the bus starts the program to answer.
        const QString link = QStringLiteral("veltrana:///conversation/") + seed.channelId +
                             QStringLiteral("?workspaceId=") + seed.workspaceId;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(kProgramBusName), QString::fromLatin1(kProgramObjectPath),
            QString::fromLatin1(kApplicationInterface), QStringLiteral("ActivateAction"));
        call << QStringLiteral("open-target") << QVariantList{QVariant::fromValue(QDBusVariant(link))}
             << QVariantMap();
        QDBusPendingCallWatcher answer(notificationServer.asyncCall(call, 60000));
        QTRY_VERIFY_WITH_TIMEOUT(answer.isFinished(), 60000);
        QVERIFY2(!answer.isError(), qPrintable(answer.error().message() + QLatin1Char('\n') + bus.output()));
        // It ends once the conversation has painted.
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(exitFile) && QFile(exitFile).size() > 0,
                                  bus.output().constData(), 60000);
        QFile exitCode(exitFile);
        QVERIFY(exitCode.open(QIODevice::ReadOnly));
        QCOMPARE(exitCode.readAll().trimmed(), QByteArray("0"));
        QTRY_VERIFY_WITH_TIMEOUT(!nameIsOwned(notificationServer), 10000);

        // A program started by hand takes the name and shows the messaging home; a second one
        // started with the link hands it over and ends, and the first shows the conversation.
        QProcessEnvironment onTheBus = environment;
        onTheBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
        QProcess first;
        QProcessEnvironment marking = onTheBus; // its stages of the start on its standard error
        marking.insert(QStringLiteral("VELTRANA_START_STAGES"), QStringLiteral("1"));
        first.setProcessEnvironment(marking);
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.start(QStringLiteral(VELTRANA_PROGRAM_EXE), {});
        QVERIFY(first.waitForStarted(10000));
        QByteArray firstSaid;
        const auto firstOutput = [&first, &firstSaid] { return firstSaid += first.readAll(); };
        QTRY_VERIFY_WITH_TIMEOUT(nameIsOwned(notificationServer) || first.state() == QProcess::NotRunning, 30000);
        QVERIFY2(first.state() == QProcess::Running, firstOutput().constData());
        // It reaches the messaging home first.
        QTRY_VERIFY2_WITH_TIMEOUT(firstOutput().contains(" main-screen-made\n") || first.state() != QProcess::Running,
                                  firstSaid.constData(), 30000);
        QVERIFY2(first.state() == QProcess::Running, firstOutput().constData());

        QProcess second;
        second.setProcessEnvironment(onTheBus);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(QStringLiteral(VELTRANA_PROGRAM_EXE), {link});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(first.waitForFinished(30000), firstOutput().constData());
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
    }

    // Without a session bus, a second start without a link goes through the link hand-off:
    // it asks the running program for its window, says so on standard error and ends.
    void aSecondStartWithoutALinkSaysItHandedOver()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment environment = test::programEnvironment(home);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("VELTRANA_BACKEND_URL"), QStringLiteral("http://127.0.0.1:9"));
        const QString socket = QDir(environment.value(QStringLiteral("XDG_RUNTIME_DIR")))
                                   .filePath(QStringLiteral("veltrana-links-%1").arg(::getuid()));

        QProcess first;
        first.setProcessEnvironment(environment);
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.start(QStringLiteral(VELTRANA_PROGRAM_EXE), {});
        QVERIFY(first.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket) || first.state() == QProcess::NotRunning, 30000);
        QVERIFY2(first.state() == QProcess::Running, first.readAll().constData());

        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(VELTRANA_PROGRAM_EXE), {});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardError().trimmed(),
                 QByteArray("Veltrana is already running: its window was brought to the front."));
        QCOMPARE(first.state(), QProcess::Running);

        first.terminate();
        if (!first.waitForFinished(10000)) {
            first.kill();
            first.waitForFinished(5000);
        }
    }
};

} // namespace veltrana

int runApplicationActivationTest(int argc, char **argv)
{
    veltrana::ApplicationActivationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "application_activation_test.moc"
