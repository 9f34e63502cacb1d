#pragma once

// A task, stored under its home board at workspaces/{ws}/projects/{projectId}/tasks/{id},
// and the comments on it (.../tasks/{taskId}/comments/{id}).
//
// A task has one home board (`projectId`, with `columnId` and `order` there) and may also
// show on other boards of the same workspace: each such board is in `sharedProjectIds`,
// with the task's column and order there under its id in `placements`. Orders are doubles,
// smaller first. Records are written whole, every key included; dates as timestamps, read
// leniently (document_conventions.h).

#include "app/core/records/record.h"
#include "app/data/document_conventions.h"
#include "app/data/models/message_file.h"
#include "app/data/models/shared_record.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace veltrana {

VELTRANA_ENUM(TaskPriority, low, medium, high, urgent)

struct TaskPlacement
{
    QString columnId{};
    double order = 0;

    bool operator==(const TaskPlacement &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<TaskPlacement>("TaskPlacement",
            records::field("columnId", &TaskPlacement::columnId),
            records::field("order", &TaskPlacement::order));
        return s;
    }
};

struct Subtask
{
    QString id{};
    QString title{};
    bool isDone = false;
    double order = 0;

    // A sub-task with a fresh id, not done.
    static Subtask create(const QString &title, double order);

    bool operator==(const Subtask &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<Subtask>("Subtask",
            records::field("id", &Subtask::id),
            records::field("title", &Subtask::title),
            records::field("isDone", &Subtask::isDone).orDefault(false),
            records::field("order", &Subtask::order));
        return s;
    }
};

struct ProjectTask
{
    QString id{};
    QString projectId{}; // the home board
    QString workspaceId{};
    QString title{};
    std::optional<QString> description{};
    QString columnId{}; // on the home board
    double order = 0;   // on the home board
    TaskPriority priority = TaskPriority::medium;
    std::optional<std::int64_t> score{};
    records::OrderedMap<QString, QString> assignees{}; // uid -> display label at assignment
    QStringList assigneeIds{};                          // the keys of assignees (for queries)
    std::optional<QDateTime> startDate{};
    std::optional<QDateTime> dueDate{};
    QStringList blockedByIds{};
    records::JsonMap customFieldValues{}; // custom-field id -> value, as read
    std::optional<QDateTime> completedAt{}; // complete while set
    QList<Subtask> subtasks{};
    QStringList labelIds{};
    QList<MessageFile> attachments{};
    QStringList sharedProjectIds{};
    records::OrderedMap<QString, TaskPlacement> placements{}; // board id -> column and order there
    std::optional<QString> sourceConversationId{};
    std::optional<QString> sourceMessageId{};
    QString createdBy{};
    std::optional<QString> updatedBy{};
    QDateTime createdAt{};
    std::optional<QDateTime> updatedAt{};

    // A new task with a fresh id, medium priority, createdAt = now, nothing else set.
    static ProjectTask initial(const QString &workspaceId, const QString &projectId, const QString &columnId,
                               double order, const QString &title, const QString &createdBy);

    bool isHomeBoard(const QString &boardId) const { return projectId == boardId; }
    // On the home board, or shared onto the board.
    bool appearsOn(const QString &boardId) const;
    // The column on the board: the home column, the placement's, or nothing without one.
    std::optional<QString> columnIdOn(const QString &boardId) const;
    // The order on the board: the home order, the placement's, or the home order without one.
    double orderOn(const QString &boardId) const;

    bool isOverdue(const QDateTime &now) const;
    // Due within the next 24 hours and not overdue.
    bool isDueSoon(const QDateTime &now) const;
    int subtaskTotal() const { return int(subtasks.size()); }
    int subtaskDoneCount() const;
    // The first image attachment.
    std::optional<MessageFile> coverImage() const;

    bool operator==(const ProjectTask &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<ProjectTask>("ProjectTask",
            records::field("id", &ProjectTask::id),
            records::field("projectId", &ProjectTask::projectId),
            records::field("workspaceId", &ProjectTask::workspaceId),
            records::field("title", &ProjectTask::title),
            records::field("description", &ProjectTask::description),
            records::field("columnId", &ProjectTask::columnId),
            records::field("order", &ProjectTask::order),
            records::field("priority", &ProjectTask::priority)
                .orDefault(TaskPriority::medium)
                .orFallback(TaskPriority::medium),
            records::field("score", &ProjectTask::score),
            records::field("assignees", &ProjectTask::assignees),
            records::field("assigneeIds", &ProjectTask::assigneeIds),
            records::field("startDate", &ProjectTask::startDate).via(timestampDateOptional),
            records::field("dueDate", &ProjectTask::dueDate).via(timestampDateOptional),
            records::field("blockedByIds", &ProjectTask::blockedByIds),
            records::field("customFieldValues", &ProjectTask::customFieldValues).orDefault(records::JsonMap{}),
            records::field("completedAt", &ProjectTask::completedAt).via(timestampDateOptional),
            records::field("subtasks", &ProjectTask::subtasks),
            records::field("labelIds", &ProjectTask::labelIds),
            records::field("attachments", &ProjectTask::attachments),
            records::field("sharedProjectIds", &ProjectTask::sharedProjectIds),
            records::field("placements", &ProjectTask::placements),
            records::field("sourceConversationId", &ProjectTask::sourceConversationId),
            records::field("sourceMessageId", &ProjectTask::sourceMessageId),
            records::field("createdBy", &ProjectTask::createdBy),
            records::field("updatedBy", &ProjectTask::updatedBy),
            records::field("createdAt", &ProjectTask::createdAt).via(timestampDate),
            records::field("updatedAt", &ProjectTask::updatedAt).via(timestampDateOptional));
        return s;
    }
};

// A task as the board's lists and views share it (SharedRecord): the board's live queries
// decode each task once per change of its document, and every view holds that object.
using SharedTask = SharedRecord<ProjectTask>;

struct TaskComment
{
    QString id{};
    QString taskId{};
    QString workspaceId{};
    QString authorId{};
    std::optional<QString> authorName{};
    QString text{}; // as entered, mention markup included
    QList<MessageMention> mentions{};
    QDateTime createdAt{};

    // A comment with a fresh id and createdAt = now.
    static TaskComment create(const QString &authorId, const std::optional<QString> &authorName,
                              const QList<MessageMention> &mentions, const QString &taskId, const QString &text,
                              const QString &workspaceId);

    bool operator==(const TaskComment &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<TaskComment>("TaskComment",
            records::field("id", &TaskComment::id),
            records::field("taskId", &TaskComment::taskId),
            records::field("workspaceId", &TaskComment::workspaceId),
            records::field("authorId", &TaskComment::authorId),
            records::field("authorName", &TaskComment::authorName),
            records::field("text", &TaskComment::text),
            records::field("mentions", &TaskComment::mentions),
            records::field("createdAt", &TaskComment::createdAt).via(timestampDate));
        return s;
    }
};

} // namespace veltrana
