/*
 * Turns incoming push messages into something the user sees and, once they act on it, into
 * navigation. A message passes from the inbox subscription made in start() through handleMessage()
 * to a desktop notification or the in-app banner. Both keep the message's data map, and acting on
 * either ends in routeTap(), which activates the named workspace before asking the router to move.
 * The user id set by start() and cleared by stop() decides whether openTarget() routes at once or
 * parks the target for the next start(). start(), handleMessage() and routeTap() can outlive the
 * service while suspended, so they watch _alive through a weak pointer and test it before using
 * members again.
 */
#include "app/shell/push/push_notification_service.h"

#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/services/messaging_client_permissions.h"
#include "app/core/services/session_bus.h"
#include "app/data/repositories/push_token_repository.h"
#include "app/shell/helpers/readable_messages.h"
#include "app/shell/links/application_bus.h"
#include "app/shell/links/link_handoff.h"
#include "app/shell/push/desktop_notifications.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/stores/notifications_store.h"
#include "app/stores/task_mention_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/kit/painted_text.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/snack_bar.h"
#include "backend/client/messaging.h"
#include "backend/client/push_inbox.h"

#include "lib/async/clock.h"
#include "lib/async/spawn.h"
#include "lib/rx/action.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <spdlog/logger.h>

#include <cmath>

namespace veltrana {

namespace {

// The application's root widget wherever it is shown (on its own, or inside the host window).
VeltranaApp *runningVeltranaApp()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *app = qobject_cast<VeltranaApp *>(window))
            return app;
        // findChild() searches the whole subtree, so the app is found at whatever depth a host
        // window holds it.
        if (auto *app = window->findChild<VeltranaApp *>())
            return app;
    }
    return nullptr;
}

// A missing value and one that is not a string both give an empty text, so payloadOf() needs just
// one isEmpty() test before falling back.
QString pushTextOf(const backend::Value *value)
{
    return value && value->isString() ? QString::fromStdString(value->asString()) : QString();
}

// The banner's body: at most two lines, the last one ended with an ellipsis.
class PushBannerBody final : public QWidget
{
public:
    explicit PushBannerBody(const QString &text) : _text(text)
    {
        setObjectName(QStringLiteral("pushBannerBody"));
        // The text is painted by hand, so without this name assistive tools would have no text to
        // read here.
        setAccessibleName(text);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // The wrapped text grows taller as the column gets narrower; this flag and
        // hasHeightForWidth() tell the layout to ask heightForWidth() instead of relying on the
        // size hint alone.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    QString text() const { return _text; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Rounds the wrapped height up and adds the 2 pixels by which paintEvent() shifts the text
        // down: a height of 33.2 gives 2 + 34 = 36. Without the extra 2 the last line could be cut
        // off. The lower bound of 1 keeps a zero width, possible before the first layout, away
        // from wrapText().
        return 2 + int(std::ceil(wrapText(_text, bodyFont(), std::max(1, width), 2).height()));
    }
    // A nominal width: the toast's column decides it.
    QSize sizeHint() const override { return QSize(240, heightForWidth(240)); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(currentTheme().colors.background);
        paintWrappedText(painter, wrapText(_text, bodyFont(), std::max(1, width()), 2), QPointF(0, 2));
    }

private:
    // Measuring and painting both take the font from here, so their line breaks agree. It is
    // looked up on each call and so follows a change of theme.
    static QFont bodyFont() { return currentTheme().textTheme.bodyMedium().font(); }
    QString _text;
};

// The banner's content: the title in bold and, when there is one, the body below it.
QWidget *pushBannerContent(const QString &title, const QString &body)
{
    // Created without a parent. The layout makes the labels children of this widget, so whoever
    // deletes it frees them too.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("pushBanner"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);
    auto *heading = new TextLabel(TextRole::bodyMedium, title);
    heading->setObjectName(QStringLiteral("pushBannerTitle"));
    heading->setWeight(700);
    heading->setColorRole([](const AppTheme &theme) { return theme.colors.background; });
    heading->setElideMode(Qt::ElideRight);
    column->addWidget(heading);
    if (!body.isEmpty())
        column->addWidget(new PushBannerBody(body));
    return content;
}

} // namespace

