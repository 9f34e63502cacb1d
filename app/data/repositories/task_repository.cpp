/*
 * Reads, edits and moves tasks and their comments. A task is stored once, under its home project,
 * and can also appear on other boards through "sharedProjectIds" and one "placements" entry per
 * board. Edits are sent as field changes, not whole records, so that members working at the same
 * time do not overwrite each other; _stamp adds who and when to each of these updates. Board
 * operations build their changes first and pass them to _update or, for many tasks, to batches.
 */
#include "app/data/repositories/task_repository.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/core/logging/shared_logger.h"
#include "app/data/repositories/changed_records.h"
#include "app/data/typed_documents.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <array>

namespace veltrana {

namespace {

constexpr std::string_view kTaskRepository = "TaskRepository";
constexpr std::int64_t kFetchLimit = 200;

// Maps whose entries editors change one by one (an assignee, a custom field, a board).
constexpr std::array<std::string_view, 3> kEntryMaps{"assignees", "customFieldValues", "placements"};
// Fields the repository writes itself.
constexpr std::array<std::string_view, 3> kStamped{"assigneeIds", "updatedBy", "updatedAt"};

template<std::size_t N>
bool isOneOf(const std::array<std::string_view, N> &names, std::string_view key)
{
    return std::find(names.begin(), names.end(), key) != names.end();
}

// Keys come in the map's own order, so comparing two results with == is sensitive to order as well
// as content.
QStringList keysOf(const records::OrderedMap<QString, QString> &map)
{
    QStringList keys;
    for (const auto &[key, value] : map)
        keys.append(key);
    return keys;
}

backend::Array textArray(const QStringList &texts)
{
    backend::Array array;
    for (const auto &text : texts)
        array.emplace_back(text.toStdString());
    return array;
}

// The texts of `from` that `other` lacks, as array elements.
backend::Array missingFrom(const QStringList &from, const QStringList &other)
{
    // From [a, b] against [b, c] this gives [a]; with the arguments swapped it gives [c].
    // updateTask calls it both ways to get the removed and the added assignees.
    backend::Array missing;
    for (const auto &text : from) {
        if (!other.contains(text))
            missing.emplace_back(text.toStdString());
    }
    return missing;
}

// Column and order travel as one map, so writing a placement replaces both together.
backend::Map placementData(const QString &columnId, double order)
{
    return backend::Map{{"columnId", backend::Value(columnId.toStdString())}, {"order", backend::Value(order)}};
}

} // namespace

// Compares the two records in their stored form, after conversion, and returns only what differs.
// A field that is equal in both is left out, so a change another member made to it meanwhile
// survives the write. An empty result means that nothing but the stamped fields can differ.
backend::FieldUpdates taskFieldChanges(const ProjectTask &original, const ProjectTask &task)
{
    const auto converter = documentConverter<ProjectTask>();
    const backend::Map before = converter.write(original);
    const backend::Map after = converter.write(task);
    backend::FieldUpdates updates;
    for (const auto &[key, value] : after) {
        // updateTask adds these fields itself; listing them here too would give one field two
        // changes in the same write.
        if (isOneOf(kStamped, key))
            continue;
        const backend::Value *old = before.find(key);
        if (old && *old == value)
            continue;
        // Both sides must be maps for an entry-by-entry comparison. If the old value is missing or
        // null, there are no entries to address and the field is written whole below.
        if (isOneOf(kEntryMaps, key) && old && old->isMap() && value.isMap()) {
            const backend::Map &oldEntries = old->asMap();
            // With placements {p1: X, p2: Y} before and {p1: X, p2: Z, p3: W} after, only p2 and
            // p3 are written and p1 is not mentioned.
            for (const auto &[entry, entryValue] : value.asMap()) {
                const backend::Value *oldValue = oldEntries.find(entry);
                if (!oldValue || !(*oldValue == entryValue))
                    updates.emplace_back(backend::FieldPath{key, entry}, backend::FieldValue(entryValue));
            }
            // Entries that exist only in the old map need an explicit delete, because an update
            // leaves unmentioned entries as they are.
            for (const auto &[entry, entryValue] : oldEntries) {
                if (!value.asMap().find(entry))
                    updates.emplace_back(backend::FieldPath{key, entry}, backend::FieldValue::deleteField());
            }
            continue;
        }
        updates.emplace_back(backend::FieldPath(key), backend::FieldValue(value));
    }
    return updates;
}

TaskRepository::TaskRepository(backend::Database &database, backend::Auth &auth, std::shared_ptr<spdlog::logger> logger)
    : _database(database)
    , _auth(auth)
    , _logger(std::move(logger))
{
}

TypedCollectionReference<ProjectTask> TaskRepository::_collection(const QString &workspaceId,
                                                                  const QString &projectId) const
{
    return {_database,
            _database.collection("workspaces")
                .doc(workspaceId.toStdString())
                .collection("projects")
                .doc(projectId.toStdString())
                .collection("tasks"),
            documentConverter<ProjectTask>()};
}

// The path uses the task's own projectId, its home. The projectId arguments of the move and board
// methods name a board and must not be used to locate the document.
TypedDocumentReference<ProjectTask> TaskRepository::_doc(const ProjectTask &task) const
{
    return _collection(task.workspaceId, task.projectId).doc(task.id.toStdString());
}

// Appends to the list without looking for earlier entries, so it must run once per update, on a
// list that does not already hold these two fields.
void TaskRepository::_stamp(backend::FieldUpdates &updates) const
{
    updates.emplace_back("updatedBy", backend::FieldValue(_actingUid()));
    updates.emplace_back("updatedAt", backend::FieldValue(dateTimeToTimestamp(nowForRecord())));
}

// Null when nobody is signed in; the write still goes ahead and stores "updatedBy" as null.
backend::Value TaskRepository::_actingUid() const
{
    const auto user = _auth.currentUser();
    return user ? backend::Value(user->uid) : backend::Value();
}

// Covers only tasks whose home is this project. Those shared onto its board come from
// listenToSharedTasks, so a full board needs both streams.
async::Stream<std::vector<SharedTask>> TaskRepository::listenToTasks(QString workspaceId, QString projectId) const
{
    return liveSharedRecords(_collection(workspaceId, projectId).orderBy("order"), "TaskRepository.tasks", _logger);
}

async::Stream<std::vector<SharedTask>> TaskRepository::listenToSharedTasks(QString workspaceId,
                                                                           QString projectId) const
{
    // A shared task lives under another project, so the query spans all collections named "tasks"
    // and the workspace filter narrows it again. A task stored under p1 with sharedProjectIds [p2]
    // is found for p2. No sort is asked for, since the position on this board lies in the task's
    // placement and not in "order".
    const TypedQuery<ProjectTask> query(_database,
                                        _database.collectionGroup("tasks")
                                            .whereEqualTo("workspaceId", workspaceId.toStdString())
                                            .whereArrayContains("sharedProjectIds", projectId.toStdString()),
                                        documentConverter<ProjectTask>());
    return liveSharedRecords(query, "TaskRepository.sharedTasks", _logger);
}

QCoro::Task<std::vector<ProjectTask>> TaskRepository::fetchTasks(QString workspaceId, QString projectId) const
{
    std::exception_ptr failure;
    try {
        // Newest first is what makes the limit useful: of 250 tasks, the 200 created last are
        // returned and the 50 oldest are not.
        const auto query =
            _collection(workspaceId, projectId).orderBy("createdAt", backend::Direction::Descending).limit(kFetchLimit);
        const backend::QuerySnapshot snapshot = co_await _database.get(query.query());
        co_return decodeDocsSkippingBad<ProjectTask>(snapshot, query.converter(), "TaskRepository.fetchTasks", *_logger);
    } catch (...) {
        failure = std::current_exception();
    }
    // Unlike the write methods, a failed read is not raised. The caller gets an empty list, the
    // same as for a project without tasks, and only the log tells them apart.
    logFailure(*_logger, "TaskRepository.fetchTasks error for " + projectId.toStdString(), failure);
    co_return std::vector<ProjectTask>{};
}

QCoro::Task<std::optional<ProjectTask>> TaskRepository::fetchTask(QString workspaceId, QString projectId,
                                                                  QString taskId) const
{
    std::exception_ptr failure;
    try {
        co_return co_await _collection(workspaceId, projectId).doc(taskId.toStdString()).get();
    } catch (...) {
        failure = std::current_exception();
    }
    logFailure(*_logger,
               "TaskRepository.fetchTask error for " + projectId.toStdString() + "/" + taskId.toStdString(), failure);
    // Callers must not take nullopt as proof that the task was deleted, since a failed read gives
    // it too.
    co_return std::nullopt;
}

QCoro::Task<> TaskRepository::createTask(ProjectTask task) const
{
    std::exception_ptr failure;
    try {
        // The id list is derived from the assignees map, whatever the caller put in it, so that
        // both agree from the start.
        task.assigneeIds = keysOf(task.assignees);
        const backend::Value uid = _actingUid();
        // The record is written whole, so the user goes into the struct instead of through _stamp.
        // updatedAt stays as the caller set it.
        task.updatedBy = uid.isString() ? std::optional<QString>(QString::fromStdString(uid.asString())) : std::nullopt;
        co_await _doc(task).set(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        failWrite(*_logger, kTaskRepository, "create", "Failed to create task", failure);
}

QCoro::Task<> TaskRepository::updateTask(ProjectTask task, ProjectTask original) const
{
    std::exception_ptr failure;
    try {
        // original must be the record the edit started from. The difference to it decides what is
        // written, so a newer or older copy would add changes the user did not make.
        backend::FieldUpdates updates = taskFieldChanges(original, task);
        // assigneeIds follows assignees element by element, so that an assignee another
        // member added or removed meanwhile stays as they left it.
        const QStringList assigneeIds = keysOf(task.assignees);
        const QStringList originalIds = keysOf(original.assignees);
        // With assignees [a, b] before and [b, c] now, added is [c] and removed is [a].
        backend::Array added = missingFrom(assigneeIds, originalIds);
        backend::Array removed = missingFrom(originalIds, assigneeIds);
        // One field takes one change per write: with both, the removal is a write of its own.
        backend::FieldUpdates removal;
        // A removal alone joins the ordinary updates; with additions as well it goes to the
        // separate list. This reads whether added is empty, so it has to come before added is
        // moved from below.
        if (!removed.empty())
            (added.empty() ? updates : removal)
                .emplace_back("assigneeIds", backend::FieldValue::arrayRemove(std::move(removed)));
        if (!added.empty())
            updates.emplace_back("assigneeIds", backend::FieldValue::arrayUnion(std::move(added)));
        // Repairs a stored list that disagreed with the map. With assignees a and b but
        // assigneeIds [a], nothing was added or removed, so the whole list [a, b] is written.
        // Equal key lists leave added and removed empty, so this cannot meet another change of the
        // field.
        if (assigneeIds == originalIds && original.assigneeIds != originalIds)
            updates.emplace_back("assigneeIds", backend::FieldValue(textArray(assigneeIds)));
        _stamp(updates);

        const auto doc = _doc(task);
        if (removal.empty()) {
            co_await doc.update(std::move(updates));
        } else {
            // The removal goes first, in the same batch.
            backend::WriteBatch batch = _database.batch();
            batch.update(doc.reference(), std::move(removal));
            batch.update(doc.reference(), std::move(updates));
            // The batch applies both updates or neither, so no reader sees the old assignee gone
            // and the new one still missing.
            co_await batch.commit();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        failWrite(*_logger, kTaskRepository, "update", "Failed to update task", failure);
}

// Hands the failure back instead of throwing, so that each caller picks its own message and way of
// reporting: moveTask goes through failWrite, the two board methods throw writeFailure. An empty
// optional means success.
QCoro::Task<std::optional<std::exception_ptr>> TaskRepository::_update(ProjectTask task,
                                                                       backend::FieldUpdates updates) const
{
    std::optional<std::exception_ptr> failure;
    try {
        _stamp(updates);
        co_await _doc(task).update(std::move(updates));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return failure;
}

// Where a position is stored depends on the board. On the home board it is the task's own
// "columnId" and "order"; elsewhere it is the placement under that board's id. Moving a task with
// home p1 to column "done" at 3.0 on board p2 writes only placements/p2 and leaves its place on p1
// alone.
backend::FieldUpdates TaskRepository::_moveUpdates(const ProjectTask &task, const QString &columnId,
                                                   const QString &projectId, double order)
{
    backend::FieldUpdates updates;
    if (task.isHomeBoard(projectId)) {
        updates.emplace_back("columnId", backend::FieldValue(columnId.toStdString()));
        updates.emplace_back("order", backend::FieldValue(order));
    } else {
        updates.emplace_back(backend::FieldPath{"placements", projectId.toStdString()},
                             backend::FieldValue(placementData(columnId, order)));
    }
    return updates;
}

QCoro::Task<> TaskRepository::moveTask(ProjectTask task, QString columnId, QString projectId, double order) const
{
    // Built in a statement of its own, before task is moved into _update.
    backend::FieldUpdates updates = _moveUpdates(task, columnId, projectId, order);
    if (const auto failure = co_await _update(std::move(task), std::move(updates)))
        failWrite(*_logger, kTaskRepository, "move", "Failed to move task", *failure);
}

QCoro::Task<> TaskRepository::moveTasks(QString projectId, std::vector<TaskMove> moves) const
{
    constexpr std::size_t kBatchSize = 500;
    std::exception_ptr failure;
    try {
        // 1200 moves give batches of 500, 500 and 200. Each commit stands alone: if the second
        // fails, the first stays applied and the third is not tried. An empty list writes nothing.
        for (std::size_t start = 0; start < moves.size(); start += kBatchSize) {
            backend::WriteBatch batch = _database.batch();
            for (std::size_t i = start; i < std::min(moves.size(), start + kBatchSize); ++i) {
                const TaskMove &move = moves[i];
                backend::FieldUpdates updates = _moveUpdates(move.task, move.columnId, projectId, move.order);
                // Each move is an update of its own document, so each needs its own stamp.
                _stamp(updates);
                batch.update(_doc(move.task).reference(), std::move(updates));
            }
            co_await batch.commit();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        failWrite(*_logger, kTaskRepository, "move", "Failed to move task", failure);
}

QCoro::Task<> TaskRepository::addToProject(ProjectTask task, QString columnId, QString projectId, double order) const
{
    // The task already stands on its home board, and returning here keeps the home id out of
    // "sharedProjectIds".
    if (task.isHomeBoard(projectId))
        co_return;
    const std::string board = projectId.toStdString();
    backend::FieldUpdates updates;
    // Membership and position go in one update, so listenToSharedTasks never finds a task on the
    // board without its placement. Adding the same board twice does not repeat the id, but it does
    // replace the placement with the new column and order.
    updates.emplace_back("sharedProjectIds", backend::FieldValue::arrayUnion({backend::Value(board)}));
    updates.emplace_back(backend::FieldPath{"placements", board}, backend::FieldValue(placementData(columnId, order)));
    if (const auto failure = co_await _update(std::move(task), std::move(updates)))
        throw writeFailure(kTaskRepository, "Could not add the task to that board", *failure);
}

QCoro::Task<> TaskRepository::removeFromProject(ProjectTask task, QString projectId) const
{
    // The home board holds the document itself, so a task leaves it only through deleteTask.
    if (task.isHomeBoard(projectId))
        co_return;
    const std::string board = projectId.toStdString();
    backend::FieldUpdates updates;
    // Undoes both parts of addToProject in one update; leaving the placement behind would keep a
    // position for a board the task is no longer on.
    updates.emplace_back("sharedProjectIds", backend::FieldValue::arrayRemove({backend::Value(board)}));
    updates.emplace_back(backend::FieldPath{"placements", board}, backend::FieldValue::deleteField());
    if (const auto failure = co_await _update(std::move(task), std::move(updates)))
        throw writeFailure(kTaskRepository, "Could not remove the task from that board", *failure);
}

QCoro::Task<> TaskRepository::deleteTask(ProjectTask task) const
{
    std::exception_ptr failure;
    try {
        // Deletes the task document alone; its "comments" subcollection is not touched by this
        // call.
        co_await _doc(task).deleteDocument();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        failWrite(*_logger, kTaskRepository, "delete", "Failed to delete task", failure);
}

async::Stream<std::vector<TaskComment>> TaskRepository::listenToComments(QString workspaceId, QString projectId,
                                                                         QString taskId) const
{
    // Steps down from the untyped reference, because the children of a task are comments and need
    // their own converter.
    const TypedCollectionReference<TaskComment> comments(
        _database, _collection(workspaceId, projectId).reference().doc(taskId.toStdString()).collection("comments"),
        documentConverter<TaskComment>());
    return liveRecords(comments.orderBy("createdAt"), "TaskRepository.comments", _logger);
}

QCoro::Task<> TaskRepository::addComment(QString projectId, TaskComment comment) const
{
    std::exception_ptr failure;
    try {
        // The comment carries its workspace and task but no project, so the caller supplies it. It
        // must be the task's home project, not a board it is shared on, or the comment lands under
        // a path listenToComments does not read for that task.
        const TypedCollectionReference<TaskComment> comments(_database,
                                                             _collection(comment.workspaceId, projectId)
                                                                 .reference()
                                                                 .doc(comment.taskId.toStdString())
                                                                 .collection("comments"),
                                                             documentConverter<TaskComment>());
        // Written at the id the comment brings, so repeating the call with the same comment
        // replaces it and adds no second one.
        co_await comments.doc(comment.id.toStdString()).set(comment);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        failWrite(*_logger, kTaskRepository, "addComment", "Failed to add comment", failure);
}

} // namespace veltrana
