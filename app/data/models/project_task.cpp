/*
 * Creates tasks, sub-tasks and comments, and answers what a board needs to show a task. Board
 * questions test the home board first, because its column and order sit on the task itself, and
 * then turn to the sharing data. The due-date checks take the current time from the caller.
 */
#include "app/data/models/project_task.h"

#include <algorithm>

namespace veltrana {

namespace {

// The product is computed as int before widening; 86,400,000 fits, but 25 days or more written
// this way would overflow.
constexpr qint64 kDueSoonMillis = 24 * 60 * 60 * 1000;

} // namespace

Subtask Subtask::create(const QString &title, double order)
{
    return {newRecordId(), title, false, order};
}

ProjectTask ProjectTask::initial(const QString &workspaceId, const QString &projectId, const QString &columnId,
                                 double order, const QString &title, const QString &createdBy)
{
    ProjectTask task;
    task.id = newRecordId();
    task.projectId = projectId;
    task.workspaceId = workspaceId;
    task.title = title;
    task.columnId = columnId;
    task.order = order;
    task.createdBy = createdBy;
    task.createdAt = nowForRecord();
    return task;
}

bool ProjectTask::appearsOn(const QString &boardId) const
{
    // Only sharedProjectIds decides this; a board listed there without a placement gets no column
    // from columnIdOn and the home order from orderOn.
    return isHomeBoard(boardId) || sharedProjectIds.contains(boardId);
}

std::optional<QString> ProjectTask::columnIdOn(const QString &boardId) const
{
    if (isHomeBoard(boardId))
        return columnId;
    if (const TaskPlacement *placement = placements.find(boardId))
        return placement->columnId;
    return std::nullopt;
}

double ProjectTask::orderOn(const QString &boardId) const
{
    if (isHomeBoard(boardId))
        return order;
    const TaskPlacement *placement = placements.find(boardId);
    return placement ? placement->order : order;
}

bool ProjectTask::isOverdue(const QDateTime &now) const
{
    // The comparison is strict: a task due exactly now is not overdue but counts as due soon.
    return !completedAt && dueDate && *dueDate < now;
}

bool ProjectTask::isDueSoon(const QDateTime &now) const
{
    // The upper bound is excluded: at 09:00, a task due at 08:59 tomorrow is due soon, one due at
    // 09:00 tomorrow is not.
    return !completedAt && dueDate && !isOverdue(now) && *dueDate < now.addMSecs(kDueSoonMillis);
}

int ProjectTask::subtaskDoneCount() const
{
    return int(std::count_if(subtasks.begin(), subtasks.end(), [](const Subtask &s) { return s.isDone; }));
}

std::optional<MessageFile> ProjectTask::coverImage() const
{
    for (const auto &file : attachments) {
        if (file.isImage)
            return file;
    }
    return std::nullopt;
}

TaskComment TaskComment::create(const QString &authorId, const std::optional<QString> &authorName,
                                const QList<MessageMention> &mentions, const QString &taskId, const QString &text,
                                const QString &workspaceId)
{
    // Values are matched to members by position, and the parameters come in another order. Several
    // neighbours are strings, so swapping two would still compile.
    return {newRecordId(), taskId, workspaceId, authorId, authorName, text, mentions, nowForRecord()};
}

} // namespace veltrana
