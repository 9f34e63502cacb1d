#pragma once

// Desktop notifications through the notification service of the session bus
// (org.freedesktop.Notifications at /org/freedesktop/Notifications).
//
// notify() shows one notification with the summary, the body (as plain text: "&", "<" and
// ">" are escaped, since servers may read the body as markup) and a default action "View";
// it answers the id the server gave, or none when the call failed. actionInvoked reports a
// notification of this connection whose action the user chose, closed one that went away.
//
// Such an action reaches only the program that is still running. So a notification with a
// target (a veltrana:// link) goes, when the program holds its name on the bus
// (setApplicationId) and the bus has a server that starts applications
// (org.gtk.Notifications at /org/gtk/Notifications), to that server instead:
// AddNotification(the application id, "veltrana-<n>", title, body, the default action
// "app.open-target" with the link). When the user picks it, the server calls ActivateAction
// "open-target" with the link on the program's name, starting the program through the bus
// when none runs (ApplicationBus). notify() answers 0 for such a notification.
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
    static constexpr const char *kStartingService = "org.gtk.Notifications";
    static constexpr const char *kStartingPath = "/org/gtk/Notifications";

    explicit DesktopNotifications(QDBusConnection bus, QObject *parent = nullptr);
    ~DesktopNotifications() override;

    // The program's name on the bus, which a server that starts applications calls back;
    // empty (the default): notifications go to org.freedesktop.Notifications only.
    void setApplicationId(QString id) { _applicationId = std::move(id); }

    // Whether a notification service runs on the bus or can be started by it.
    bool isAvailable() const;
    QCoro::Task<std::optional<uint>> notify(QString summary, QString body, std::optional<QString> target = {});

signals:
    void actionInvoked(uint id, const QString &actionKey);
    void closed(uint id);

private slots:
    void _onActionInvoked(uint id, const QString &actionKey);
    void _onClosed(uint id, uint reason);

private:
    bool _startingServerRuns() const;

    QDBusConnection _bus;
    QString _applicationId;
    uint _posted = 0;
};

} // namespace veltrana
