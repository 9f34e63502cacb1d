/*
 * Tests how one running program is found by later starts of itself through a local socket named
 * after the program. Most tests play both sides in one process: a first LinkHandoff becomes
 * primary and listens, a second one with the same name becomes secondary and passes on its link or
 * a request for the window. The rest check where the socket may lie and with what rights, which
 * texts count as links, and what is dropped. Because both sides share a thread, the primary's
 * signals are awaited by running the event loop.
 */
#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN
#include "tests/app/shell/app_start_support.h"
#include "tests/support/scoped_environment.h"

#include "app/shell/push/app_links.h"
#include "app/shell/links/link_handoff.h"
#include "app/shell/push/push_notification_service.h"
#include "app/shell/root/veltrana_app.h"
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QLocalSocket>
#include <QMainWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <functional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace veltrana {

// init() and cleanup() put the environment and the path mode back around every test, and a fresh
// socket name per test keeps one test's primary from answering another's start.
class LinkHandoffTest : public QObject
{
    Q_OBJECT

    static QString freshName() { return QStringLiteral("veltrana-test-") + QUuid::createUuid().toString(QUuid::Id128); }
    // The program's own name comes first, as in argv, because the search for a link skips that
    // element.
    static QStringList program(const QStringList &arguments = {}) { return QStringList{QStringLiteral("veltrana")} + arguments; }
    // The user's number is part of the name, so user 1000 gets "veltrana-1000" below the temporary
    // folder.
    static QString privateFolderIn(const QTemporaryDir &temporary)
    {
        return temporary.filePath(QStringLiteral("veltrana-%1").arg(::getuid()));
    }

    // The sockets go to a runtime folder of the test's own.
    QTemporaryDir _runtime;
    // Optional so that cleanup() can end the override after each test; tests that need to do
    // without a runtime folder clear the variable through set().
    std::optional<test::ScopedEnvironment> _runtimeFolder;
    bool _testMode = false;

private slots:
    void init()
    {
        _runtimeFolder.emplace("XDG_RUNTIME_DIR", _runtime.path().toStdString());
        // The cache folder is the one XDG_CACHE_HOME names, whatever a test before asked for.
        _testMode = QStandardPaths::isTestModeEnabled();
        QStandardPaths::setTestModeEnabled(false);
    }
    void cleanup()
    {
        _runtimeFolder.reset();
        QStandardPaths::setTestModeEnabled(_testMode);
    }

