// The desktop's colour scheme as the settings portal tells it, over a private D-Bus bus
// with a stand-in portal (on a thread of its own, as a portal is another process).

#include "tests/app/ui/widget_test_support.h"

#include "app/ui/theme/desktop_color_scheme.h"
#ifndef Q_MOC_RUN
#include "lib/rx/reaction.h"
#endif

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <atomic>

namespace veltrana {

// The settings portal's reading side: the appearance colour scheme it was given.
class StandInPortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Atomic because a test sets these two fields on its own thread while the portal's slots read
    // them on the thread that serves the bus calls. A value stored before a reader asks is the one
    // its answer carries.
    std::atomic<uint> colorScheme{0};
    std::atomic<bool> withReadOne{true}; // older portals have only Read

public slots:
    // The slot's name and parameter types are the D-Bus method itself, since the object is
    // registered with all its slots exported. The return type makes the reply a single variant
    // holding the value.
    QDBusVariant ReadOne(const QString &ns, const QString &key)
    {
        if (!withReadOne) {
            // Once an error reply is sent, Qt D-Bus ignores the slot's return value, so the empty
            // variant below never reaches the caller. The same holds for the error sent in
            // answer().
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("No ReadOne"));
            return {};
        }
        return answer(ns, key);
    }
    // Read wraps the value in one more variant.
    QDBusVariant Read(const QString &ns, const QString &key)
    {
        // With a scheme of 1, ReadOne replies with a variant holding 1, while this replies with a
        // variant holding a variant holding 1. A reader that falls back to Read has to unwrap
        // twice.
        return QDBusVariant(QVariant::fromValue(answer(ns, key)));
    }

private:
    QDBusVariant answer(const QString &ns, const QString &key)
    {
        if (ns != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("No such setting"));
            return {};
        }
        // The value goes out as an unsigned 32-bit integer, because fromValue keeps the uint type.
        // An int would travel under another D-Bus type.
        return QDBusVariant(QVariant::fromValue(colorScheme.load()));
    }
};

// The tests share one bus daemon, one portal object and the portal's connection, while each reader
// on the bus gets a connection of its own. State left by one test or data row therefore carries
// over, and each one sets the scheme, the methods offered and the presence of the service before
// it builds its reader.
class DesktopColorSchemeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed");
        // Without forking, the daemon stays this process's direct child, so terminating _bus ends
        // it. Its address is printed to file descriptor 1, the standard output that is read below.
        _bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(_bus.waitForStarted());
        // readLine returns only what has arrived, so a complete line is awaited first. Otherwise
        // the address could be empty or cut short.
        QTRY_VERIFY(_bus.canReadLine());
        _address = QString::fromUtf8(_bus.readLine()).trimmed();
        QVERIFY(!_address.isEmpty());
        // The thread runs an event loop in which the portal's slots are called. The portal can
        // thus answer even while the test's thread is blocked waiting for a reply.
        _thread.start();
    }

    void cleanupTestCase()
    {
        // The portal's thread is stopped first, so no slot runs while the connections are dropped.
        // The daemon goes last, after its users have left.
        _thread.quit();
        _thread.wait();
        QDBusConnection::disconnectFromBus(QStringLiteral("portal side"));
        for (const QString &name : _clients)
            QDBusConnection::disconnectFromBus(name);
        _bus.terminate();
        _bus.waitForFinished();
    }

    // Only a scheme of 1 means dark; 0, 2 and the undefined 7 all give light.
    void theFirstAnswerComesFromThePortal_data()
    {
        QTest::addColumn<bool>("portal");
        QTest::addColumn<uint>("scheme");
        QTest::addColumn<bool>("readOne");
        QTest::addColumn<bool>("dark");
        QTest::newRow("prefers dark") << true << 1u << true << true;
        QTest::newRow("prefers light") << true << 2u << true << false;
        QTest::newRow("no preference") << true << 0u << true << false;
        QTest::newRow("a value the portal does not define") << true << 7u << true << false;
        // ReadOne answers with UnknownMethod here, so dark can only come from the reader trying
        // Read next.
        QTest::newRow("an older portal without ReadOne") << true << 1u << false << true;
        QTest::newRow("no portal on the bus") << false << 1u << true << false;
    }

    void theFirstAnswerComesFromThePortal()
    {
        QFETCH(bool, portal);
        QFETCH(uint, scheme);
        QFETCH(bool, readOne);
        QFETCH(bool, dark);
        _portal.colorScheme = scheme;
        _portal.withReadOne = readOne;
        if (portal)
            QVERIFY(servePortal());
        else
            stopServingPortal();
        // The reader is built after the portal is set up, and its value is compared at once,
        // without waiting. The first answer must be there when the constructor returns.
        DesktopColorScheme desktop(clientConnection());
        QCOMPARE(desktop.prefersDark(), dark);
    }

    void changesOfThePortalAreFollowed()
    {
        _portal.colorScheme = 2;
        _portal.withReadOne = true;
        QVERIFY(servePortal());
        DesktopColorScheme desktop(clientConnection());
        QVERIFY(!desktop.prefersDark());
        QList<bool> seen; // every value the desktop's preference took, in order
        // The reaction runs once when it is created, which records the initial false, and again
        // whenever the preference it read changes. The Disposer has to stay in scope for as long
        // as changes are to be recorded.
        const rx::Disposer following = rx::autorun("test.seen", [&] { seen.push_back(desktop.prefersDark()); });
        announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
        QTRY_VERIFY(desktop.prefersDark());
        // Both stray signals carry 2, which would mean light. Had either been obeyed, the 1 sent
        // after them would turn the preference dark again and leave extra entries in the list,
        // such as false, true, false, true, false.
        announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 2); // another setting
        announce(QStringLiteral("org.other"), QStringLiteral("color-scheme"), 2);                  // another namespace
        // Then dark again (no change when the two above were left alone) and light: the bus
        // delivers the portal's signals in order, so once light shows, all of them arrived.
        announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1);
        announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 0);
        QTRY_VERIFY(!desktop.prefersDark());
        QCOMPARE(seen, (QList<bool>{false, true, false}));
    }

    void withoutABusTheDesktopIsLight()
    {
        // No connection was ever made under this name, so Qt hands back an unconnected one and the
        // reader has nobody to ask.
        DesktopColorScheme desktop(QStringLiteral("never connected"));
        QVERIFY(!desktop.prefersDark());
    }