// Accepts a message of any shape: parts that are missing or of the wrong type count as absent, and
// the title still ends up non-empty.
PushNotificationService::Payload PushNotificationService::payloadOf(const backend::Value &message)
{
    Payload payload;
    // Stands in for the message or its notification part when that is not a map, so the lookups
    // below need no further checks. root and shown may refer to it, so it has to live as long as
    // they do.
    const backend::Map empty;
    const backend::Map &root = message.isMap() ? message.asMap() : empty;
    const backend::Value *notification = root.find("notification");
    const backend::Map &shown = notification && notification->isMap() ? notification->asMap() : empty;
    // Values that are not strings are dropped, not converted: a taskId sent as the number 7 leaves
    // no taskId entry. This runs before the title and body are chosen because both fall back to
    // this map.
    if (const backend::Value *data = root.find("data"); data && data->isMap())
        for (const auto &[key, value] : data->asMap())
            if (value.isString())
                payload.data.insert(QString::fromStdString(key), QString::fromStdString(value.asString()));
    // An empty title counts as missing: a notification title of "" with a data title of "Hi" gives
    // "Hi", and "New message" is used when neither has text.
    payload.title = pushTextOf(shown.find("title"));
    if (payload.title.isEmpty())
        payload.title = payload.data.value(QStringLiteral("title"));
    if (payload.title.isEmpty())
        payload.title = QStringLiteral("New message");
    payload.body = pushTextOf(shown.find("body"));
    if (payload.body.isEmpty())
        payload.body = payload.data.value(QStringLiteral("body"));
    return payload;
}

std::optional<QString> PushNotificationService::conversationOnScreen(const QString &location)
{
    // Splitting the still encoded path keeps an escaped slash inside its segment; decoding comes
    // afterwards. "/conversation/a%2Fb/info" splits into "conversation", "a%2Fb" and "info", and
    // the answer is "a/b".
    const QStringList segments = QUrl(location).path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Stops one short of the end because the id is the segment after the match, so a bare
    // "/conversation" yields nothing.
    for (qsizetype i = 0; i + 1 < segments.size(); ++i)
        if (segments.at(i) == QLatin1String("conversation"))
            return QUrl::fromPercentEncoding(segments.at(i + 1).toUtf8());
    return std::nullopt;
}

// Only stores its collaborators; no message is heard before start(). A null logger is replaced by
// the shared one, and a null router is allowed because the methods that navigate or read the
// location test it first.
PushNotificationService::PushNotificationService(std::shared_ptr<backend::Messaging> messaging,
                                                 std::shared_ptr<PushTokenRepository> tokens,
                                                 std::shared_ptr<RouteService> router,
                                                 std::shared_ptr<spdlog::logger> logger)
    : _messaging(std::move(messaging)), _tokens(std::move(tokens)), _router(std::move(router)),
      _logger(logger ? std::move(logger) : sharedLogger()),
      _isForeground([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; })
{
}

PushNotificationService::~PushNotificationService()
{
    *_alive = false;
    // The inbox handler and the lifecycle connection both lead back to this object, so they are
    // ended before its members go away.
    _messages.cancel();
    QObject::disconnect(_lifecycle);
}

void PushNotificationService::setDesktopNotifications(std::unique_ptr<DesktopNotifications> notifications)
{
    // Destroying the previous object also drops its signal connections. The fields reset below
    // described that object: its availability, whether its absence was logged, and the ids it had
    // handed out.
    _desktop = std::move(notifications);
    _desktopAvailable.reset();
    _saidNoDesktop = false;
    _shown.clear();
    if (_desktop) {
        connect(_desktop.get(), &DesktopNotifications::actionInvoked, this, [this](uint id, const QString &) {
            // Ids that are not in _shown are ignored, such as one whose action was already handled
            // or that was reported closed.
            const auto found = _shown.constFind(id);
            if (found == _shown.constEnd())
                return;
            // Copied out before the removal, which invalidates the iterator. Removing the entry
            // also means a second action signal for the same id does nothing.
            QMap<QString, QString> data = *found;
            _shown.remove(id);
            openTarget(std::move(data));
        });
        // A closed notification can no longer be acted on; keeping its data would let _shown grow
        // for as long as the service lives.
        connect(_desktop.get(), &DesktopNotifications::closed, this, [this](uint id) { _shown.remove(id); });
    }
}

