/*
 * Follows "blocked by" links through a caller's lookup, either along the whole chain to foresee a
 * cycle or one step to list open blockers.
 */
#include "app/stores/task_dependencies.h"

#include <set>
#include <vector>

namespace veltrana {

bool wouldCreateBlockerCycle(const QString &candidateId, const TaskLookup &lookup, const QString &taskId)
{
    if (candidateId == taskId)
        return true;
    // Depth-first walk over existing blockers. If A is blocked by B and B by C, making A a blocker
    // of C walks A, B and meets C: true.
    std::vector<QString> stack{candidateId};
    std::set<QString> visited;
    while (!stack.empty()) {
        const QString id = stack.back();
        stack.pop_back();
        // An id can be stacked twice before it is popped; this check also ends loops already
        // present.
        if (!visited.insert(id).second)
            continue;
        const auto task = lookup(id);
        if (!task)
            continue;
        for (const auto &blocker : task->blockedByIds) {
            if (blocker == taskId)
                return true;
            if (!visited.contains(blocker))
                stack.push_back(blocker);
        }
    }
    return false;
}

std::vector<ProjectTask> openBlockersOf(const ProjectTask &task, const TaskLookup &lookup)
{
    std::vector<ProjectTask> open;
    for (const QString &id : task.blockedByIds) {
        if (auto blocker = lookup(id); blocker && !blocker->completedAt)
            open.push_back(std::move(*blocker));
    }
    return open;
}

} // namespace veltrana
