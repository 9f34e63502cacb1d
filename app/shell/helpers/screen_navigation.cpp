/*
 * Carries out the navigation that attachments and notifications ask for. Attachments go either to
 * the viewer route or, when the viewer cannot preview them, to the platform service as a web
 * address. A notification first has its workspace activated; only after that succeeds does
 * openTargetOf choose a conversation, task or project location from the notification's type and
 * ids. The two coroutines can outlive the caller's frame, so they take their data by value, and
 * missing services or ids end them quietly.
 */
#include "app/shell/helpers/screen_navigation.h"

#include "app/core/logging/shared_logger.h"
#include "app/core/services/address_rules.h"
#include "app/core/services/platform_service.h"
#include "app/ui/markup/message_markup.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/layout_navigation.h"
#include "app/stores/workspace_store.h"
#include "app/ui/media/media_pager_arguments.h"
#include "app/ui/media/message_file_media.h"

#include "lib/support/percent_encoding.h"

#include <QPointer>

#include <algorithm>

namespace veltrana {

namespace {

// An empty id counts as missing, the same as an absent one; otherwise it would yield a location
// with an empty last segment.
bool present(const std::optional<QString> &id)
{
    return id && !id->isEmpty();
}

// Where a notification leads once its workspace is active (plain function: see below).
void openTargetOf(QWidget *context, const AppNotification &notification)
{
    const auto openConversation = [&] {
        if (present(notification.conversationId))
            openDetailForLayout(context, conversationLocation(*notification.conversationId));
    };
    const auto openTask = [&] {
        // Both destinations need the project id, so a task id alone opens nothing. With a project
        // id but no task id, the project page opens instead.
        if (!present(notification.projectId))
            return;
        if (present(notification.taskId))
            openTaskForLayout(context, *notification.projectId, *notification.taskId);
        else
            openDetailForLayout(context, QStringLiteral("/project/")
                                             + QString::fromStdString(
                                                 support::percentEncode(notification.projectId->toStdString())));
    };
    switch (notification.type) {
    case NotificationType::mention:
    case NotificationType::reply:
    case NotificationType::reaction:
    case NotificationType::message:
        openConversation();
        break;
    case NotificationType::taskAssigned:
    case NotificationType::taskComment:
    case NotificationType::taskMention:
    case NotificationType::taskDueSoon:
    case NotificationType::taskMoved:
    case NotificationType::taskCompleted:
        openTask();
        break;
    // A type this program does not know is judged by its ids: a project id leads to the task or
    // project, otherwise a conversation id is tried.
    case NotificationType::unknown:
        if (present(notification.projectId))
            openTask();
        else
            openConversation();
        break;
    }
}

} // namespace

QString conversationLocation(const QString &conversationId)
{
    return QStringLiteral("/conversation/")
           + QString::fromStdString(support::percentEncode(conversationId.toStdString()));
}

void openMediaViewer(QWidget *context, const std::vector<MessageFile> &files, const MessageFile &initial)
{
    Q_UNUSED(context);
    if (files.empty())
        return;
    // The viewer takes a position rather than a file, so the file is looked up by equality. If the
    // second of three files is asked for, the index is 1; a file not in the list gives 0.
    const auto found = std::find(files.begin(), files.end(), initial);
    MediaPagerWidgetArguments arguments{found == files.end() ? 0 : int(found - files.begin()),
                                        mediasFromMessageFiles(files)};
    if (GoRouterService *router = GoRouterService::maybeInstance())
        router->push(QStringLiteral("/mediaViewer"), std::move(arguments));
    else
        sharedLogger()->warn("The media viewer was asked for before the router is ready");
}

// The context is used only before the first suspension, so it needs no guard here, unlike in
// openNotificationTarget.
QCoro::Task<> openMessageFile(QWidget *context, MessageFile file, std::vector<MessageFile> files)
{
    if (canPreviewInViewer(file)) {
        openMediaViewer(context, files, file);
        co_return;
    }
    const std::optional<QUrl> address = storedContentAddress(file.url);
    const std::shared_ptr<PlatformService> platform = ScreenContext::serviceIfReady<PlatformService>();
    if (!address || !platform)
        co_return;
    // A failed launch ends as a log line, so the caller awaiting this task does not see the
    // std::exception.
    try {
        auto launching = platform->launch(*address);
        co_await std::move(launching);
    } catch (const std::exception &error) {
        sharedLogger()->warn("Could not open an attachment outside the App: {}", error.what());
    }
}

QCoro::Task<> openNotificationTarget(QWidget *context, AppNotification notification)
{
    // The widget may be destroyed while the coroutine waits for the workspace; the QPointer then
    // turns null, where the raw pointer would dangle.
    const QPointer<QWidget> guard(context);
    const std::shared_ptr<WorkspaceStore> workspaces =
        context ? ScreenContext::of(context).store<WorkspaceStore>() : nullptr;
    if (!workspaces)
        co_return;
    auto activating = workspaces->ensureActiveWorkspace(notification.workspaceId);
    const bool active = co_await std::move(activating);
    // Both are checked after the wait: the ids belong to the notification's workspace, so opening
    // them with another one active would look in the wrong place.
    if (!active || !guard)
        co_return;
    openTargetOf(guard, notification);
}

} // namespace veltrana
