#pragma once

// Push notifications on this desktop while a user is signed in.
//
// start(uid) remembers the user, asks for permission to notify (a failure is logged as a
// warning "FCM permission request failed" and start goes on), attaches the message handler
// the first time (it stays attached for the process), watches the application coming back to
// the foreground (each return re-registers the device token, fire and forget; a failure is a
// warning "PushNotificationService: resume token refresh failed"), then registers the device
// token (PushTokenRepository). stop() forgets the user, stops watching, and unregisters the
// token, so the signed-out device gets no more pushes for that user.
//
// A push message (backend::pushInbox()) is shown
//   - while the application is in the foreground: as the in-app banner, a floating snackbar
//     of the title in bold and the body (two lines at most) with a "View" action; it stays
//     until acted on, dismissed or replaced, plays no sound, and is not shown at all for a
//     message of the conversation on screen (the conversation id of the router's location
//     compared exactly);
//   - otherwise: as a desktop notification (DesktopNotifications) whose default action does
//     what "View" does. Without a notification service on the session bus the banner is
//     shown instead, and the log says so once.
// Title: the message's notification title, else the data's "title", else "New message";
// body: the notification body, else the data's "body", else nothing.
//
// A notification's target travels as a veltrana:// link (targetLinkOf, targetOfLink), which
// the program's name on the session bus takes (ApplicationBus): a notification server that
// starts applications hands it back to the program, even one started for it. openTarget
// brings the window to the front and routes at once when a user is signed in, else once one
// is (start): a program started by a notification opens it after signing in.
//
// "View" (and a desktop notification's action) routes by the data: the workspace named by
// "workspaceId" is made active first (looking for the signed-in stores every 150 ms for up
// to 8 s; when none appear: a warning "Push tap named workspace <id>, which never resolved —
// opening the app without navigating." and nothing else); then "message" goes to the
// conversation, "project" to the task (with a "taskId") or else the board; missing ids go
// nowhere.
//
// Main thread only. Registered in sl(); maybePushNotificationService() answers it or null.

#ifndef Q_MOC_RUN
#include "app/core/services/route_service.h"
#include "backend/common/value.h"
#include "lib/async/stream.h"

#include <QCoro/QCoroTask>
#endif

#include <QHash>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace spdlog {
class logger;
}

namespace veltrana::backend {
class Messaging;
}

namespace veltrana {

class DesktopNotifications;
class PushTokenRepository;

class PushNotificationService final : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kBannerDuration{5000};
    static constexpr std::chrono::milliseconds kWorkspaceDeadline{8000};
    static constexpr std::chrono::milliseconds kWorkspacePoll{150};

    // What a push message says.
    struct Payload
    {
        QString title;
        QString body;
        QMap<QString, QString> data;
    };
    static Payload payloadOf(const backend::Value &message);
    // The conversation a router location shows ("/conversation/<id>..."), if any.
    static std::optional<QString> conversationOnScreen(const QString &location);

    PushNotificationService(std::shared_ptr<backend::Messaging> messaging, std::shared_ptr<PushTokenRepository> tokens,
                            std::shared_ptr<RouteService> router, std::shared_ptr<spdlog::logger> logger);
    ~PushNotificationService() override;

    QCoro::Task<> start(QString uid);
    QCoro::Task<> stop();

    const std::optional<QString> &userId() const { return _uid; }

    // The desktop's notification service: the session bus's unless a test gives another.
    void setDesktopNotifications(std::unique_ptr<DesktopNotifications> notifications);
    DesktopNotifications *desktopNotifications();
    // Whether the application is in the foreground (by default: it is the active one).
    void setForegroundCheck(std::function<bool()> check) { _isForeground = std::move(check); }

    // Shows one push message as described above.
    QCoro::Task<> handleMessage(backend::Value message);
    // What "View" does with a message's data.
    QCoro::Task<> routeTap(QMap<QString, QString> data);
    // See above: with a user signed in routes now, else keeps the target (the latest one) for
    // the next start.
    void openTarget(QMap<QString, QString> data);

    // The link of the target a message's data names: "veltrana:///conversation/<id>" for a
    // "message", "veltrana:///project/<id>" or "veltrana:///project/<id>/task/<id>" for a
    // "project", with "?workspaceId=<id>" when the data names a workspace; none when the data
    // names nothing to open (or the link would be too long).
    static std::optional<QString> targetLinkOf(const QMap<QString, QString> &data);
    // The data such a link stands for; none for any other text.
    static std::optional<QMap<QString, QString>> targetOfLink(const QString &link);

signals:
    // A desktop notification was shown (its server's id).
    void desktopNotificationShown(uint id);

private:
    QCoro::Task<bool> _activateWorkspace(QString workspaceId);
    void _showBanner(const Payload &payload);
    void _onApplicationStateChanged(Qt::ApplicationState state);

    std::shared_ptr<backend::Messaging> _messaging;
    std::shared_ptr<PushTokenRepository> _tokens;
    std::shared_ptr<RouteService> _router;
    std::shared_ptr<spdlog::logger> _logger;
    std::optional<QString> _uid;
    bool _handlersRegistered = false;
    async::Subscription _messages;
    QMetaObject::Connection _lifecycle;
    std::unique_ptr<DesktopNotifications> _desktop;
    std::optional<bool> _desktopAvailable;
    bool _saidNoDesktop = false;
    QHash<uint, QMap<QString, QString>> _shown; // desktop notifications by id: their data
    std::optional<QMap<QString, QString>> _waitingTarget; // opened at the next start
    std::function<bool()> _isForeground;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The registered service, or null when sl() has none (or it is not ready).
PushNotificationService *maybePushNotificationService();

// Shows the program's window and brings it to the front (when there is one).
void raiseVeltranaWindow();
// Shows the window, hidden or minimised included, restored to the state it had (maximised,
// full screen), raised and active.
void bringWindowToFront(QWidget *window);

} // namespace veltrana
