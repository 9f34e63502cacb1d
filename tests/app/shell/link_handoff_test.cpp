#include "tests/app/ui/widget_test_support.h"

#include "app/shell/links/link_handoff.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

namespace veltrana {

class LinkHandoffTest : public QObject
{
    Q_OBJECT

    static QString freshName() { return QStringLiteral("veltrana-test-") + QUuid::createUuid().toString(QUuid::Id128); }
    static QStringList program(const QStringList &arguments = {}) { return QStringList{QStringLiteral("veltrana")} + arguments; }

private slots:
    void secondStartHandsItsLinkToTheRunningProgram()
    {
        const QString name = freshName();
        LinkHandoff running(name);
        QSignalSpy received(&running, &LinkHandoff::linkReceived);
        const QString first = QStringLiteral("veltrana://mcp/authorize?client_id=c1&state=a");
        QCOMPARE(running.start(program({first})), LinkHandoff::Role::primary);
        QVERIFY(running.isListening());
        QCOMPARE(running.takeStartLink(), std::optional<QString>(first)); // its own link waits for the router
        QCOMPARE(running.takeStartLink(), std::nullopt);

        const QString second = QStringLiteral("veltrana://mcp/authorize?client_id=c2&state=b");
        LinkHandoff later(name);
        QCOMPARE(later.start(program({QStringLiteral("--verbose"), second})), LinkHandoff::Role::secondary);
        QVERIFY(!later.isListening());
        QVERIFY(received.wait(2000));
        QCOMPARE(received.takeFirst().at(0).toString(), second);

        // A start without a link only finds the running program.
        LinkHandoff plain(name);
        QCOMPARE(plain.start(program()), LinkHandoff::Role::secondary);
        QVERIFY(!received.wait(300));
    }

    void aSocketLeftByACrashIsTakenOver()
    {
        const QString name = freshName();
        QFile leftover(QDir::tempPath() + QLatin1Char('/') + name);
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();
        LinkHandoff running(name);
        QCOMPARE(running.start(program()), LinkHandoff::Role::primary);
        QVERIFY(running.isListening());
        LinkHandoff later(name);
        QCOMPARE(later.start(program()), LinkHandoff::Role::secondary);
    }

    // Only this user may connect; the socket goes with the program.
    void theSocketIsTheUsersAndGoesWithTheProgram()
    {
        const QString name = freshName();
        const QByteArray path = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + name);
        {
            LinkHandoff running(name);
            QCOMPARE(running.start(program()), LinkHandoff::Role::primary);
            struct stat info{};
            QCOMPARE(::lstat(path.constData(), &info), 0);
            QVERIFY(S_ISSOCK(info.st_mode));
            QCOMPARE(info.st_uid, ::getuid());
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
        QTest::newRow("option") << QStringLiteral("--veltrana://x") << false;
        QTest::newRow("control character") << QStringLiteral("veltrana://a\nb") << false;
        QTest::newRow("too long") << QStringLiteral("veltrana://") + QString(LinkHandoff::kMaxLinkBytes, QLatin1Char('a')) << false;
    }

    void onlyVeltranaLinksAreTaken()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(LinkHandoff::isAcceptedLink(text), accepted);
        QCOMPARE(LinkHandoff::linkFromArguments(program({text})).has_value(), accepted);
        QVERIFY(!LinkHandoff::linkFromArguments({text}).has_value()); // the program's own name is no link
    }

    void whatIsNoLinkIsDropped_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("another scheme") << QByteArray("file:///etc/passwd\n");
        QTest::newRow("no line end") << QByteArray("veltrana://open");
        QTest::newRow("over the limit") << QByteArray("veltrana://") + QByteArray(LinkHandoff::kMaxLinkBytes + 10, 'a') + '\n';
    }

    void whatIsNoLinkIsDropped()
    {
        QFETCH(QByteArray, bytes);
        const QString name = freshName();
        LinkHandoff running(name);
        QSignalSpy received(&running, &LinkHandoff::linkReceived);
        QCOMPARE(running.start(program()), LinkHandoff::Role::primary);
        QLocalSocket socket;
        socket.connectToServer(name);
        QVERIFY(socket.waitForConnected(2000));
        socket.write(bytes);
        QVERIFY(socket.waitForBytesWritten(2000));
        QVERIFY(!received.wait(300));
        // The program still takes the next link.
        QLocalSocket next;
        next.connectToServer(name);
        QVERIFY(next.waitForConnected(2000));
        next.write("veltrana://open\n");
        QVERIFY(received.wait(2000));
        QCOMPARE(received.takeFirst().at(0).toString(), QStringLiteral("veltrana://open"));
    }
};

VELTRANA_WIDGET_TEST(LinkHandoffTest);

} // namespace veltrana

#include "link_handoff_test.moc"
