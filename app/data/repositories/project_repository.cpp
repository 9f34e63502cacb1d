/*
 * Streams and edits the project documents of a workspace. Reads and writes go through _collection,
 * which binds the path to the Project converter. Each write catches its exception, leaves the
 * handler and then hands the saved exception to failWrite, so callers see one kind of error.
 * Creation sets a whole record, while the two update methods need an existing document.
 */
#include "app/data/repositories/project_repository.h"

#include "app/data/typed_documents.h"

#include <spdlog/logger.h>

namespace veltrana {

namespace {

constexpr std::string_view kProjectRepository = "ProjectRepository";
const std::string kUpdateFailed = "Failed to update project";

} // namespace

ProjectRepository::ProjectRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger)
    : _database(database)
    , _logger(std::move(logger))
{
}

TypedCollectionReference<Project> ProjectRepository::_collection(const QString &workspaceId) const
{
    return {_database, _database.collection("workspaces").doc(workspaceId.toStdString()).collection("projects"),
            documentConverter<Project>()};
}

async::Stream<std::vector<Project>> ProjectRepository::listenToProjects(QString workspaceId) const
{
    // The sort is part of the query, so a project without "createdAt" would not be delivered at
    // all.
    return liveRecords(_collection(workspaceId).orderBy("createdAt"), "ProjectRepository.listen", _logger);
}

async::Stream<std::optional<Project>> ProjectRepository::listenToProject(QString workspaceId, QString projectId) const
{
    return _collection(workspaceId).doc(projectId.toStdString()).snapshots();
}

QCoro::Task<> ProjectRepository::createProject(Project project) const
{
    std::exception_ptr failure;
    try {
        // Workspace and id both come from the record itself, and set replaces whatever is already
        // stored at that id.
        co_await _collection(project.workspaceId).doc(project.id.toStdString()).set(project);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        failWrite(*_logger, kProjectRepository, "create", "Failed to create project", failure);
}

QCoro::Task<> ProjectRepository::updateProject(Project project) const
{
    std::exception_ptr failure;
    try {
        // The parameter is the coroutine's own copy, so the caller's project keeps its old
        // updatedAt.
        project.updatedAt = nowForRecord();
        const auto doc = _collection(project.workspaceId).doc(project.id.toStdString());
        // Uses update and not set, so a project deleted meanwhile makes the write fail instead of
        // bringing it back.
        co_await doc.update(wholeRecordUpdate(doc.converter().write(project)));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        failWrite(*_logger, kProjectRepository, "update", kUpdateFailed, failure);
}

QCoro::Task<> ProjectRepository::updateProjectDetails(QString workspaceId, QString projectId, QString name,
                                                      std::optional<QString> description,
                                                      std::optional<std::int64_t> colorValue) const
{
    std::exception_ptr failure;
    try {
        backend::FieldUpdates updates;
        updates.emplace_back("name", backend::FieldValue(name.toStdString()));
        // An absent description is written as null, not skipped: passing nullopt over "Old text"
        // clears it. The same holds for colorValue, so callers must pass the current value of a
        // field they want to keep.
        updates.emplace_back("description",
                             backend::FieldValue(description ? backend::Value(description->toStdString()) : backend::Value()));
        updates.emplace_back("colorValue", backend::FieldValue(colorValue ? backend::Value(*colorValue) : backend::Value()));
        // This list bypasses the Project converter, so the time has to be turned into a timestamp
        // here.
        updates.emplace_back("updatedAt", backend::FieldValue(dateTimeToTimestamp(nowForRecord())));
        co_await _collection(workspaceId).doc(projectId.toStdString()).update(std::move(updates));
    } catch (...) {
        failure = std::current_exception();
    }
    // failure stays null on success; the operation name only marks the log entry, while the
    // message is shared with updateProject.
    if (failure)
        failWrite(*_logger, kProjectRepository, "updateProjectDetails", kUpdateFailed, failure);
}

QCoro::Task<> ProjectRepository::deleteProject(QString workspaceId, QString projectId) const
{
    std::exception_ptr failure;
    try {
        co_await _collection(workspaceId).doc(projectId.toStdString()).deleteDocument();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        failWrite(*_logger, kProjectRepository, "delete", "Failed to delete project", failure);
}

} // namespace veltrana
