/*
 * Gathers what a one-line message text needs from the widget's session, namely member names and
 * task titles, and leaves the formatting to messageLine.
 */
#include "app/shell/helpers/readable_messages.h"

#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/stores/task_mention_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/formatting.h"

namespace veltrana {

TaskTitleResolver taskTitlesOf(std::shared_ptr<TaskMentionStore> tasks)
{
    // The resolver shares ownership of the store, so it stays usable after the caller lets go; a
    // null store gives no title.
    return [tasks = std::move(tasks)](const QString &projectId, const QString &taskId) -> std::optional<QString> {
        return tasks ? tasks->titleFor(projectId, taskId) : std::nullopt;
    };
}

QString readableMessageLine(const QString &text, const QWidget *context)
{
    const auto workspaces = context ? ScreenContext::of(context).store<WorkspaceStore>() : nullptr;
    const auto tasks = context ? ScreenContext::of(context).store<TaskMentionStore>() : nullptr;
    return messageLine(text, memberNamesOf(workspaces ? workspaces->activeWorkspaceLive.get() : std::optional<Workspace>()),
                       taskTitlesOf(tasks));
}

} // namespace veltrana
