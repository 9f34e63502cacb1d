#pragma once

// "Blocked by" links between tasks (ProjectTask::blockedByIds).

#include "app/data/models/project_task.h"

#include <functional>
#include <optional>
#include <vector>

namespace veltrana {

// Finds a task of the board by id.
using TaskLookup = std::function<std::optional<ProjectTask>(const QString &taskId)>;

// True when making `candidateId` a blocker of the task `taskId` would close a cycle of
// "blocked by" links (a task blocking itself included). Tasks the lookup does not find
// end their path.
bool wouldCreateBlockerCycle(const QString &candidateId, const TaskLookup &lookup, const QString &taskId);

// The tasks that block task and are not completed, in the order of its blockedByIds (ids
// the lookup does not find are left out).
std::vector<ProjectTask> openBlockersOf(const ProjectTask &task, const TaskLookup &lookup);

} // namespace veltrana
