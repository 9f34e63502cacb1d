/*
 * Lists one member's tasks across a workspace's boards as live streams, either up to a limit or
 * one stretch at a time. Both streams start from the same base query, so they agree on which tasks
 * belong and in what order, and differ only in how they bound it and in what they deliver.
 */
#include "app/data/repositories/my_tasks_repository.h"

#include "app/data/repositories/changed_records.h"
#include "backend/client/database.h"

namespace veltrana {

MyTasksRepository::MyTasksRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger)
    : _database(database)
    , _logger(std::move(logger))
{
}

backend::Query MyTasksRepository::_assignedTo(const QString &workspaceId, const QString &uid) const
{
    // A collection group spans every workspace, so the workspaceId filter is what confines the
    // result to one.
    return _database.collectionGroup("tasks")
        .whereEqualTo("workspaceId", workspaceId.toStdString())
        .whereArrayContains("assigneeIds", uid.toStdString())
        .orderBy("createdAt", backend::Direction::Descending);
}

async::Stream<std::vector<ProjectTask>> MyTasksRepository::listenToMyTasks(QString workspaceId, QString uid,
                                                                           std::int64_t limit) const
{
    const TypedQuery<ProjectTask> query(_database, _assignedTo(workspaceId, uid).limit(limit),
                                        documentConverter<ProjectTask>());
    return liveRecords(query, "MyTasksRepository.listen", _logger);
}

async::Stream<MyTasksWindow> MyTasksRepository::listenToMyTaskRange(QString workspaceId, QString uid,
                                                                    QueryRange range) const
{
    const backend::Query query = withinRange(_assignedTo(workspaceId, uid), std::move(range));
    const TypedQuery<ProjectTask> typed(_database, query, documentConverter<ProjectTask>());
    return liveChangedRecordsShaped(typed, "MyTasksRepository.listen", _logger,
                                    [query](std::vector<ProjectTask> tasks, const backend::QuerySnapshot &snapshot) {
                                        // The place comes from the snapshot, not from the decoded
                                        // tasks. If the last of 50 documents does not decode, 49
                                        // tasks are delivered, yet the next stretch still starts
                                        // after the 50th. The lambda holds its own copy of the
                                        // query because deliveries come after this function has
                                        // returned.
                                        return MyTasksWindow{std::move(tasks), placeOfLastDocument(query, snapshot)};
                                    });
}

} // namespace veltrana