DesktopNotifications *PushNotificationService::desktopNotifications()
{
    if (!_desktop) {
        auto made = std::make_unique<DesktopNotifications>(
            sessionBusOfThisProgram().value_or(QDBusConnection(QString())));
        // A program that holds its name can be called back by a server that starts applications.
        if (ApplicationBus *bus = ApplicationBus::instance(); bus && bus->ownsName())
            made->setApplicationId(QString::fromLatin1(ApplicationBus::kBusName));
        // Goes through the setter so that an object made here on first use gets the same signal
        // wiring and fresh state as one handed in.
        setDesktopNotifications(std::move(made));
    }
    return _desktop.get();
}

QCoro::Task<> PushNotificationService::start(QString uid)
{
    // Taken before the first suspension, while the service certainly exists; afterwards it is the
    // only way to tell whether the members may still be used.
    const std::weak_ptr<bool> alive = _alive;
    // Set before permission is asked, so a target that arrives while the question is open is
    // routed at once instead of being parked.
    _uid = uid;
    try {
        MessagingClientPermissions permissions(_messaging);
        auto asking = FirebaseMessagingPermissionGuard::requestPermission(permissions, _logger);
        co_await std::move(asking);
    } catch (...) {
        if (alive.lock())
            logWithError(*_logger, LogLevel::warning, "FCM permission request failed",
                         async::describeException(std::current_exception()), {});
    }
    // The service may have been destroyed while the permission request was pending, in which case
    // nothing below may touch it.
    if (!alive.lock())
        co_return;
    // stop() leaves this subscription in place, so a later start() must not add another: each
    // message would then be handled twice.
    if (!_handlersRegistered) {
        _handlersRegistered = true;
        std::weak_ptr<bool> guard = _alive;
        _messages = backend::pushInbox().messages().listen([this, guard](const backend::Value &message) {
            if (guard.lock())
                async::spawn(handleMessage(message), "PushNotificationService.onMessage");
        });
    }
    // An empty or ended connection tests false, so calling start() twice without stop() does not
    // connect the slot twice.
    if (!_lifecycle)
        _lifecycle = connect(qApp, &QGuiApplication::applicationStateChanged, this,
                             &PushNotificationService::_onApplicationStateChanged);
    // A notification's target that came before anyone was signed in (the program was started
    // for it) opens now.
    if (std::optional<QMap<QString, QString>> waiting = std::exchange(_waitingTarget, std::nullopt))
        async::spawn(routeTap(std::move(*waiting)), "PushNotificationService.waitingTarget");
    // The local copy keeps the repository alive while this coroutine is suspended, even if the
    // service goes away. A failure to register reaches the caller of start(), unlike a failed
    // permission request, which is just logged.
    const std::shared_ptr<PushTokenRepository> tokens = _tokens;
    auto registering = tokens->registerDevice(uid);
    co_await std::move(registering);
}

QCoro::Task<> PushNotificationService::stop()
{
    // Cleared before the wait, so a return to the foreground while the token is being unregistered
    // does not register it again.
    _uid.reset();
    QObject::disconnect(_lifecycle);
    // start() tests this handle before connecting, so emptying it lets the next sign-in watch the
    // application state again.
    _lifecycle = {};
    const std::shared_ptr<PushTokenRepository> tokens = _tokens;
    auto unregistering = tokens->unregister();
    co_await std::move(unregistering);
}

void PushNotificationService::_onApplicationStateChanged(Qt::ApplicationState state)
{
    if (state != Qt::ApplicationActive || !_uid)
        return;
    const std::shared_ptr<PushTokenRepository> tokens = _tokens;
    const std::shared_ptr<spdlog::logger> logger = _logger;
    // The lambda captures nothing and takes its values as parameters because a coroutine copies
    // parameters into its own frame, while captures would die with this temporary lambda at the
    // end of the statement. It touches no member of the service and therefore needs no _alive
    // check.
    async::spawn(
        [](std::shared_ptr<PushTokenRepository> repository, std::shared_ptr<spdlog::logger> log,
           QString uid) -> QCoro::Task<> {
            try {
                auto registering = repository->registerDevice(uid);
                co_await std::move(registering);
            } catch (...) {
                logWithError(*log, LogLevel::warning, "PushNotificationService: resume token refresh failed",
                             async::describeException(std::current_exception()), {});
            }
        }(tokens, logger, *_uid),
        "PushNotificationService.resume");
}