private:
    QDBusConnection portalConnection() { return QDBusConnection(QStringLiteral("portal side")); }

    // Can be called before any test, whatever the earlier ones left behind: the connection and the
    // object are set up only when missing, and the service name is requested each time. The name
    // comes last, so a client that sees the service also finds its object.
    bool servePortal()
    {
        if (!portalConnection().isConnected()) {
            QDBusConnection::connectToBus(_address, QStringLiteral("portal side"));
            // An object can only be pushed to another thread from the one it lives in. This
            // happens once, with the first connection, while the portal still belongs to the
            // test's thread.
            _portal.moveToThread(&_thread);
        }
        QDBusConnection bus = portalConnection();
        if (!bus.objectRegisteredAt(QString::fromLatin1(DesktopColorScheme::kPortalPath))
            && !bus.registerObject(QString::fromLatin1(DesktopColorScheme::kPortalPath), &_portal,
                                   QDBusConnection::ExportAllSlots))
            return false;
        return bus.registerService(QString::fromLatin1(DesktopColorScheme::kPortalService));
    }

    // Gives up the service name only. The connection and the registered object stay, so the next
    // servePortal() merely has to claim the name again.
    void stopServingPortal()
    {
        if (portalConnection().isConnected())
            portalConnection().unregisterService(QString::fromLatin1(DesktopColorScheme::kPortalService));
    }

    // A connection of the program's side, new for each reader.
    QString clientConnection()
    {
        // Qt keeps connections by name and would return the existing one for a name already in
        // use. The growing list gives "client 0", "client 1" and so on, and lets cleanupTestCase()
        // close them all.
        const QString name = QStringLiteral("client %1").arg(_clients.size());
        QDBusConnection::connectToBus(_address, name);
        _clients << name;
        return name;
    }

    void announce(const QString &ns, const QString &key, uint value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(DesktopColorScheme::kPortalPath),
                                                         QString::fromLatin1(DesktopColorScheme::kSettingsInterface),
                                                         QStringLiteral("SettingChanged"));
        // The value is wrapped in a QDBusVariant so that the signal's third argument is a variant,
        // not a bare integer.
        signal << ns << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
        QVERIFY(portalConnection().send(signal));
    }

    QProcess _bus;
    QString _address;
    QThread _thread;
    StandInPortal _portal;
    QStringList _clients;
};

VELTRANA_WIDGET_TEST(DesktopColorSchemeTest);

} // namespace veltrana

#include "desktop_color_scheme_test.moc"
