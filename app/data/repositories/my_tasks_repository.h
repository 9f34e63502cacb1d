#pragma once

// The tasks assigned to one member across a workspace's boards (the collection group
// "tasks"), newest first, whole or by stretches (a list paged through reads each task once).
// Live streams leave out tasks that do not decode (one warning each) and pass query errors
// on.
//
// Stateless; the Database must outlive the repository. Main thread only.

#include "app/data/models/project_task.h"
#include "app/data/query_range.h"

#include "backend/common/query.h"
#include "lib/async/stream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace spdlog {
class logger;
}

namespace veltrana::backend {
class Database;
}

namespace veltrana {

// A stretch of the member's tasks, newest first, with the place of its oldest task (decodable
// or not), after which the next older stretch starts.
struct MyTasksWindow
{
    std::vector<ProjectTask> tasks;
    std::optional<backend::QueryCursor> oldest;
};

class MyTasksRepository
{
public:
    MyTasksRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger);

    // Tasks of the workspace whose assigneeIds hold uid, by "createdAt" descending, at
    // most `limit`.
    async::Stream<std::vector<ProjectTask>> listenToMyTasks(QString workspaceId, QString uid, std::int64_t limit) const;
    // The same for one stretch: it reads and watches only its own tasks, each decoded again
    // only when its document changed.
    async::Stream<MyTasksWindow> listenToMyTaskRange(QString workspaceId, QString uid, QueryRange range) const;

private:
    backend::Query _assignedTo(const QString &workspaceId, const QString &uid) const;

    backend::Database &_database;
    std::shared_ptr<spdlog::logger> _logger;
};

} // namespace veltrana
