/*
 * Posts notifications over the session bus and relays the server's answers as Qt signals. notify()
 * chooses between two servers: one that can start the program, for a notification with a target,
 * and the ordinary one for the rest or when the first refuses. The signal subscriptions made in
 * the constructor concern the ordinary server only.
 */
#include "app/shell/push/desktop_notifications.h"

#include "app/shell/links/application_bus.h"

#include <QCoroSignal>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <memory>

namespace veltrana {

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject *parent)
    : QObject(parent), _bus(std::move(bus))
{
    // The empty service name accepts the signal from any sender on this path, so a restarted
    // server is still heard. The slot is matched by its text signature at run time; renaming it
    // means changing the strings here and in the destructor.
    _bus.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                 QStringLiteral("ActionInvoked"), this, SLOT(_onActionInvoked(uint,QString)));
    _bus.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                 QStringLiteral("NotificationClosed"), this, SLOT(_onClosed(uint,uint)));
}

DesktopNotifications::~DesktopNotifications()
{
    _bus.disconnect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                    QStringLiteral("ActionInvoked"), this, SLOT(_onActionInvoked(uint,QString)));
    _bus.disconnect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                    QStringLiteral("NotificationClosed"), this, SLOT(_onClosed(uint,uint)));
}

bool DesktopNotifications::_startingServerRuns() const
{
    // The application id is tested first, so without one the bus is not asked at all. A failed
    // query counts as not running.
    return !_applicationId.isEmpty() && _bus.isConnected() && _bus.interface() &&
           _bus.interface()->isServiceRegistered(QString::fromLatin1(kStartingService)).value();
}

bool DesktopNotifications::isAvailable() const
{
    if (!_bus.isConnected() || !_bus.interface())
        return false;
    if (_startingServerRuns())
        return true;
    const QString service = QString::fromLatin1(kService);
    if (_bus.interface()->isServiceRegistered(service).value())
        return true;
    // The service is not running, but the bus may be able to start it. This call blocks the caller
    // for up to 2000 ms; a timeout gives an error message, which counts as unavailable.
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
    const QDBusMessage answer = _bus.call(call, QDBus::Block, 2000);
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
           answer.arguments().constFirst().toStringList().contains(service);
}

QCoro::Task<std::optional<uint>> DesktopNotifications::notify(QString summary, QString body,
                                                              std::optional<QString> target)
{
    if (target && _startingServerRuns()) {
        QDBusMessage post = QDBusMessage::createMethodCall(QString::fromLatin1(kStartingService),
                                                          QString::fromLatin1(kStartingPath),
                                                          QString::fromLatin1(kStartingService),
                                                          QStringLiteral("AddNotification"));
        const QVariantMap notification{
            {QStringLiteral("title"), summary},
            {QStringLiteral("body"), body}, // plain text there
            {QStringLiteral("default-action"),
             QStringLiteral("app.") + QString::fromLatin1(ApplicationBus::kOpenTargetAction)},
            {QStringLiteral("default-action-target"), *target}};
        // The counter rises before use, so the first id is "veltrana-1". Each notification needs
        // its own id, because this server replaces one posted under the same id.
        post << _applicationId << QStringLiteral("veltrana-%1").arg(++_posted) << notification;
        auto posting = std::make_unique<QDBusPendingCallWatcher>(_bus.asyncCall(post));
        // A call that failed at once already has its answer, so there is nothing to wait for.
        if (!posting->isFinished())
            co_await qCoro(posting.get(), &QDBusPendingCallWatcher::finished);
        if (!posting->isError())
            co_return 0u;
        // Refused (a server that does not know the program's desktop entry): the plain way.
    }
    // Only this route escapes the body. The target is not sent along here, so a click comes back
    // as actionInvoked with the id.
    QString plain = body.toHtmlEscaped();
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                      QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    QVariantMap hints;
    // The installed desktop entry (app.veltrana.Veltrana.desktop), which a server may use to
    // find the program.
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(ApplicationBus::kBusName));
    // Order and types must match Notify's signature, hence the explicit uint and int. The 0
    // replaces no earlier notification, the empty string names no icon, the actions alternate key
    // and label, and -1 leaves the timeout to the server.
    call << QStringLiteral("Veltrana") << uint(0) << QString() << summary << plain
         << QStringList{QString::fromLatin1(kDefaultAction), QStringLiteral("View")} << hints << int(-1);
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(_bus.asyncCall(call));
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<uint> reply = *watcher;
    std::optional<uint> id;
    if (!reply.isError())
        id = reply.value();
    co_return id;
}

void DesktopNotifications::_onActionInvoked(uint id, const QString &actionKey)
{
    emit actionInvoked(id, actionKey);
}

// The server's reason for closing is dropped; listeners learn only the id.
void DesktopNotifications::_onClosed(uint id, uint)
{
    emit closed(id);
}

} // namespace veltrana
