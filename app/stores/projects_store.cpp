/*
 * Keeps the bound workspace's projects in step with a live query and sends changes to the
 * repositories. bindWorkspace() swaps the subscription; what it delivers replaces `projects`, from
 * which visibleProjects and archivedCount are derived. The change methods do not touch `projects`
 * themselves: a write goes to ProjectRepository or TaskRepository, and the list shows it once the
 * query delivers it. A caller may therefore hold a successful result before the list has caught
 * up.
 */
#include "app/stores/projects_store.h"

#include "app/core/locator/sl.h"
#include "app/core/records/record.h"
#include "app/data/repositories/project_repository.h"
#include "app/data/repositories/task_repository.h"

namespace veltrana {

ProjectsStore::ProjectsStore()
    : StoreBase("ProjectsStore"),
      visibleProjects(elementName("visibleProjects"),
                      [this] {
                          // With three projects of which one has archivedAt set, this gives two
                          // while showArchived is false and one while it is true; archivedCount is
                          // 1 in both cases.
                          const bool archived = showArchived.get();
                          std::vector<Project> out;
                          for (const auto &project : projects.items()) {
                              if (project.archivedAt.has_value() == archived)
                                  out.push_back(project);
                          }
                          return out;
                      }),
      archivedCount(elementName("archivedCount"), [this] {
          int count = 0;
          for (const auto &project : projects.items())
              count += project.archivedAt ? 1 : 0;
          return count;
      })
{
}

std::shared_ptr<ProjectsStore> ProjectsStore::create()
{
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<ProjectsStore>(new ProjectsStore());
}

QCoro::Task<> ProjectsStore::onDispose()
{
    return cancelInOrder({&_projectsSubscription});
}

void ProjectsStore::bindWorkspace(const QString &workspaceId)
{
    action("bindWorkspace", [&] {
        if (boundWorkspaceId.peek() == workspaceId)
            return;
        boundWorkspaceId.set(workspaceId);
        // The old subscription goes before the list is emptied, so a delivery for the previous
        // workspace cannot refill it under the new id.
        _projectsSubscription.cancel();
        projects.replace({});
        loading.set(true);
        listenInto<std::vector<Project>>(
            _projectsSubscription, sl().get<ProjectRepository>().listenToProjects(workspaceId), "listen",
            [this](const std::vector<Project> &delivered) {
                // A delivery carries the full list, not a difference, so it replaces the contents.
                projects.replace(delivered);
                loading.set(false);
            },
            [this](std::exception_ptr error) {
                // A failed query leaves the list as it is and still ends the loading state.
                logFailure(failureTag("listen"), error);
                loading.set(false);
            });
    });
}

void ProjectsStore::unbind()
{
    action("unbind", [&] {
        _projectsSubscription.cancel();
        // Clearing the id lets a later bindWorkspace() with the same workspace pass its equality
        // check and subscribe again.
        boundWorkspaceId.set(std::nullopt);
        projects.replace({});
    });
}

std::optional<Project> ProjectsStore::byId(const QString &projectId) const
{
    // Searches archived projects too, whatever showArchived says, and returns a copy that later
    // deliveries do not change.
    for (const auto &project : projects.items()) {
        if (project.id == projectId)
            return project;
    }
    return std::nullopt;
}

void ProjectsStore::toggleShowArchived()
{
    action("toggleShowArchived", [&] { showArchived.set(!showArchived.peek()); });
}

QCoro::Task<std::optional<Project>> ProjectsStore::createProject(QString name, std::optional<QString> description,
                                                                 std::int64_t colorValue, QString createdBy,
                                                                 QString workspaceId)
{
    // The record is complete before the write, so on success this same value is returned without
    // reading it back.
    const Project project = Project::initial(workspaceId, name, description, colorValue, createdBy);
    QCoro::Task<bool> change = run("createProject", failureTag("create"),
                                   [project] { return sl().get<ProjectRepository>().createProject(project); });
    const bool created = co_await std::move(change);
    co_return created ? std::optional<Project>(project) : std::nullopt;
}

QCoro::Task<bool> ProjectsStore::updateProjectDetails(Project project, QString name,
                                                      std::optional<QString> description,
                                                      std::optional<std::int64_t> colorValue)
{
    QCoro::Task<bool> change = run("updateProjectDetails", failureTag("updateProjectDetails"), [=] {
        // Only the workspace id and project id are taken from `project`; the new values come from
        // the other arguments, so changed fields in the passed copy are not sent.
        return sl().get<ProjectRepository>().updateProjectDetails(project.workspaceId, project.id, name, description,
                                                                  colorValue);
    });
    co_return co_await std::move(change);
}

QCoro::Task<bool> ProjectsStore::setArchived(Project project, bool archived)
{
    // `project` is this coroutine's own copy, so the caller's value keeps its old archivedAt. The
    // whole record is then sent, with its other fields as the caller held them.
    project.archivedAt = archived ? std::optional<QDateTime>(nowForRecord()) : std::nullopt;
    QCoro::Task<bool> change = attempt("setArchived", failureTag("setArchived"),
                                       [project] { return sl().get<ProjectRepository>().updateProject(project); });
    co_return co_await std::move(change);
}

QCoro::Task<bool> ProjectsStore::deleteProject(Project project)
{
    // Like setArchived(), this goes through attempt() and not run(): the returned false tells of
    // the failure, and `exception` is not where to look for it.
    QCoro::Task<bool> change = attempt("deleteProject", failureTag("deleteProject"), [project] {
        return sl().get<ProjectRepository>().deleteProject(project.workspaceId, project.id);
    });
    co_return co_await std::move(change);
}

QCoro::Task<std::optional<ProjectTask>> ProjectsStore::createTaskFromMessage(QString columnId, Project project,
                                                                             QString title, QString createdBy,
                                                                             std::optional<QString> sourceConversationId,
                                                                             std::optional<QString> sourceMessageId)
{
    // A task made later gets a larger number and so sorts after earlier ones. Epoch milliseconds
    // have 13 digits today, well below 2^53, so the double holds them exactly.
    const double order = double(nowForRecord().toMSecsSinceEpoch());
    ProjectTask task = ProjectTask::initial(project.workspaceId, project.id, columnId, order, title, createdBy);
    // The two source ids are set independently; a task that does not come from a message leaves
    // both empty.
    task.sourceConversationId = std::move(sourceConversationId);
    task.sourceMessageId = std::move(sourceMessageId);
    QCoro::Task<bool> change = run("createTaskFromMessage", failureTag("createTaskFromMessage"),
                                   [task] { return sl().get<TaskRepository>().createTask(task); });
    const bool created = co_await std::move(change);
    co_return created ? std::optional<ProjectTask>(task) : std::nullopt;
}

std::string ProjectsStore::toString() const
{
    const auto bound = boundWorkspaceId.get();
    return textForm({
        {"boundWorkspaceId", bound ? bound->toStdString() : "null"},
        {"projects", std::to_string(projects.size()) + " projects"},
        {"loading", loading.get() ? "true" : "false"},
        {"busy", busy.get() ? "true" : "false"},
        {"showArchived", showArchived.get() ? "true" : "false"},
        {"exception", exceptionMessage().value_or("null")},
        {"visibleProjects", std::to_string(visibleProjects.get().size()) + " projects"},
        {"archivedCount", std::to_string(archivedCount.get())},
    });
}

} // namespace veltrana