    // The socket is where no other user can take its name first: the user's runtime folder,
    // or a private folder of the user's own, made when missing and used only while it is a
    // real folder of the user's with the mode 0700.
    void theSocketIsInAFolderPrivateToTheUser()
    {
        const QString name = freshName();
        {
            // The block ends the primary before the next part, which uses the same name in another
            // folder.
            LinkHandoff running(name);
            QCOMPARE(running.socketPath(), _runtime.filePath(name));
            QCOMPARE(running.start(program()), LinkHandoff::Role::primary);
            QVERIFY(running.isListening());
            QCOMPARE(LinkHandoff(name).start(program()), LinkHandoff::Role::secondary);
        }

        // With no runtime folder named, the choice falls to the private folder below TMPDIR.
        _runtimeFolder->set(std::nullopt);
        QTemporaryDir temporary;
        test::ScopedEnvironment temporaryFolder("TMPDIR", temporary.path().toStdString());
        const QString folder = privateFolderIn(temporary);
        {
            LinkHandoff running(name);
            QCOMPARE(running.socketPath(), QDir(folder).filePath(name));
            QCOMPARE(running.start(program()), LinkHandoff::Role::primary);
            QVERIFY(running.isListening());
            struct stat info{};
            // lstat() does not follow links, so a link to a proper folder would fail the S_ISDIR
            // check below.
            QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
            QVERIFY(S_ISDIR(info.st_mode));
            QCOMPARE(info.st_uid, ::getuid());
            // The mask takes in the set-id and sticky bits as well, so the mode must be 0700
            // exactly.
            QCOMPARE(info.st_mode & 07777, mode_t(0700));
            QCOMPARE(LinkHandoff(name).start(program()), LinkHandoff::Role::secondary);
        }

        // Another thing in its place, which another user could have made first: a link, a
        // folder others may enter, a file. The socket then goes to a private folder in the
        // user's cache folder, where later starts find the running program.
        QTemporaryDir cache(QStringLiteral("/tmp/vc-XXXXXX")); // short: the socket's path has a limit
        test::ScopedEnvironment cacheFolder("XDG_CACHE_HOME", cache.path().toStdString());
        // The host's name is part of the fallback folder's name, and the test has to build it the
        // same way as the program.
        const QString fallback = cache.filePath(QStringLiteral("veltrana-links-") + QSysInfo::machineHostName());
        // The folder made by the block above must go first, or the takers below could not put
        // their own things at its path.
        QVERIFY(QDir(folder).removeRecursively());
        QTemporaryDir elsewhere;
        // The link's target is itself a folder of this user's with mode 0700, so the link case can
        // only be refused for being a link, not for its target's rights.
        QVERIFY(QFile::setPermissions(elsewhere.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const std::vector<std::function<bool()>> takenBy{
            [&] { return QFile::link(elsewhere.path(), folder); },
            [&] {
                // The mode set here is 0755: the folder is real and the user's own, and differs
                // from an accepted one only in its rights.
                return QDir().mkdir(folder)
                       && QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                            | QFile::ExeOther);
            },
            [&] {
                QFile file(folder);
                return file.open(QIODevice::WriteOnly);
            },
        };
        // Each round occupies the path, checks that primary and secondary still meet in the
        // fallback folder, and then clears the path for the next taker.
        for (const auto &take : takenBy) {
            QVERIFY(take());
            {
                LinkHandoff running(name);
                QCOMPARE(running.socketPath(), QDir(fallback).filePath(name));
                QCOMPARE(running.start(program()), LinkHandoff::Role::primary);
                QVERIFY(running.isListening());
                QCOMPARE(LinkHandoff(name).start(program()), LinkHandoff::Role::secondary);
                struct stat info{};
                QCOMPARE(::lstat(QFile::encodeName(fallback).constData(), &info), 0);
                QCOMPARE(info.st_mode & 07777, mode_t(0700));
            }
            // Nothing may have been created through the link in the folder it points to.
            QVERIFY(QDir(elsewhere.path()).isEmpty());
            // A real folder is removed with its contents; a link or a file is removed by itself,
            // so the link's target stays for the next use.
            QVERIFY(QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink() ? QDir(folder).removeRecursively()
                                                                                 : QFile::remove(folder));
        }

        // Not even there a private folder (the cache folder's is someone else's link): the
        // program runs without the socket and says so on standard error.
        QVERIFY(QFile::link(elsewhere.path(), folder));
        QVERIFY(QDir(fallback).removeRecursively());
        QVERIFY(QFile::link(elsewhere.path(), fallback));
        {
            LinkHandoff running(name);
            QVERIFY(running.socketPath().isEmpty());
            // The role is still primary without a socket: a start that cannot listen must run as a
            // program of its own rather than give up.
            QCOMPARE(running.start(program()), LinkHandoff::Role::primary);
            QVERIFY(!running.isListening());
        }
        QVERIFY(QDir(elsewhere.path()).isEmpty());
    }

    // The running program that later starts cannot reach says why on standard error.
    void aProgramThatCannotBeReachedSaysSo()
    {
        // Clearing the runtime folder and putting links at both other places leaves the program no
        // folder for its socket.
        _runtimeFolder->set(std::nullopt);
        QTemporaryDir temporary;
        QTemporaryDir cache;
        QTemporaryDir elsewhere;
        test::ScopedEnvironment temporaryFolder("TMPDIR", temporary.path().toStdString());
        test::ScopedEnvironment cacheFolder("XDG_CACHE_HOME", cache.path().toStdString());
        QVERIFY(QFile::link(elsewhere.path(), privateFolderIn(temporary)));
        QVERIFY(QFile::link(elsewhere.path(), cache.filePath(QStringLiteral("veltrana-links-") + QSysInfo::machineHostName())));
        QVERIFY(unreachableNotice().isEmpty()); // no program yet
        // The false result goes with an instance that exists but does not listen, which is the
        // state the notice reports.
        QVERIFY(!startLinkHandoff(program()));
        QVERIFY(LinkHandoff::instance() && !LinkHandoff::instance()->isListening());
        QVERIFY2(unreachableNotice().contains(QStringLiteral("links will not reach this program")),
                 qPrintable(unreachableNotice()));
        // The instance was created by startLinkHandoff() and would otherwise outlive this test and
        // its temporary folders.
        delete LinkHandoff::instance();
    }

    // A second start without a link brings the running program's window to the front, hidden
    // or minimised: the App below the host's main window, as the program builds it.
    void aStartWithoutALinkBringsTheWindowToTheFront_data()
    {
        QTest::addColumn<Qt::WindowState>("state");
        QTest::newRow("hidden") << Qt::WindowNoState;
        QTest::newRow("minimised") << Qt::WindowMinimized;
    }

    // Runs once per starting state: show the window, put it away, make a second start, and expect
    // the window back with no link reported.
    void aStartWithoutALinkBringsTheWindowToTheFront()
    {
        QFETCH(Qt::WindowState, state);
        test::StartedServices services;
        QMainWindow window;
        window.setCentralWidget(new VeltranaApp);
        window.resize(800, 600);
        window.show();
        // The window has to be really on screen first, so that hiding or minimising it is a true
        // change of state.
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QString name = freshName();
        LinkHandoff running(name);
        QCOMPARE(running.start(program()), LinkHandoff::Role::primary);
        // Connected before the second start, so the request finds a follower when it arrives.
        followAppLinks(running);
        QSignalSpy links(&running, &LinkHandoff::linkReceived);
        if (state == Qt::WindowMinimized)
            window.showMinimized();
        else
            window.hide();
        // The change may take effect later than the call. Without this check the final one could
        // pass on a window that was never put away.
        QTRY_VERIFY(state == Qt::WindowMinimized ? window.isMinimized() : !window.isVisible());

        LinkHandoff later(name);
        QCOMPARE(later.start(program()), LinkHandoff::Role::secondary);
        // Both halves are needed: a minimised window still counts as visible in Qt, and a hidden
        // one need not be minimised.
        QTRY_VERIFY_WITH_TIMEOUT(window.isVisible() && !window.isMinimized(), 5000);
        QVERIFY(links.isEmpty());
    }

    void theHandOverIsToldOnStandardError()
    {
        // The notice depends on the arguments alone; no second program has to run for it.
        QCOMPARE(handedOverNotice(program()), QStringLiteral("Veltrana is already running: its window was brought to the front."));
        QCOMPARE(handedOverNotice(program({QStringLiteral("veltrana://open")})),
                 QStringLiteral("Veltrana is already running: the link was handed over to it."));
    }

    void secondStartHandsItsLinkToTheRunningProgram()
    {
        const QString name = freshName();
        LinkHandoff running(name);
        // Set up before start(), so a signal for the program's own link would be recorded too. The
        // takeFirst() below shows that the first one recorded is the second start's link.
        QSignalSpy received(&running, &LinkHandoff::linkReceived);
        const QString first = QStringLiteral("veltrana://mcp/authorize?client_id=c1&state=a");
        QCOMPARE(running.start(program({first})), LinkHandoff::Role::primary);
        QVERIFY(running.isListening());
        QCOMPARE(running.takeStartLink(), std::optional<QString>(first)); // its own link waits for the router
        // Taking the start link empties it, so it cannot be acted on twice.
        QCOMPARE(running.takeStartLink(), std::nullopt);

        const QString second = QStringLiteral("veltrana://mcp/authorize?client_id=c2&state=b");
        LinkHandoff later(name);
        // The link stands behind an option, so the search must go past arguments that are not
        // links.
        QCOMPARE(later.start(program({QStringLiteral("--verbose"), second})), LinkHandoff::Role::secondary);
        QVERIFY(!later.isListening());
        // wait() succeeds only for a signal that comes after the call. This works because the
        // primary handles the connection when this thread's event loop turns, not while
        // later.start() runs.
        QVERIFY(received.wait(2000));
        QCOMPARE(received.takeFirst().at(0).toString(), second);

        // A start without a link asks for the window.
        QSignalSpy window(&running, &LinkHandoff::windowRequested);
        LinkHandoff plain(name);
        QCOMPARE(plain.start(program()), LinkHandoff::Role::secondary);
        QVERIFY(window.wait(2000));
        // The one link was taken out above, so an empty spy means the plain start sent none.
        QVERIFY(received.isEmpty());
    }

    void aSocketLeftByACrashIsTakenOver()
    {
        const QString name = freshName();
        LinkHandoff running(name);
        // An ordinary file at the socket's path plays the leftover: the name is taken but nobody
        // answers there. The path is known before start(), which lets the test occupy it first.
        QFile leftover(running.socketPath());
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();
        QCOMPARE(running.start(program()), LinkHandoff::Role::primary);
        QVERIFY(running.isListening());
        LinkHandoff later(name);
        // Being primary is not enough; a later start must also reach the socket that replaced the
        // leftover.
        QCOMPARE(later.start(program()), LinkHandoff::Role::secondary);
    }

    // Only this user may connect; the socket goes with the program.
    void theSocketIsTheUsersAndGoesWithTheProgram()
    {
        const QString name = freshName();
        // Worked out beforehand, because it is checked again after the object that owns the socket
        // is gone.
        const QByteArray path = QFile::encodeName(_runtime.filePath(name));
        {
            LinkHandoff running(name);
            QCOMPARE(running.start(program()), LinkHandoff::Role::primary);
            struct stat info{};
            QCOMPARE(::lstat(path.constData(), &info), 0);
            QVERIFY(S_ISSOCK(info.st_mode));
            QCOMPARE(info.st_uid, ::getuid());
            // Looks only at the bits for group and others: 0700 and 0600 pass, while 0755 leaves
            // 0055 and fails.
            QCOMPARE(info.st_mode & 0077, mode_t(0));
        }
        QVERIFY(!QFile::exists(QString::fromLocal8Bit(path)));
    }

    void onlyVeltranaLinksAreTaken_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("link") << QStringLiteral("veltrana://mcp/authorize?x=1") << true;
        QTest::newRow("scheme in capitals") << QStringLiteral("VELTRANA://open") << true;
        QTest::newRow("web address") << QStringLiteral("https://example.com") << false;
        // The scheme must open the text; finding it further in is not enough.
        QTest::newRow("option") << QStringLiteral("--veltrana://x") << false;
        QTest::newRow("control character") << QStringLiteral("veltrana://a\nb") << false;
        // The scheme and slashes take 11 bytes, so with kMaxLinkBytes letters after them the text
        // is 11 bytes over the limit.
        QTest::newRow("too long") << QStringLiteral("veltrana://") + QString(LinkHandoff::kMaxLinkBytes, QLatin1Char('a')) << false;
    }

