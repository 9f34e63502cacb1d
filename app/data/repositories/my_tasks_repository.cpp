#include "app/data/repositories/my_tasks_repository.h"

namespace veltrana {

MyTasksRepository::MyTasksRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger)
    : _database(database)
    , _logger(std::move(logger))
{
}

async::Stream<std::vector<ProjectTask>> MyTasksRepository::listenToMyTasks(QString workspaceId, QString uid,
                                                                           std::int64_t limit) const
{
    const TypedQuery<ProjectTask> query(_database,
                                        _database.collectionGroup("tasks")
                                            .whereEqualTo("workspaceId", workspaceId.toStdString())
                                            .whereArrayContains("assigneeIds", uid.toStdString())
                                            .orderBy("createdAt", backend::Direction::Descending)
                                            .limit(limit),
                                        documentConverter<ProjectTask>());
    return liveRecords(query, "MyTasksRepository.listen", _logger);
}

} // namespace veltrana
