#include "app/shell/helpers/readable_messages.h"

#include "app/shell/root/veltrana_app.h"
#include "app/stores/task_mention_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/formatting.h"

namespace veltrana {

MemberNameResolver sessionMemberNames(const QWidget *context)
{
    const auto workspaces = context ? VeltranaApp::sessionStore<WorkspaceStore>(context) : nullptr;
    return memberNamesOf(workspaces ? workspaces->activeWorkspaceLive.get() : std::optional<Workspace>());
}

QString readableMessageLine(const QString &text, const QWidget *context)
{
    const auto tasks = context ? VeltranaApp::sessionStore<TaskMentionStore>(context) : nullptr;
    return messageLine(text, sessionMemberNames(context), taskTitlesOf(tasks));
}

} // namespace veltrana