    void onlyVeltranaLinksAreTaken()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(LinkHandoff::isAcceptedLink(text), accepted);
        QCOMPARE(LinkHandoff::linkFromArguments(program({text})).has_value(), accepted);
        // Here the text stands in the place of the program's name, so even an accepted link must
        // not be found.
        QVERIFY(!LinkHandoff::linkFromArguments({text}).has_value()); // the program's own name is no link
    }

    void whatIsNoLinkIsDropped_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("another scheme") << QByteArray("file:///etc/passwd\n");
        // The text alone would be accepted; it is dropped because the line never ends.
        QTest::newRow("no line end") << QByteArray("veltrana://open");
        // Only the first line counts, and here it is empty, so the valid link after it must not be
        // picked up.
        QTest::newRow("a line after the line end") << QByteArray("\nveltrana://open\n");
        QTest::newRow("over the limit") << QByteArray("veltrana://") + QByteArray(LinkHandoff::kMaxLinkBytes + 10, 'a') + '\n';
    }

    void whatIsNoLinkIsDropped()
    {
        QFETCH(QByteArray, bytes);
        const QString name = freshName();
        LinkHandoff running(name);
        QSignalSpy received(&running, &LinkHandoff::linkReceived);
        QCOMPARE(running.start(program()), LinkHandoff::Role::primary);
        // A bare socket is used because a LinkHandoff would send only what it accepts as a link
        // itself, and these bytes must reach the primary as they are.
        QLocalSocket socket;
        socket.connectToServer(running.socketPath());
        QVERIFY(socket.waitForConnected(2000));
        socket.write(bytes);
        QVERIFY(socket.waitForBytesWritten(2000));
        // The wait also runs the event loop in which the primary accepts the connection and reads
        // the bytes. As silence is the expected result, every row spends the full 300 ms.
        QVERIFY(!received.wait(300));
        // The program still takes the next link.
        QLocalSocket next;
        // The test has not closed the first socket, so the primary must take a new connection
        // whatever became of the earlier one.
        next.connectToServer(running.socketPath());
        QVERIFY(next.waitForConnected(2000));
        next.write("veltrana://open\n");
        QVERIFY(received.wait(2000));
        QCOMPARE(received.takeFirst().at(0).toString(), QStringLiteral("veltrana://open"));
    }
};

VELTRANA_WIDGET_TEST(LinkHandoffTest);

} // namespace veltrana

#include "link_handoff_test.moc"
