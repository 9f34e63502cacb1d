#pragma once

// The tasks assigned to one member across a workspace's boards (the collection group
// "tasks"), newest first. Live streams leave out tasks that do not decode (one warning
// each) and pass query errors on.
//
// Stateless; the Database must outlive the repository. Main thread only.

#include "app/data/models/project_task.h"

#include "backend/client/database.h"
#include "lib/async/stream.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace spdlog {
class logger;
}

namespace veltrana {

class MyTasksRepository
{
public:
    MyTasksRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger);

    // Tasks of the workspace whose assigneeIds hold uid, by "createdAt" descending, at
    // most `limit`.
    async::Stream<std::vector<ProjectTask>> listenToMyTasks(QString workspaceId, QString uid, std::int64_t limit) const;

private:
    backend::Database &_database;
    std::shared_ptr<spdlog::logger> _logger;
};

} // namespace veltrana
