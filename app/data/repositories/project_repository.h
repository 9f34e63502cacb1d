#pragma once

// The project boards of a workspace: workspaces/{workspaceId}/projects/{projectId}.
//
// Writes fail as this layer reports them (failWrite): logged through the repository's
// logger under "ProjectRepository.<operation> error" and raised as VeltranaException with the
// operation's message, details {"error"} and source "ProjectRepository". Live streams
// leave out projects that do not decode (one warning each) and pass query errors on.
// Deleting a project removes only its document here; the backend then removes its tasks,
// their comments and files, and takes it off the boards of other tasks.
//
// Stateless; the Database must outlive the repository. Main thread only.

#include "app/data/models/project.h"

#include "app/data/typed_documents.h"
#include "backend/client/database.h"
#include "lib/async/stream.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace spdlog {
class logger;
}

namespace veltrana {

class ProjectRepository
{
public:
    ProjectRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger);

    // The workspace's projects, oldest first ("createdAt" ascending).
    async::Stream<std::vector<Project>> listenToProjects(QString workspaceId) const;
    // The project; nothing while it does not exist. A document that does not decode ends
    // the stream with its error.
    async::Stream<std::optional<Project>> listenToProject(QString workspaceId, QString projectId) const;

    // Writes the whole record at its id in its workspace. "Failed to create project".
    QCoro::Task<> createProject(Project project) const;
    // Writes every field with updatedAt = now; the project must exist. "Failed to update project".
    QCoro::Task<> updateProject(Project project) const;
    // Writes "name", "description", "colorValue" (null when absent) and "updatedAt" = now.
    // "Failed to update project".
    QCoro::Task<> updateProjectDetails(QString workspaceId, QString projectId, QString name,
                                       std::optional<QString> description, std::optional<std::int64_t> colorValue) const;
    // "Failed to delete project".
    QCoro::Task<> deleteProject(QString workspaceId, QString projectId) const;

private:
    TypedCollectionReference<Project> _collection(const QString &workspaceId) const;

    backend::Database &_database;
    std::shared_ptr<spdlog::logger> _logger;
};

} // namespace veltrana
