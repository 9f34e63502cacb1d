// The rules of projects, their tasks and the comments on tasks:
//   workspaces/{ws}/projects/{p}                          a project
//   workspaces/{ws}/projects/{p}/tasks/{t}                a task whose home board is p
//   workspaces/{ws}/projects/{p}/tasks/{t}/comments/{c}   a comment written on board p
// and the collection group "tasks". Members of the workspace read and write them all:
//  - a document's "id" (and a task's "projectId" and "workspaceId", a comment's "taskId"
//    and "workspaceId", a project's "workspaceId") match its path;
//  - "createdBy" is the caller when created and never changes; "updatedBy", when written,
//    is the caller;
//  - a task is created on a board that exists; each board added to "sharedProjectIds" or
//    given a placement is a project of the same workspace, and a task has a placement only
//    on the boards it is shared onto (so taking a board off its tasks finds them all);
//  - a comment is created by its author ("authorId" is the caller) on a board that exists,
//    and only its author changes or deletes it;
//  - a query of the "tasks" group filters "workspaceId" on a workspace of the caller;
//  - every field written is one the document has, of its kind and within its bounds in
//    bytes, and lists and maps in entries (text_limits.h);
//  - task files, objects under workspaces/{ws}/projects/{p}/tasks/{t}/..., are read by
//    members and stored or deleted by members while the task exists.

#include "backend/engine/rules/rule_areas.h"
#include "backend/engine/text_limits.h"

#include <algorithm>
#include <set>