namespace {

// The body as people read it: the markup of a message text (task references, markers) in
// words, with the names and titles of the signed-in stores when the message is of their
// workspace.
QString readablePushBody(const PushNotificationService::Payload &payload)
{
    // These stay empty when there is no app, no workspace store, no active workspace, or the
    // message names a different workspace. With "w1" active, a message for "w2" gets no names or
    // titles from "w1", while one without a workspaceId is treated as belonging to "w1".
    MemberNameResolver names;
    TaskTitleResolver titles;
    if (VeltranaApp *app = runningVeltranaApp())
        if (const auto workspaces = ScreenContext::of(app).store<WorkspaceStore>()) {
            const std::optional<Workspace> workspace =
                rx::untracked([&] { return workspaces->activeWorkspaceLive.get(); });
            const QString workspaceId = payload.data.value(QStringLiteral("workspaceId"));
            if (workspace && (workspaceId.isEmpty() || workspace->id == workspaceId)) {
                names = memberNamesOf(workspace);
                titles = taskTitlesOf(ScreenContext::of(app).store<TaskMentionStore>());
            }
        }
    return messageLine(payload.body, names, titles);
}

// Opening a task from a push reads its notifications, as opening it from the inbox does.
void readPushedTaskNotifications(const QString &projectId, const QString &taskId)
{
    VeltranaApp *app = runningVeltranaApp();
    const auto inbox = app ? ScreenContext::of(app).store<NotificationsStore>() : nullptr;
    if (!inbox)
        return;
    // A copy, because marking a notification read may change the store's list while this loop is
    // still walking it.
    const std::vector<AppNotification> shown = inbox->allNotifications.peek();
    for (const AppNotification &notification : shown)
        if (!notification.readAt && notification.projectId == projectId && notification.taskId == taskId)
            async::spawn(inbox->markRead(notification), "PushNotificationService.markRead");
}

} // namespace

QCoro::Task<> PushNotificationService::handleMessage(backend::Value message)
{
    const std::weak_ptr<bool> alive = _alive;
    Payload payload = payloadOf(message);
    payload.body = readablePushBody(payload);
    // If the check was set to an empty function, the application counts as being in the
    // background.
    const bool foreground = _isForeground && _isForeground();
    // Staying null in the foreground skips both desktop branches below and leads straight to the
    // banner.
    DesktopNotifications *desktop = foreground ? nullptr : desktopNotifications();
    // Asked once and remembered until setDesktopNotifications() installs another object or a
    // failed notify() below turns it to false.
    if (desktop && !_desktopAvailable)
        _desktopAvailable = desktop->isAvailable();
    std::optional<uint> id;
    if (desktop && _desktopAvailable.value_or(false)) {
        // May be empty when the data names nothing to open; the notification is shown all the
        // same.
        const std::optional<QString> target = targetLinkOf(payload.data);
        auto notifying = desktop->notify(payload.title, payload.body, target);
        id = co_await std::move(notifying);
        if (!alive.lock())
            co_return;
        // An id, even 0, means the notification was shown and the banner is not needed. No id
        // means it failed, and the message falls through to the banner.
        if (id) {
            if (*id != 0) // 0: its action comes back through the program's name
                _shown.insert(*id, payload.data);
            emit desktopNotificationShown(*id);
            co_return;
        }
        // One failure switches later messages to banners too. The first failing message tries
        // notify(), logs the warning and shows a banner; the next skips notify() and shows its
        // banner without logging again.
        _desktopAvailable = false;
    }
    if (desktop && !_saidNoDesktop) {
        _saidNoDesktop = true;
        _logger->warn("PushNotificationService: no desktop notification service on the session bus; push "
                      "messages show as in-app banners");
    }
    _showBanner(payload);
}

void PushNotificationService::_showBanner(const Payload &payload)
{
    const QString conversationId = payload.data.value(QStringLiteral("conversationId"));
    // On a screen without a conversation the left side is empty and never equals the id, so the
    // banner is shown.
    if (!conversationId.isEmpty() && _router && conversationOnScreen(_router->location()) == conversationId)
        return; // the user is looking at it
    VeltranaApp *app = runningVeltranaApp();
    SnackBarHost *host = app ? SnackBarHost::of(app) : nullptr;
    // With no app or no snackbar host there is nowhere to show the message, and it is dropped
    // silently.
    if (!host)
        return;
    SnackBarOptions options;
    options.duration = kBannerDuration;
    options.floating = true;
    options.persistent = true;
    options.actionLabel = QStringLiteral("View");
    // The banner may still be on screen after the service is gone; its action then does nothing.
    // The data is copied into the action because the payload is only borrowed for this call.
    QPointer<PushNotificationService> self(this);
    options.action = [self, data = payload.data] {
        if (self)
            async::spawn(self->routeTap(data), "PushNotificationService.view");
    };
    host->show(pushBannerContent(payload.title, payload.body), options);
}

