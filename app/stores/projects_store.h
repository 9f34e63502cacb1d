#pragma once

// The projects (task boards) of the active workspace, archived ones included, oldest
// first; which of them the list shows (active or archived); creating, editing, archiving
// and deleting projects; creating a task from a chat message or the quick-capture dialog.
//
// A session store: bound to the active workspace with bindWorkspace(), released with
// unbind() and dispose(). Changes go through ProjectRepository and TaskRepository
// (fetched from sl at each call) and come back through the live query. Change actions
// never throw; createProject, updateProjectDetails and createTaskFromMessage keep their
// failure in `exception`.
//
// Thread rules: main thread only. Owned by std::shared_ptr.

#include "app/data/models/project.h"
#include "app/data/models/project_task.h"
#include "app/stores/store_base.h"

#include <optional>
#include <vector>

namespace veltrana {

class ProjectsStore final : public StoreBase
{
public:
    static std::shared_ptr<ProjectsStore> create();

    rx::Observable<std::optional<QString>> boundWorkspaceId{elementName("boundWorkspaceId")};
    // Every project of the workspace, oldest first.
    rx::ObservableList<Project> projects{elementName("projects")};
    // The list shows the archived projects instead of the active ones.
    rx::Observable<bool> showArchived{elementName("showArchived"), false};

    // The archived projects while showArchived, else the active ones.
    rx::Computed<std::vector<Project>> visibleProjects;
    rx::Computed<int> archivedCount;

    // Shows the workspace's projects; the same workspace again does nothing.
    void bindWorkspace(const QString &workspaceId);
    void unbind();

    std::optional<Project> byId(const QString &projectId) const;
    void toggleShowArchived();

    // The new project (default columns, created now), or none on failure.
    QCoro::Task<std::optional<Project>> createProject(QString name, std::optional<QString> description,
                                                      std::int64_t colorValue, QString createdBy, QString workspaceId);
    QCoro::Task<bool> updateProjectDetails(Project project, QString name, std::optional<QString> description,
                                           std::optional<std::int64_t> colorValue);
    QCoro::Task<bool> setArchived(Project project, bool archived);
    // Deletes the project document (the backend then removes its tasks).
    QCoro::Task<bool> deleteProject(Project project);
    // A task at the end of the column (order = now in epoch milliseconds), with the source
    // message's ids when given; the new task, or none on failure.
    QCoro::Task<std::optional<ProjectTask>> createTaskFromMessage(QString columnId, Project project, QString title,
                                                                  QString createdBy,
                                                                  std::optional<QString> sourceConversationId = {},
                                                                  std::optional<QString> sourceMessageId = {});

    std::string toString() const;

protected:
    QCoro::Task<> onDispose() override;

private:
    ProjectsStore();

    async::Subscription _projectsSubscription;
};

} // namespace veltrana
