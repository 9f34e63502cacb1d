#pragma once

// Task mentions in messages: the tasks to offer while the user types a task mention
// (matched by title), and the current title of each task a message links to.
//
// A session store bound to the active workspace with bindWorkspace(); it opens no live
// query. ensureLoaded() reads the tasks of the given boards once per binding (at most 200
// a board, as TaskRepository::fetchTasks answers them); titleFor() fetches a single
// linked task's title once per binding when the loaded tasks do not have it. Binding
// another workspace (or none) drops everything loaded for the previous one, and loads or
// fetches finishing after the change keep nothing.
//
// Failures: ensureLoaded() logs "TaskMentionStore.ensureLoaded error" and leaves the
// tasks unloaded, so the next call tries again; a single title that cannot be fetched
// leaves titleFor() answering none (the repository logs it), and it is not asked again
// until the next binding. Nothing here throws.
//
// Thread rules: main thread only. Owned by std::shared_ptr.

#include "app/data/models/project_task.h"
#include "app/stores/store_base.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace veltrana {

class TaskMentionStore final : public StoreBase
{
public:
    static constexpr int kDefaultSearchLimit = 6;

    static std::shared_ptr<TaskMentionStore> create();

    // Every task loaded by ensureLoaded(), board after board. `loading` (StoreBase) is
    // true while ensureLoaded() runs.
    rx::ObservableList<ProjectTask> tasks{elementName("tasks")};

    // Binds the store to the workspace (none: no workspace is active). The bound one
    // again does nothing.
    void bindWorkspace(std::optional<QString> workspaceId);
    const std::optional<QString> &boundWorkspaceId() const { return _workspaceId; }

    // Loads the tasks of these boards of the bound workspace, all at once; nothing without
    // a bound workspace, once they are loaded, or while a load runs.
    QCoro::Task<> ensureLoaded(QList<QString> projectIds);

    // The loaded tasks whose title holds the trimmed query without regard to case (every
    // task for a blank query), open tasks before completed ones, otherwise in loaded
    // order; at most `limit`. Observed: reads `tasks`.
    std::vector<ProjectTask> search(const QString &query, int limit = kDefaultSearchLimit) const;

    // The title to show for a linked task: the cached one, else that of the loaded task
    // with this id; otherwise none, and the task is fetched in the background (once per
    // binding) so that observers get its title when it arrives. Observed.
    std::optional<QString> titleFor(const QString &projectId, const QString &taskId);

    std::string toString() const;

private:
    TaskMentionStore();

    void _setLinkedTitle(const QString &key, const QString &title);
    QCoro::Task<> _fetchTitle(QString workspaceId, QString projectId, QString taskId, QString key);

    // Title cache of linked tasks, by project id, "/" and task id.
    rx::ObservableMap<QString, QString> _linkedTitles{elementName("_linkedTitles")};
    std::optional<QString> _workspaceId;
    bool _loaded = false;
    QSet<QString> _startedFetches;
};

} // namespace veltrana