QCoro::Task<bool> PushNotificationService::_activateWorkspace(QString workspaceId)
{
    // A message that names no workspace needs no switch, so routing goes on in the current one.
    if (workspaceId.isEmpty())
        co_return true;
    // One deadline covers both waiting for the store and activating the workspace: a store that
    // appears after 3 of the 8 seconds leaves 5 for the activation.
    const async::TimePoint deadline = async::clock().now() + kWorkspaceDeadline;
    std::shared_ptr<WorkspaceStore> store;
    while (!store && async::clock().now() < deadline) {
        // Looked up afresh in each round, because the app and its signed-in stores may appear
        // during the wait. The first round runs without any delay.
        VeltranaApp *app = runningVeltranaApp();
        store = app ? ScreenContext::of(app).store<WorkspaceStore>() : nullptr;
        if (!store) {
            auto waiting = async::timers().sleep(kWorkspacePoll);
            co_await std::move(waiting);
        }
    }
    if (!store) {
        _logger->warn("Push tap named workspace {}, which never resolved — opening the app without navigating.",
                      workspaceId.toStdString());
        co_return false;
    }
    // The remainder is held at zero or above, since the deadline can pass between finding the
    // store and this line.
    const auto left = std::chrono::duration_cast<async::Duration>(deadline - async::clock().now());
    auto activating = store->ensureActiveWorkspace(workspaceId, kWorkspacePoll, std::max(left, async::Duration(0)));
    const bool active = co_await std::move(activating);
    co_return active;
}

QCoro::Task<> PushNotificationService::routeTap(QMap<QString, QString> data)
{
    const std::weak_ptr<bool> alive = _alive;
    auto activating = _activateWorkspace(data.value(QStringLiteral("workspaceId")));
    const bool active = co_await std::move(activating);
    // The service may have gone away during the wait, which can last seconds, so _alive is tested
    // before _router is read.
    if (!active || !alive.lock() || !_router)
        co_return;
    // An unknown type navigates nowhere, although the workspace named by the message has already
    // been made active by then.
    const QString type = data.value(QStringLiteral("type"));
    if (type == QLatin1String("message")) {
        const QString conversationId = data.value(QStringLiteral("conversationId"));
        if (!conversationId.isEmpty())
            _router->goNamed(QStringLiteral("conversation"), {{QStringLiteral("conversationId"), conversationId}});
    } else if (type == QLatin1String("project")) {
        const QString projectId = data.value(QStringLiteral("projectId"));
        const QString taskId = data.value(QStringLiteral("taskId"));
        if (projectId.isEmpty())
            co_return;
        if (!taskId.isEmpty()) {
            _router->goNamed(QStringLiteral("projectTask"),
                             {{QStringLiteral("projectId"), projectId}, {QStringLiteral("taskId"), taskId}});
            readPushedTaskNotifications(projectId, taskId);
        } else
            _router->goNamed(QStringLiteral("projectBoard"), {{QStringLiteral("projectId"), projectId}});
    }
}

void PushNotificationService::openTarget(QMap<QString, QString> data)
{
    // Done even when nobody is signed in, so the user sees the window while the target waits for
    // start().
    raiseVeltranaWindow();
    if (_uid)
        async::spawn(routeTap(std::move(data)), "PushNotificationService.openTarget");
    else
        _waitingTarget = std::move(data);
}

