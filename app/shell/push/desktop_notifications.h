#pragma once

// Desktop notifications through the notification service of the session bus
// (org.freedesktop.Notifications at /org/freedesktop/Notifications).
//
// notify() shows one notification with the summary, the body (as plain text: "&", "<" and
// ">" are escaped, since servers may read the body as markup) and a default action "View";
// it answers the id the server gave, or none when the call failed. actionInvoked reports a
// notification of this connection whose action the user chose, closed one that went away.
//
// Main thread only. The bus connection must stay open while the object lives.

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

namespace veltrana {

class DesktopNotifications final : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kService = "org.freedesktop.Notifications";
    static constexpr const char *kPath = "/org/freedesktop/Notifications";
    static constexpr const char *kInterface = "org.freedesktop.Notifications";
    static constexpr const char *kDefaultAction = "default";

    explicit DesktopNotifications(QDBusConnection bus, QObject *parent = nullptr);
    ~DesktopNotifications() override;

    // Whether a notification service runs on the bus or can be started by it.
    bool isAvailable() const;
    QCoro::Task<std::optional<uint>> notify(QString summary, QString body);

signals:
    void actionInvoked(uint id, const QString &actionKey);
    void closed(uint id);

private slots:
    void _onActionInvoked(uint id, const QString &actionKey);
    void _onClosed(uint id, uint reason);

private:
    QDBusConnection _bus;
};

} // namespace veltrana
