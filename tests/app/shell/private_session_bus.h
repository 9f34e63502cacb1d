/*
 * Lets a test stand at both ends of a desktop notification without using the desktop's own bus. A
 * test builds the bus first and checks isUp(), puts a server on one connection and checks
 * isRegistered(), then gives the program under test another connection. Calls on a server's path
 * arrive in handleMessage(), which stores the arguments in a public list before it sends the
 * reply; invoke() and pick() go the other way, from the server to the program. The servers work on
 * connections of the bus, so the bus has to outlive them.
 */
#pragma once

// A session bus of a test's own, and a notification server on it that the test controls.
//
// PrivateSessionBus starts a bus of its own (harness::SessionBusDaemon) and stops it at the
// end; connect() opens a connection to it under a name of the test's.
// RecordingNotificationServer owns "org.freedesktop.Notifications" on a connection and answers
// Notify with the ids 1, 2, ... while remembering what it was asked to show; invoke() sends
// ActionInvoked as a server does when the user picks a notification's action.
// RecordingStartingNotificationServer owns "org.gtk.Notifications", a server that starts
// applications: it remembers each AddNotification, and pick() calls the application back as
// such a server does (ActivateAction on the application id's name and path).

#include "tools/harness/session_bus_daemon.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

namespace veltrana::test {

class PrivateSessionBus
{
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus()
    {
        // Qt keeps named connections in a process-wide table until they are given up by name. This
        // body runs before _daemon is destroyed, so the names are released while the bus object is
        // still there.
        for (const QString &name : _names)
            QDBusConnection::disconnectFromBus(name);
    }
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    bool isUp() const { return _daemon.isUp(); }
    QDBusConnection connect(const QString &name)
    {
        // connectToBus() hands back the existing connection when a name is already in use, so the
        // object's address in hexadecimal goes into the name: "app" on a bus at 0x7f10 becomes
        // "app-7f10". Two buses alive at once therefore do not share a connection, while the same
        // name asked for twice on one bus gives the same connection.
        const QString unique = name + QLatin1Char('-') + QString::number(quintptr(this), 16);
        _names << unique;
        return QDBusConnection::connectToBus(_daemon.address(), unique);
    }

private:
    harness::SessionBusDaemon _daemon;
    QStringList _names;
};

class RecordingNotificationServer final : public QDBusVirtualObject
{
public:
    struct Shown
    {
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
    };
    // In order of arrival: the entry at index 0 was answered with id 1, the next with id 2.
    QList<Shown> shown;

    explicit RecordingNotificationServer(QDBusConnection bus) : _bus(std::move(bus))
    {
        // The object goes on the path before the name is taken, so whoever sees the name finds
        // something answering there. If the path cannot be registered, the name is not asked for.
        _registered = _bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this) &&
                      _bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~RecordingNotificationServer() override
    {
        _bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        _bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
    bool isRegistered() const { return _registered; }

    // The user picks the notification's action.
    void invoke(uint id, const QString &action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << action;
        _bus.send(signal);
    }

    QString introspect(const QString &) const override
    {
        return QStringLiteral("<interface name=\"org.freedesktop.Notifications\">"
                              "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
                              "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                              "<arg type=\"s\" direction=\"in\"/><arg type=\"as\" direction=\"in\"/>"
                              "<arg type=\"a{sv}\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/>"
                              "<arg type=\"u\" direction=\"out\"/></method>"
                              "<signal name=\"ActionInvoked\"><arg type=\"u\"/><arg type=\"s\"/></signal>"
                              "</interface>");
    }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.Notifications"))
            return false;
        if (message.member() == QLatin1String("Notify") && message.arguments().size() == 8) {
            const QList<QVariant> args = message.arguments();
            // Arguments 0, 3, 4 and 5 are the application name, summary, body and actions.
            // Argument 1, the id to replace, is not looked at, so a replacement too becomes a new
            // entry with a new id.
            shown.push_back({args[0].toString(), args[3].toString(), args[4].toString(), args[5].toStringList()});
            // The size after the push is the id, so ids start at 1; the protocol does not use 0 as
            // an id.
            connection.send(message.createReply(QVariant::fromValue(uint(shown.size()))));
            return true;
        }
        if (message.member() == QLatin1String("GetCapabilities")) {
            connection.send(message.createReply(QStringList{QStringLiteral("actions"), QStringLiteral("body")}));
            return true;
        }
        return false;
    }

private:
    QDBusConnection _bus;
    bool _registered = false;
};

class RecordingStartingNotificationServer final : public QDBusVirtualObject
{
public:
    struct Added
    {
        QString applicationId;
        QString id;
        QVariantMap notification;
    };
    QList<Added> added;

    explicit RecordingStartingNotificationServer(QDBusConnection bus) : _bus(std::move(bus))
    {
        _registered = _bus.registerVirtualObject(QStringLiteral("/org/gtk/Notifications"), this) &&
                      _bus.registerService(QStringLiteral("org.gtk.Notifications"));
    }
    ~RecordingStartingNotificationServer() override
    {
        _bus.unregisterService(QStringLiteral("org.gtk.Notifications"));
        _bus.unregisterObject(QStringLiteral("/org/gtk/Notifications"));
    }
    bool isRegistered() const { return _registered; }

    // The user picks the default action of the notification added `index`-th.
    void pick(qsizetype index)
    {
        const Added &notification = added.at(index);
        QString action = notification.notification.value(QStringLiteral("default-action")).toString();
        // The application's own actions carry the prefix "app." in the notification but go without
        // it in ActivateAction: "app.open-target" is sent as "open-target".
        if (action.startsWith(QLatin1String("app.")))
            action = action.mid(4);
        QVariantList parameter;
        // The parameter list holds one value or none; a notification without a target calls the
        // action with an empty list.
        if (notification.notification.contains(QStringLiteral("default-action-target")))
            parameter << QVariant::fromValue(
                QDBusVariant(notification.notification.value(QStringLiteral("default-action-target"))));
        // The object path follows from the name: "app.veltrana.Veltrana" is called at
        // "/app/veltrana/Veltrana". replace() works in place, hence the copy.
        QDBusMessage call = QDBusMessage::createMethodCall(
            notification.applicationId,
            QLatin1Char('/') + QString(notification.applicationId).replace(QLatin1Char('.'), QLatin1Char('/')),
            QStringLiteral("org.freedesktop.Application"), QStringLiteral("ActivateAction"));
        call << action << parameter << QVariantMap();
        // Does not wait: the application may live in this very thread, which then has to go on
        // running events to answer.
        _bus.asyncCall(call);
    }

    QString introspect(const QString &) const override
    {
        return QStringLiteral("<interface name=\"org.gtk.Notifications\">"
                              "<method name=\"AddNotification\"><arg type=\"s\" direction=\"in\"/>"
                              "<arg type=\"s\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/></method>"
                              "</interface>");
    }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != QLatin1String("org.gtk.Notifications") ||
            message.member() != QLatin1String("AddNotification") || message.arguments().size() != 3)
            return false;
        const QList<QVariant> args = message.arguments();
        QVariantMap notification;
        // Qt leaves a map of variants inside a message undecoded as a QDBusArgument, so it has to
        // be read out here; the plain strings need no such step.
        args[2].value<QDBusArgument>() >> notification;
        added.push_back({args[0].toString(), args[1].toString(), notification});
        connection.send(message.createReply());
        return true;
    }

private:
    QDBusConnection _bus;
    bool _registered = false;
};

} // namespace veltrana::test