std::optional<QString> PushNotificationService::targetLinkOf(const QMap<QString, QString> &data)
{
    // Encodes characters that would otherwise end the segment: an id "a?b" becomes "a%3Fb" and
    // does not start a query.
    const auto segment = [](const QString &id) { return QString::fromLatin1(QUrl::toPercentEncoding(id)); };
    const QString type = data.value(QStringLiteral("type"));
    const QString conversationId = data.value(QStringLiteral("conversationId"));
    const QString projectId = data.value(QStringLiteral("projectId"));
    const QString taskId = data.value(QStringLiteral("taskId"));
    QString link = QStringLiteral("veltrana://");
    if (type == QLatin1String("message") && !conversationId.isEmpty())
        link += QStringLiteral("/conversation/") + segment(conversationId);
    else if (type == QLatin1String("project") && !projectId.isEmpty())
        link += QStringLiteral("/project/") + segment(projectId) +
                (taskId.isEmpty() ? QString() : QStringLiteral("/task/") + segment(taskId));
    else
        return std::nullopt;
    if (const QString workspaceId = data.value(QStringLiteral("workspaceId")); !workspaceId.isEmpty())
        link += QStringLiteral("?workspaceId=") + segment(workspaceId);
    // targetOfLink() opens with the same test. A link that fails it gives no target here.
    if (!LinkHandoff::isAcceptedLink(link))
        return std::nullopt;
    return link;
}

std::optional<QMap<QString, QString>> PushNotificationService::targetOfLink(const QString &link)
{
    if (!LinkHandoff::isAcceptedLink(link))
        return std::nullopt;
    const QUrl url(link, QUrl::StrictMode);
    // Just a path and an optional query may carry meaning, so a link with a fragment, user info,
    // port or host is refused outright.
    if (!url.isValid() || url.hasFragment() || !url.userInfo().isEmpty() || url.port() != -1 || !url.host().isEmpty())
        return std::nullopt;
    QStringList ids;
    // Empty segments are kept on purpose. "/conversation/c1" splits into "", "conversation" and
    // "c1", which is why at least three are needed and the first must be empty.
    const QStringList segments = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    if (segments.size() < 3 || !segments.constFirst().isEmpty())
        return std::nullopt;
    for (qsizetype i = 1; i < segments.size(); ++i) {
        const QString decoded = QUrl::fromPercentEncoding(segments.at(i).toUtf8());
        // Refuses doubled and trailing slashes, which leave an empty segment, and ids that contain
        // a slash once decoded.
        if (decoded.isEmpty() || decoded.contains(QLatin1Char('/')))
            return std::nullopt;
        ids << decoded;
    }
    QMap<QString, QString> data;
    // The number of segments is matched exactly. "/project/p1/task/t2" gives projectId "p1" and
    // taskId "t2", while "/project/p1/task" has three and is refused.
    if (ids.size() == 2 && ids[0] == QLatin1String("conversation")) {
        data.insert(QStringLiteral("type"), QStringLiteral("message"));
        data.insert(QStringLiteral("conversationId"), ids[1]);
    } else if ((ids.size() == 2 || (ids.size() == 4 && ids[2] == QLatin1String("task"))) &&
               ids[0] == QLatin1String("project")) {
        data.insert(QStringLiteral("type"), QStringLiteral("project"));
        data.insert(QStringLiteral("projectId"), ids[1]);
        if (ids.size() == 4)
            data.insert(QStringLiteral("taskId"), ids[3]);
    } else {
        return std::nullopt;
    }
    if (url.hasQuery()) {
        const QList<std::pair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        // A query must consist of one non-empty workspaceId. Anything else, a bare "?" included,
        // rejects the whole link instead of being ignored.
        if (items.size() != 1 || items[0].first != QLatin1String("workspaceId") || items[0].second.isEmpty())
            return std::nullopt;
        data.insert(QStringLiteral("workspaceId"), items[0].second);
    }
    return data;
}

void bringWindowToFront(QWidget *window)
{
    if (!window)
        return;
    // Clears just the minimised bit, so a window that was maximised or full screen comes back that
    // way. Changing the state does not reveal a hidden window, hence the show() that follows.
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

void raiseVeltranaWindow()
{
    // window() gives the enclosing top-level window, which is the host's when the app is embedded
    // in one.
    if (VeltranaApp *app = runningVeltranaApp())
        bringWindowToFront(app->window());
}

PushNotificationService *maybePushNotificationService()
{
    // A service that is registered but not ready yet also gives null, so get() is reached only
    // once both hold.
    if (!sl().isRegistered<PushNotificationService>() || !sl().isReady<PushNotificationService>())
        return nullptr;
    return &sl().get<PushNotificationService>();
}

} // namespace veltrana