namespace veltrana::backend::access_rules {

namespace {

// workspaces/{ws}/projects/{p}[/tasks/{t}[/comments/{c}]]
struct ProjectPath
{
    enum class Kind { project, task, comment } kind = Kind::project;
    std::string workspaceId;
    std::string projectId;
    std::string taskId;
    std::string commentId;
};

std::optional<ProjectPath> projectPathOf(const std::vector<std::string> &s)
{
    ProjectPath p;
    if (s.size() < 4 || s[0] != "workspaces" || s[2] != "projects")
        return std::nullopt;
    p.workspaceId = s[1];
    p.projectId = s[3];
    if (s.size() == 4)
        return p;
    if (s.size() < 6 || s[4] != "tasks")
        return std::nullopt;
    p.kind = ProjectPath::Kind::task;
    p.taskId = s[5];
    if (s.size() == 6)
        return p;
    if (s.size() != 8 || s[6] != "comments")
        return std::nullopt;
    p.kind = ProjectPath::Kind::comment;
    p.commentId = s[7];
    return p;
}

DocumentPath projectDocument(const std::string &workspaceId, const std::string &projectId)
{
    return DocumentPath::fromSegments({"workspaces", workspaceId, "projects", projectId});
}

bool isProjectWorkspaceMember(const RuleReader &reader, const std::string &workspaceId, const CallerContext &caller, bool afterBatch)
{
    return isSignedIn(caller) && workspaceAccess(reader, workspaceId, caller.uid, afterBatch).member;
}

RuleDecision refuseNonMember()
{
    return RuleDecision::refuse("Only members of the workspace reach its projects and tasks.");
}

// Whether data[key] is the text `expected`.
bool projectTextIs(const std::optional<Map> &data, std::string_view key, const std::string &expected)
{
    const std::string *text = textField(data, key);
    return text && *text == expected;
}

RuleDecision requireTexts(const std::optional<Map> &after,
                          std::initializer_list<std::pair<std::string_view, const std::string *>> expected)
{
    for (const auto &[key, value] : expected) {
        if (!projectTextIs(after, key, *value)) {
            // Appended rather than added up: GCC 12 at -O2 warns falsely about the bounds of
            // "literal" + std::string.
            std::string reason = "\"";
            reason.append(key).append("\" must match the document's path.");
            return RuleDecision::refuse(std::move(reason));
        }
    }
    return RuleDecision::allow();
}

// "createdBy" is the caller on create and unchanged afterwards; "updatedBy", when it
// changes, becomes the caller.
RuleDecision requireAuthorship(const CallerContext &caller, const std::optional<Map> &before,
                               const std::optional<Map> &after)
{
    if (!before ? !projectTextIs(after, "createdBy", caller.uid) : !sameField(before, after, "createdBy"))
        return RuleDecision::refuse("\"createdBy\" names the member who created the document and never changes.");
    const Value *updatedBy = field(after, "updatedBy");
    if (updatedBy && !updatedBy->isNull() && !sameField(before, after, "updatedBy")
        && !projectTextIs(after, "updatedBy", caller.uid))
        return RuleDecision::refuse("\"updatedBy\" can only name the caller.");
    return RuleDecision::allow();
}

// The texts of an array field; nothing when the field holds something else. An absent
// field is an empty list.
std::optional<std::set<std::string>> textSet(const std::optional<Map> &data, std::string_view key)
{
    std::set<std::string> out;
    const Value *value = field(data, key);
    if (!value || value->isNull())
        return out;
    if (!value->isArray())
        return std::nullopt;
    for (const auto &element : value->asArray()) {
        if (!element.isString())
            return std::nullopt;
        out.insert(element.asString());
    }
    return out;
}

// The boards of a task's "placements" whose placement the write sets or changes (every
// board with a placement goes into `all`); nothing when "placements" is not a map of maps.
std::optional<std::vector<std::string>> changedPlacements(const std::optional<Map> &before,
                                                          const std::optional<Map> &after, std::set<std::string> *all)
{
    std::vector<std::string> changed;
    const Value *value = field(after, "placements");
    if (!value || value->isNull())
        return changed;
    if (!value->isMap())
        return std::nullopt;
    const Value *old = field(before, "placements");
    const Map *oldMap = old && old->isMap() ? &old->asMap() : nullptr;
    for (const auto &[board, placement] : value->asMap()) {
        if (!placement.isMap())
            return std::nullopt;
        all->insert(board);
        const Value *previous = oldMap ? oldMap->find(board) : nullptr;
        if (!previous || !(*previous == placement))
            changed.push_back(board);
    }
    return changed;
}

RuleDecision checkBoards(const ProjectPath &path, const std::optional<Map> &before, const std::optional<Map> &after,
                         const RuleReader &reader)
{
    const auto shared = textSet(after, "sharedProjectIds");
    const auto sharedBefore = textSet(before, "sharedProjectIds");
    if (!shared)
        return RuleDecision::refuse("\"sharedProjectIds\" must be a list of project ids.");
    std::set<std::string> placed;
    const auto changed = changedPlacements(before, after, &placed);
    if (!changed)
        return RuleDecision::refuse("\"placements\" must map project ids to placements.");
    std::set<std::string> toCheck(changed->begin(), changed->end());
    for (const auto &board : *shared) {
        if (!sharedBefore || !sharedBefore->contains(board))
            toCheck.insert(board);
    }
    // A placement set here, or left on a board taken off here, needs the board shared.
    for (const auto &board : placed) {
        const bool setHere = std::find(changed->begin(), changed->end(), board) != changed->end();
        const bool unsharedHere = sharedBefore && sharedBefore->contains(board);
        if ((setHere || unsharedHere) && !shared->contains(board))
            return RuleDecision::refuse("A task has a placement only on a board it is shared onto.");
    }
    for (const auto &board : toCheck) {
        if (!reader.getAfter(projectDocument(path.workspaceId, board)))
            return RuleDecision::refuse("A task can only be placed on a project of its own workspace.");
    }
    return RuleDecision::allow();
}

// ---- the shapes of what members write ---------------------------------------------------

inline constexpr std::size_t kMaxBoardColumns = 100;
inline constexpr std::size_t kMaxBoardLabels = 200;
inline constexpr std::size_t kMaxCustomFields = 100;
inline constexpr std::size_t kMaxListIds = 1000; // assignees, dependencies, labels, boards of one task
inline constexpr std::size_t kMaxSubtasks = 500;
inline constexpr std::size_t kMaxTaskAttachments = 100;

constexpr FieldShape kColumnFields[]{{"id", FieldKind::text, kMaxIdBytes}, {"title", FieldKind::text, kMaxNameBytes}};
constexpr FieldShape kLabelFields[]{{"id", FieldKind::text, kMaxIdBytes},
                                    {"name", FieldKind::text, kMaxNameBytes},
                                    {"colorValue", FieldKind::color, kMaxNumberBytes}};
constexpr FieldShape kCustomFieldFields[]{
    {"id", FieldKind::text, kMaxIdBytes},
    {"name", FieldKind::text, kMaxNameBytes},
    {"type", FieldKind::text, 16},
    {"options", FieldKind::list, 64 * 1024, 200, FieldKind::text, kMaxNameBytes}};

constexpr FieldShape kProjectFields[]{
    {"id", FieldKind::text, kMaxIdBytes},
    {"workspaceId", FieldKind::text, kMaxIdBytes},
    {"name", FieldKind::text, kMaxNameBytes},
    {"description", FieldKind::text, kMaxDescriptionBytes},
    {"colorValue", FieldKind::color, kMaxNumberBytes},
    {"createdBy", FieldKind::text, kMaxIdBytes},
    {"columns", FieldKind::list, 128 * 1024, kMaxBoardColumns, FieldKind::any, 0, kColumnFields},
    {"labels", FieldKind::list, 128 * 1024, kMaxBoardLabels, FieldKind::any, 0, kLabelFields},
    {"customFields", FieldKind::list, 256 * 1024, kMaxCustomFields, FieldKind::any, 0, kCustomFieldFields},
    {"createdAt", FieldKind::timestamp, kMaxTimestampBytes},
    {"updatedAt", FieldKind::timestamp, kMaxTimestampBytes},
    {"archivedAt", FieldKind::timestamp, kMaxTimestampBytes}};

constexpr FieldShape kPlacementFields[]{{"columnId", FieldKind::text, kMaxIdBytes},
                                        {"order", FieldKind::place, kMaxNumberBytes}};
constexpr FieldShape kSubtaskFields[]{
    {"id", FieldKind::text, kMaxIdBytes}, {"title", FieldKind::text, kMaxNameBytes},
    {"isDone", FieldKind::boolean, 1}, {"order", FieldKind::place, kMaxNumberBytes}};
constexpr FieldShape kFileFields[]{
    {"url", FieldKind::text, kMaxUrlBytes},         {"name", FieldKind::text, kMaxNameBytes},
    {"contentType", FieldKind::text, 256},          {"sizeBytes", FieldKind::number, kMaxNumberBytes},
    {"isImage", FieldKind::boolean, 1},             {"width", FieldKind::number, kMaxNumberBytes},
    {"height", FieldKind::number, kMaxNumberBytes}, {"thumbnailUrl", FieldKind::text, kMaxUrlBytes},
    {"isAudio", FieldKind::boolean, 1}};
constexpr FieldShape kMentionFields[]{{"userId", FieldKind::text, kMaxIdBytes},
                                      {"displayName", FieldKind::text, kMaxNameBytes}};

constexpr FieldShape kTaskFields[]{
    {"id", FieldKind::text, kMaxIdBytes},
    {"projectId", FieldKind::text, kMaxIdBytes},
    {"workspaceId", FieldKind::text, kMaxIdBytes},
    {"title", FieldKind::text, kMaxNameBytes},
    {"description", FieldKind::text, kMaxLongTextBytes},
    {"columnId", FieldKind::text, kMaxIdBytes},
    {"order", FieldKind::place, kMaxNumberBytes},
    {"priority", FieldKind::text, 16},
    {"score", FieldKind::number, kMaxNumberBytes},
    {"assignees", FieldKind::map, 128 * 1024, kMaxListIds, FieldKind::text, kMaxNameBytes},
    {"assigneeIds", FieldKind::list, 64 * 1024, kMaxListIds, FieldKind::text, kMaxIdBytes},
    {"startDate", FieldKind::timestamp, kMaxTimestampBytes},
    {"dueDate", FieldKind::timestamp, kMaxTimestampBytes},
    {"blockedByIds", FieldKind::list, 64 * 1024, kMaxListIds, FieldKind::text, kMaxIdBytes},
    {"customFieldValues", FieldKind::map, 64 * 1024, kMaxCustomFields},
    {"completedAt", FieldKind::timestamp, kMaxTimestampBytes},
    {"subtasks", FieldKind::list, 256 * 1024, kMaxSubtasks, FieldKind::any, 0, kSubtaskFields},
    {"labelIds", FieldKind::list, 64 * 1024, kMaxListIds, FieldKind::text, kMaxIdBytes},
    {"attachments", FieldKind::list, 256 * 1024, kMaxTaskAttachments, FieldKind::any, 0, kFileFields},
    {"sharedProjectIds", FieldKind::list, 64 * 1024, kMaxListIds, FieldKind::text, kMaxIdBytes},
    {"placements", FieldKind::map, 64 * 1024, kMaxListIds, FieldKind::any, 0, kPlacementFields},
    {"sourceConversationId", FieldKind::text, kMaxIdBytes},
    {"sourceMessageId", FieldKind::text, kMaxIdBytes},
    {"createdBy", FieldKind::text, kMaxIdBytes},
    {"updatedBy", FieldKind::text, kMaxIdBytes},
    {"createdAt", FieldKind::timestamp, kMaxTimestampBytes},
    {"updatedAt", FieldKind::timestamp, kMaxTimestampBytes}};

constexpr FieldShape kCommentFields[]{
    {"id", FieldKind::text, kMaxIdBytes},
    {"taskId", FieldKind::text, kMaxIdBytes},
    {"workspaceId", FieldKind::text, kMaxIdBytes},
    {"authorId", FieldKind::text, kMaxIdBytes},
    {"authorName", FieldKind::text, kMaxNameBytes},
    {"text", FieldKind::text, kMaxLongTextBytes},
    {"mentions", FieldKind::list, 64 * 1024, kMaxListIds, FieldKind::any, 0, kMentionFields},
    {"createdAt", FieldKind::timestamp, kMaxTimestampBytes}};

RuleDecision writeProject(const CallerContext &caller, const ProjectPath &path, const std::optional<Map> &before,
                          const std::optional<Map> &after)
{
    if (!after)
        return RuleDecision::allow();
    if (auto ids = requireTexts(after, {{"id", &path.projectId}, {"workspaceId", &path.workspaceId}}); !ids.allowed)
        return ids;
    if (auto authorship = requireAuthorship(caller, before, after); !authorship.allowed)
        return authorship;
    return withinShape(RuleDecision::allow(), before, after, kProjectFields, "a project");
}

RuleDecision writeTask(const CallerContext &caller, const ProjectPath &path, const std::optional<Map> &before,
                       const std::optional<Map> &after, const RuleReader &reader)
{
    if (!after)
        return RuleDecision::allow();
    if (auto ids = requireTexts(after, {{"id", &path.taskId},
                                        {"projectId", &path.projectId},
                                        {"workspaceId", &path.workspaceId}});
        !ids.allowed)
        return ids;
    if (auto authorship = requireAuthorship(caller, before, after); !authorship.allowed)
        return authorship;
    if (!before && !reader.getAfter(projectDocument(path.workspaceId, path.projectId)))
        return RuleDecision::refuse("A task is created on a project that exists.");
    if (auto boards = checkBoards(path, before, after, reader); !boards.allowed)
        return boards;
    return withinShape(RuleDecision::allow(), before, after, kTaskFields, "a task");
}

RuleDecision writeComment(const CallerContext &caller, const ProjectPath &path, const std::optional<Map> &before,
                          const std::optional<Map> &after, const RuleReader &reader)
{
    if (before && !projectTextIs(before, "authorId", caller.uid))
        return RuleDecision::refuse("Only its author changes or deletes a comment.");
    if (!after)
        return RuleDecision::allow();
    if (auto ids = requireTexts(after, {{"id", &path.commentId},
                                        {"taskId", &path.taskId},
                                        {"workspaceId", &path.workspaceId}});
        !ids.allowed)
        return ids;
    if (!projectTextIs(after, "authorId", caller.uid))
        return RuleDecision::refuse("A comment's \"authorId\" is its author, the caller.");
    if (!before && !reader.getAfter(projectDocument(path.workspaceId, path.projectId)))
        return RuleDecision::refuse("A comment is written on a project that exists.");
    return withinShape(RuleDecision::allow(), before, after, kCommentFields, "a comment");
}

RuleDecision readProjectDocument(const CallerContext &caller, const DocumentPath &path, const RuleReader &reader)
{
    const auto parsed = projectPathOf(path.segments());
    if (!parsed)
        return refuseOutsideRules();
    return isProjectWorkspaceMember(reader, parsed->workspaceId, caller, false) ? RuleDecision::allow() : refuseNonMember();
}

RuleDecision runProjectQuery(const CallerContext &caller, const Query &query, const RuleReader &reader)
{
    if (query.isCollectionGroup()) {
        // Only queries of one workspace, named by an equality filter on "workspaceId".
        for (const auto &filter : query.filters()) {
            if (filter.op == FilterOp::Equal && filter.field == FieldPath("workspaceId") && filter.value.isString())
                return isProjectWorkspaceMember(reader, filter.value.asString(), caller, false) ? RuleDecision::allow()
                                                                                 : refuseNonMember();
        }
        return RuleDecision::refuse("A query of all tasks must filter \"workspaceId\" on one workspace.");
    }
    // The collection path with a document id appended names the same area.
    auto segments = query.collectionPath().segments();
    segments.emplace_back("-");
    const auto parsed = projectPathOf(segments);
    if (!parsed)
        return refuseOutsideRules();
    return isProjectWorkspaceMember(reader, parsed->workspaceId, caller, false) ? RuleDecision::allow() : refuseNonMember();
}

RuleDecision writeProjectDocument(const CallerContext &caller, const DocumentPath &path, const std::optional<Map> &before,
                           const std::optional<Map> &after, const RuleReader &reader)
{
    const auto parsed = projectPathOf(path.segments());
    if (!parsed)
        return refuseOutsideRules();
    if (!isProjectWorkspaceMember(reader, parsed->workspaceId, caller, true))
        return refuseNonMember();
    switch (parsed->kind) {
    case ProjectPath::Kind::project: return writeProject(caller, *parsed, before, after);
    case ProjectPath::Kind::task: return writeTask(caller, *parsed, before, after, reader);
    case ProjectPath::Kind::comment: return writeComment(caller, *parsed, before, after, reader);
    }
    return refuseOutsideRules();
}

// workspaces/{ws}/projects/{p}/tasks/{t}/<name...>
std::optional<ProjectPath> taskFolderOf(const ObjectPath &path)
{
    const auto &s = path.segments();
    if (s.size() < 7)
        return std::nullopt;
    const auto parsed = projectPathOf({s.begin(), s.begin() + 6});
    return parsed && parsed->kind == ProjectPath::Kind::task ? parsed : std::nullopt;
}

RuleDecision readProjectObject(const CallerContext &caller, const ObjectPath &path, const RuleReader &reader)
{
    const auto task = taskFolderOf(path);
    if (!task)
        return refuseOutsideRules();
    return isProjectWorkspaceMember(reader, task->workspaceId, caller, false) ? RuleDecision::allow() : refuseNonMember();
}

RuleDecision writeProjectObject(const CallerContext &caller, const ObjectPath &path, const RuleReader &reader)
{
    const auto task = taskFolderOf(path);
    if (!task)
        return refuseOutsideRules();
    if (!isProjectWorkspaceMember(reader, task->workspaceId, caller, false))
        return refuseNonMember();
    const auto taskDocument = DocumentPath::fromSegments(
        {"workspaces", task->workspaceId, "projects", task->projectId, "tasks", task->taskId});
    return reader.get(taskDocument) ? RuleDecision::allow()
                                    : RuleDecision::refuse("Files are stored only for a task that exists.");
}

} // namespace

const RuleArea &projectArea()
{
    static const RuleArea area{readProjectDocument, runProjectQuery, writeProjectDocument, writeProjectObject, readProjectObject};
    return area;
}

} // namespace veltrana::backend::access_rules
