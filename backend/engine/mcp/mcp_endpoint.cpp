/*
 * Answers the JSON-RPC messages an assistant tool sends, on behalf of the user and workspaces
 * named by an McpAccess. handle() checks the envelope and serves the handshake and the tool list
 * itself; a tool call goes on to _callTool(), which finds the tool in a static table, checks its
 * scope and runs it with a ToolContext built for that one call. The tools check their own
 * arguments, test the workspace against the grant and reach the store as the granting user. Short
 * results come back as one finished reply, while tasks and comments leave as a ListedContent that
 * is read and encoded page by page after the call has returned. A tool fails by throwing, and
 * _callTool() turns that into a result marked isError.
 */
#include "backend/engine/mcp/mcp_endpoint.h"

#include "backend/common/document.h"
#include "backend/common/errors.h"
#include "backend/common/json_codec.h"
#include "backend/common/query.h"
#include "backend/engine/accounts/clock.h"
#include "backend/engine/accounts/crypto_util.h"
#include "backend/engine/document_store.h"
#include "backend/engine/mcp/mcp_authorization.h"
#include "backend/engine/query_pages.h"
#include "backend/engine/text_limits.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>

namespace veltrana::backend {

namespace {

constexpr std::size_t kMaxTitleBytes = kMaxNameBytes;
constexpr std::size_t kMaxTextBytes = kMaxLongTextBytes;
// The gap between a new task's order and the highest one in its column: the first task of an empty
// column gets 1024, the next 2048.
constexpr double kOrderStep = 1024.0;
constexpr const char *kDateDescription =
    "An ISO-8601 date and time, such as 2026-05-04T17:00:00Z; one without a time zone is read as UTC.";

// A tool's own failure: reported as a tool result with "isError" (the model can read it).
struct ToolError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The id is the request's own, or null when the request had no usable one.
Value rpcError(const Value &id, int code, const std::string &message)
{
    return Value(Map{{"jsonrpc", Value("2.0")},
                     {"id", id},
                     {"error", Value(Map{{"code", Value(code)}, {"message", Value(message)}})}});
}

Value rpcResult(const Value &id, Value result)
{
    return Value(Map{{"jsonrpc", Value("2.0")}, {"id", id}, {"result", std::move(result)}});
}

// Converts to UTC and keeps the milliseconds even when they are zero, as in
// 2026-05-04T17:00:00.000Z.
std::string endpointIsoText(const Timestamp &timestamp)
{
    return QDateTime::fromMSecsSinceEpoch(timestamp.toMillis(), Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

// A document's value as plain JSON for the tool: dates as ISO-8601 text, bytes left out.
Value plain(const Value &value)
{
    if (value.isTimestamp())
        return Value(endpointIsoText(value.asTimestamp()));
    // Bytes become null rather than vanish, so an array keeps its length and a map its keys.
    if (value.isBytes())
        return Value();
    // Arrays and maps are rebuilt element by element, since a date or bytes may sit at any depth.
    if (value.isArray()) {
        Array out;
        for (const auto &element : value.asArray())
            out.push_back(plain(element));
        return Value(std::move(out));
    }
    if (value.isMap()) {
        Map out;
        for (const auto &[key, element] : value.asMap())
            out.set(key, plain(element));
        return Value(std::move(out));
    }
    return value;
}

// A missing field and a null one look the same to the tool: both come out as null.
Value fieldOr(const Map &map, std::string_view key)
{
    const Value *value = map.find(key);
    return value ? plain(*value) : Value();
}

// Works as an allow-list: a stored field reaches the tool only if its key is named here, and a
// named key is present in the result even when the document lacks it. A new document field
// therefore stays hidden until it is added to a summary's list.
Map picked(const Map &data, std::initializer_list<const char *> keys)
{
    Map out;
    for (const char *key : keys)
        out.set(key, fieldOr(data, key));
    return out;
}

// ---- arguments ----

std::string textArgument(const Map &arguments, const char *key, std::size_t maxBytes = kMaxTitleBytes)
{
    const Value *value = arguments.find(key);
    if (!value || !value->isString() || value->asString().empty())
        throw ToolError(std::string("\"") + key + "\" must be a non-empty text.");
    // The size is in bytes, so a text with characters outside ASCII reaches the limit with fewer
    // characters than maxBytes.
    if (value->asString().size() > maxBytes)
        throw ToolError(std::string("\"") + key + "\" is too long.");
    return value->asString();
}

// A present optional argument: its value; absent: nothing. Null counts as present.
const Value *optionalArgument(const Map &arguments, const char *key)
{
    // The pointer leads into the arguments map and is good only while that map lives. Because null
    // counts as present, update_task can tell "clear this field" from "leave it alone".
    return arguments.find(key);
}

// Null passes through as null, which is how a due date is cleared. "2026-05-04T17:00:00" is stored
// as 17:00 UTC, and "2026-05-04T17:00:00+02:00" as 15:00 UTC.
Value dateArgument(const Value &value, const char *key)
{
    if (value.isNull())
        return Value();
    if (value.isString()) {
        QDateTime date = QDateTime::fromString(QString::fromStdString(value.asString()), Qt::ISODateWithMs);
        // Without a zone ("Z" or an offset) the text is UTC, not the server's local time.
        if (date.isValid() && date.timeSpec() == Qt::LocalTime)
            date = QDateTime(date.date(), date.time(), Qt::UTC);
        // A text that does not parse falls through to the same error as a value of the wrong type.
        if (date.isValid())
            return Value(Timestamp::fromMillis(date.toMSecsSinceEpoch()));
    }
    throw ToolError(std::string("\"") + key + "\" must be an ISO-8601 date or null.");
}

Value priorityArgument(const Value &value)
{
    // The same four words stand in the enum that schema() publishes; change both together, or
    // clients are told of values this check refuses. Null is refused too, unlike for a due date.
    static const std::vector<std::string> priorities{"low", "medium", "high", "urgent"};
    if (!value.isString() || std::find(priorities.begin(), priorities.end(), value.asString()) == priorities.end())
        throw ToolError("\"priority\" must be one of low, medium, high, urgent.");
    return value;
}

DocumentPath pathOf(std::vector<std::string> segments)
{
    // The path type's own refusal would reach the tool as a store error; as a ToolError it reads
    // as a mistake in the arguments.
    try {
        return DocumentPath::fromSegments(std::move(segments));
    } catch (const BackendError &) {
        throw ToolError("An id in the arguments is not a valid id.");
    }
}

DocumentPath projectPath(const std::string &workspaceId, const std::string &projectId)
{
    return pathOf({"workspaces", workspaceId, "projects", projectId});
}

DocumentPath mcpTaskPath(const std::string &workspaceId, const std::string &projectId, const std::string &taskId)
{
    return pathOf({"workspaces", workspaceId, "projects", projectId, "tasks", taskId});
}

// ---- the tool table ----

struct ToolContext
{
    // The context holds references and lives on _callTool()'s stack, arguments included. Whatever
    // outlives the call, such as a ListedContent, must take copies of what it needs from here and
    // must not keep the context itself.
    DocumentStore &store;
    const Clock &clock;
    const McpAccess &access;
    CallerContext caller;
    const Map &arguments;
    std::int64_t pageBytes; // a list is read in pages of about this size

    Timestamp now() const { return Timestamp::fromMillis(clock.nowMillis()); }

    // Holds a call to the workspaces of its grant. The store is told only the user, who may belong
    // to further workspaces, so a tool that takes a workspaceId must get it through this method
    // and not straight from the arguments.
    std::string workspace() const
    {
        std::string id = textArgument(arguments, "workspaceId");
        if (!access.reaches(id))
            throw ToolError("This connection was not granted access to workspace \"" + id + "\".");
        return id;
    }
    // Gives a copy of the document's data. A missing document is a ToolError naming `what`; a
    // refusal by the store passes through as its BackendError. Several tools call this just to
    // make sure that the parent exists.
    Map read(const DocumentPath &path, const char *what) const
    {
        const auto result = store.get(caller, path);
        if (!result.document)
            throw ToolError(std::string("No such ") + what + ".");
        return result.document->data;
    }
};

// The structured content that `shape()` makes, whose last field (at every depth, down to an
// empty array) takes the documents the query reads, each as `entry` makes it: read a page at
// a time on the engine thread, turned into text beside it.
class ListedContent final : public McpContentPieces
{
public:
    // `shape` and `entry` are called later, from encode(), when the tool function has long
    // returned, so they must own whatever they use.
    ListedContent(DocumentStore &store, CallerContext caller, QueryPages pages, std::function<Value()> shape,
                  std::function<Value(const Map &)> entry)
        : _store(store)
        , _caller(std::move(caller))
        , _pages(std::move(pages))
        , _shape(std::move(shape))
        , _entry(std::move(entry))
    {
        // The first page is read with the tool's call: a refusal of the store is its result.
        _page = _pages.next(_store, _caller).documents;
    }

    // Fetches the next page and says whether there is something to encode. Each true must be
    // followed by one encode() before the next read(), because reading replaces the page held.
    // Once encode() has written the closing text, this answers false.
    bool read() override
    {
        if (_ended)
            return false;
        // The constructor has already fetched the first page, so the first call just reports it;
        // fetching here would drop that page's entries.
        if (std::exchange(_firstRead, false))
            return true;
        _page = _pages.next(_store, _caller).documents;
        return true;
    }

    // Turns the held page into the next piece of JSON text without reading the store, which is
    // what lets it run off the engine thread. The pieces joined in order form one JSON document.
    std::string encode() override
    {
        std::string out;
        if (!_started) {
            _started = true;
            // The shape is written out once with its list empty and then cut inside the brackets.
            // {"tasks":[]} has 12 characters and one closing brace, so the first 10, {"tasks":[,
            // open the output and ]} is kept as the tail. For get_task two braces close the text
            // and the tail is ]}}.
            const std::string whole = toJsonText(_shape());
            std::size_t closing = 0;
            while (closing < whole.size() && whole[whole.size() - 1 - closing] == '}')
                ++closing;
            // If anything but an empty list stood before the closing braces, the cut would fall in
            // the wrong place and give broken JSON, so such a shape is refused as a programming
            // error.
            if (whole.size() < closing + 2 || whole.compare(whole.size() - closing - 2, 2, "[]") != 0)
                throw std::logic_error("A listed content's shape must end with its empty list");
            out = whole.substr(0, whole.size() - closing - 1);
            _tail = whole.substr(whole.size() - closing - 1);
        }
        for (const auto &document : _page) {
            // The count runs on across pages, so the comma between two pages is written too: pages
            // of two and one entries give "a,b" and then ",c".
            if (_count++ > 0)
                out += ',';
            appendJson(out, _entry(document.data));
        }
        // Frees the documents as soon as they are text, so that a long list holds about one page
        // in memory.
        _page.clear();
        // Closes the list in the same piece as the last page. With no documents at all, the first
        // piece is already the whole text, {"tasks":[]}.
        if (_pages.done()) {
            out += _tail;
            _ended = true;
        }
        return out;
    }

private:
    DocumentStore &_store;
    CallerContext _caller;
    QueryPages _pages;
    std::function<Value()> _shape;
    std::function<Value(const Map &)> _entry;
    std::vector<Document> _page; // read, not yet encoded
    std::string _tail;           // what closes the list and the shape
    std::int64_t _count = 0;     // entries written
    bool _firstRead = true;      // the page the constructor read is next
    // Set once the opening text has been written and _tail filled.
    bool _started = false;
    // Set once _tail has been written; read() answers false from then on.
    bool _ended = false;
};

// What a tool answers: its structured content whole, or made a piece at a time.
struct ToolOutput
{
    // Both constructors are implicit on purpose: a tool that returns a plain Value then fits
    // Tool::run as it stands.
    ToolOutput(Value whole) : value(std::move(whole)) {}
    ToolOutput(std::shared_ptr<McpContentPieces> made) : pieces(std::move(made)) {}

    // Used when `pieces` is null; otherwise it stays empty and `pieces` carries the answer.
    Value value;
    std::shared_ptr<McpContentPieces> pieces;
};

struct Tool
{
    const char *name;
    const char *description;
    // Must not be empty: when none is granted, _callTool() reports the first as the missing one,
    // so the scope a client should ask for goes first.
    std::vector<const char *> scopes; // any one of them will do
    // Only a hint published by tools/list; what a connection may do is decided by the scopes.
    bool readOnly;
    Value inputSchema;
    // Reports failure by throwing ToolError or letting a BackendError through, both of which
    // _callTool() catches.
    std::function<ToolOutput(ToolContext &)> run;
};

// Builds the JSON Schema that tools/list shows. "date" and "priority" are shorthands of this
// function, a nullable date-time and the fixed list of priorities; any other type name is passed
// on as a JSON Schema type. The schema only informs the client: calls are not checked against it,
// so each tool must still check its arguments.
Value schema(std::initializer_list<std::pair<const char *, const char *>> properties,
             std::initializer_list<const char *> required)
{
    Map props;
    for (const auto &[name, type] : properties) {
        const std::string kind(type);
        if (kind == "date")
            props.set(name, Value(Map{{"type", Value(Array{Value("string"), Value("null")})},
                                      {"format", Value("date-time")},
                                      {"description", Value(kDateDescription)}}));
        else if (kind == "priority")
            props.set(name, Value(Map{{"type", Value("string")},
                                      {"enum", Value(Array{Value("low"), Value("medium"), Value("high"),
                                                           Value("urgent")})}}));
        else
            props.set(name, Value(Map{{"type", Value(kind)}}));
    }
    Array names;
    for (const char *name : required)
        names.emplace_back(name);
    return Value(Map{{"type", Value("object")}, {"properties", Value(std::move(props))}, {"required", Value(std::move(names))}});
}

// Starts from the grant's workspaces, not the user's, so a workspace the user belongs to but did
// not grant is not listed. One that is refused or gone is skipped, and the others are still
// answered.
Value listWorkspaces(ToolContext &context)
{
    Array workspaces;
    for (const auto &id : context.access.workspaceIds) {
        DocumentResult result;
        try {
            result = context.store.get(context.caller, pathOf({"workspaces", id}));
        } catch (const BackendError &) {
            continue; // no longer a member
        }
        if (!result.document)
            continue;
        // The count is 0 when memberIds is missing or not a list.
        const Value *members = result.document->data.find("memberIds");
        workspaces.emplace_back(Map{{"id", Value(id)},
                                    {"name", fieldOr(result.document->data, "name")},
                                    {"description", fieldOr(result.document->data, "description")},
                                    {"memberCount", Value(std::int64_t(members && members->isArray() ? members->asArray().size() : 0))}});
    }
    return Value(Map{{"workspaces", Value(std::move(workspaces))}});
}

Value projectSummary(const Map &data)
{
    Map out = picked(data, {"id", "name", "description", "columns", "labels", "createdAt", "updatedAt"});
    // The tool gets a yes or no instead of the date; a missing or null archivedAt both mean not
    // archived.
    const Value *archived = data.find("archivedAt");
    out.set("archived", Value(archived && !archived->isNull()));
    return Value(std::move(out));
}

// Reads the projects in one go, unlike the tasks, and includes archived ones, which the tool can
// tell by their "archived" field.
Value listProjects(ToolContext &context)
{
    const std::string workspaceId = context.workspace();
    const auto result = context.store.run(
        context.caller, Query::collection(CollectionPath::fromSegments({"workspaces", workspaceId, "projects"}))
                            .orderBy("createdAt"));
    Array projects;
    for (const auto &document : result.documents)
        projects.push_back(projectSummary(document.data));
    return Value(Map{{"projects", Value(std::move(projects))}});
}

// The short form shared by list_tasks and the replies of create_task and update_task. It takes a
// stored document or the map create_task has just built, and replaces the completion date by a yes
// or no.
Value taskSummary(const Map &data)
{
    Map out = picked(data, {"id", "projectId", "title", "columnId", "order", "priority", "assigneeIds", "dueDate",
                            "labelIds"});
    const Value *completed = data.find("completedAt");
    out.set("completed", Value(completed && !completed->isNull()));
    return Value(std::move(out));
}

ToolOutput listTasks(ToolContext &context)
{
    const std::string workspaceId = context.workspace();
    const std::string projectId = textArgument(context.arguments, "projectId");
    // The result is not used: the read makes an unknown project an error where the query alone
    // could look like a project without tasks.
    context.read(projectPath(workspaceId, projectId), "project");
    // Sorted by order alone, and orders count up per column, so tasks of different columns can
    // alternate: 1024 in one, 1024 in another, 2048 in the first. The tool groups them by
    // columnId.
    QueryPages pages(
        Query::collection(CollectionPath::fromSegments({"workspaces", workspaceId, "projects", projectId, "tasks"}))
            .orderBy("order"),
        context.pageBytes);
    // The cast to the base pointer is needed: ToolOutput is built from a pointer to
    // McpContentPieces, and C++ does not chain two user-defined conversions in a return. Making
    // the content also reads its first page, still within the call's error handling.
    return std::shared_ptr<McpContentPieces>(std::make_shared<ListedContent>(
        context.store, context.caller, std::move(pages), [] { return Value(Map{{"tasks", Value(Array{})}}); },
        taskSummary));
}

Value commentSummary(const Map &data)
{
    return Value(picked(data, {"id", "authorId", "authorName", "text", "createdAt"}));
}

ToolOutput getTask(ToolContext &context)
{
    const std::string workspaceId = context.workspace();
    const std::string projectId = textArgument(context.arguments, "projectId");
    const std::string taskId = textArgument(context.arguments, "taskId");
    // Read before the comments, so that an unknown task fails here and no list is started.
    Map task = context.read(mcpTaskPath(workspaceId, projectId, taskId), "task");
    QueryPages comments(Query::collection(CollectionPath::fromSegments({"workspaces", workspaceId, "projects", projectId,
                                                                        "tasks", taskId, "comments"}))
                            .orderBy("createdAt"),
                        context.pageBytes);
    // The lambda takes the task over, because encode() calls it after this function has returned.
    auto shape = [task = std::move(task)] {
        Map out = picked(task, {"id", "projectId", "workspaceId", "title", "description", "columnId", "order",
                                "priority", "score", "assignees", "startDate", "dueDate", "blockedByIds", "completedAt",
                                "subtasks", "labelIds", "sharedProjectIds", "createdBy", "createdAt", "updatedBy",
                                "updatedAt"});
        // Must stay the last field set: ListedContent puts the comments into the empty list that
        // ends the text.
        out.set("comments", Value(Array{}));
        return Value(Map{{"task", Value(std::move(out))}});
    };
    return std::shared_ptr<McpContentPieces>(std::make_shared<ListedContent>(
        context.store, context.caller, std::move(comments), std::move(shape), commentSummary));
}

// The project's column ids, in board order.
std::vector<std::string> columnIds(const Map &project)
{
    // Entries that are no map or have no text id are skipped; a project without a column list
    // gives an empty result.
    std::vector<std::string> ids;
    if (const Value *columns = project.find("columns"); columns && columns->isArray())
        for (const auto &column : columns->asArray())
            if (column.isMap())
                if (const Value *id = column.asMap().find("id"); id && id->isString())
                    ids.push_back(id->asString());
    return ids;
}

// Takes the project's data as read in the same call, so the column is checked against the board as
// it stands. Null is refused, as a task has to be in a column.
std::string checkedColumn(const Map &project, const Value &value)
{
    const auto ids = columnIds(project);
    if (!value.isString() || std::find(ids.begin(), ids.end(), value.asString()) == ids.end())
        throw ToolError("\"columnId\" must be one of the project's columns.");
    return value.asString();
}

// Checks all arguments before it writes, so a refused call leaves nothing behind. Left out, the
// column is the board's first, the priority "medium", and the description and due date null.
Value createTask(ToolContext &context)
{
    const std::string workspaceId = context.workspace();
    const std::string projectId = textArgument(context.arguments, "projectId");
    const std::string title = textArgument(context.arguments, "title");
    const Map project = context.read(projectPath(workspaceId, projectId), "project");
    std::string columnId;
    if (const Value *column = optionalArgument(context.arguments, "columnId"))
        columnId = checkedColumn(project, *column);
    else if (const auto ids = columnIds(project); !ids.empty())
        columnId = ids.front();
    else
        throw ToolError("The project has no columns.");
    Value description;
    if (const Value *given = optionalArgument(context.arguments, "description")) {
        if (!given->isNull() && (!given->isString() || given->asString().size() > kMaxTextBytes))
            throw ToolError("\"description\" must be a text or null.");
        description = *given;
    }
    Value priority("medium");
    if (const Value *given = optionalArgument(context.arguments, "priority"))
        priority = priorityArgument(*given);
    Value dueDate;
    if (const Value *given = optionalArgument(context.arguments, "dueDate"))
        dueDate = dateArgument(*given, "dueDate");

    // At the end of its column, in the board's steps.
    const auto tasks = context.store.run(
        context.caller,
        Query::collection(CollectionPath::fromSegments({"workspaces", workspaceId, "projects", projectId, "tasks"}))
            .orderBy("order"));
    // Starting from 0 makes the first task of a column land on 1024. With orders 1024 and 2560.5
    // in the column the new task gets 3584.5; tasks of other columns do not count.
    double order = 0;
    for (const auto &document : tasks.documents) {
        const Value *column = document.data.find("columnId");
        const Value *taskOrder = document.data.find("order");
        // A stored order may be an integer or a double, so both are compared as doubles; a task
        // without a numeric order is passed over.
        if (column && column->isString() && column->asString() == columnId && taskOrder && taskOrder->isNumber())
            order = std::max(order, taskOrder->isDouble() ? taskOrder->asDouble() : double(taskOrder->asInteger()));
    }
    order += kOrderStep;

    // Made here rather than by the store, because the id goes both into the path and into the
    // document's own "id" field.
    const std::string id = crypto::randomAlphanumeric(20);
    // Writes the full set of fields, with null or empty values for those this tool cannot set, so
    // readers find the same keys in every task created here. The creator is the user who granted
    // the connection.
    const Map task{{"id", Value(id)},
                   {"projectId", Value(projectId)},
                   {"workspaceId", Value(workspaceId)},
                   {"title", Value(title)},
                   {"description", description},
                   {"columnId", Value(columnId)},
                   {"order", Value(order)},
                   {"priority", priority},
                   {"score", Value()},
                   {"assignees", Value(Map{})},
                   {"assigneeIds", Value(Array{})},
                   {"startDate", Value()},
                   {"dueDate", dueDate},
                   {"blockedByIds", Value(Array{})},
                   {"customFieldValues", Value(Map{})},
                   {"completedAt", Value()},
                   {"subtasks", Value(Array{})},
                   {"labelIds", Value(Array{})},
                   {"attachments", Value(Array{})},
                   {"sharedProjectIds", Value(Array{})},
                   {"placements", Value(Map{})},
                   {"sourceConversationId", Value()},
                   {"sourceMessageId", Value()},
                   {"createdBy", Value(context.access.uid)},
                   {"updatedBy", Value()},
                   {"createdAt", Value(context.now())},
                   {"updatedAt", Value()}};
    context.store.commit(context.caller, {Write::create(mcpTaskPath(workspaceId, projectId, id), task)});
    // Answers from the map just written, without reading it back.
    return Value(Map{{"task", taskSummary(task)}});
}

// Changes only the fields whose arguments are present and sends them in one commit, so either all
// of them are written or, when a check throws first, none.
Value updateTask(ToolContext &context)
{
    const std::string workspaceId = context.workspace();
    const std::string projectId = textArgument(context.arguments, "projectId");
    const std::string taskId = textArgument(context.arguments, "taskId");
    const DocumentPath path = mcpTaskPath(workspaceId, projectId, taskId);
    context.read(path, "task");
    std::vector<FieldChange> changes;
    // Presence is tested first because textArgument() throws for a missing key. A title that is
    // given must not be empty or null, so it cannot be cleared.
    if (optionalArgument(context.arguments, "title"))
        changes.push_back(FieldChange::set("title", Value(textArgument(context.arguments, "title"))));
    if (const Value *given = optionalArgument(context.arguments, "description")) {
        if (!given->isNull() && (!given->isString() || given->asString().size() > kMaxTextBytes))
            throw ToolError("\"description\" must be a text or null.");
        changes.push_back(FieldChange::set("description", *given));
    }
    // The project is read only when a column is given. The task's order is not changed, so in its
    // new column it sorts by the number it had before.
    if (const Value *given = optionalArgument(context.arguments, "columnId")) {
        const Map project = context.read(projectPath(workspaceId, projectId), "project");
        changes.push_back(FieldChange::set("columnId", Value(checkedColumn(project, *given))));
    }
    if (const Value *given = optionalArgument(context.arguments, "priority"))
        changes.push_back(FieldChange::set("priority", priorityArgument(*given)));
    if (const Value *given = optionalArgument(context.arguments, "dueDate"))
        changes.push_back(FieldChange::set("dueDate", dateArgument(*given, "dueDate")));
    if (const Value *given = optionalArgument(context.arguments, "completed")) {
        if (!given->isBool())
            throw ToolError("\"completed\" must be true or false.");
        // True stamps the present time, also on a task already completed, whose earlier date is
        // replaced; false sets null and reopens the task.
        changes.push_back(FieldChange::set("completedAt", given->asBool() ? Value(context.now()) : Value()));
    }
    // Has to come before updatedBy and updatedAt are added, since with those two the list would
    // not be empty and a call without changes would still write.
    if (changes.empty())
        throw ToolError("Nothing to change: give at least one of title, description, columnId, priority, dueDate, "
                        "completed.");
    changes.push_back(FieldChange::set("updatedBy", Value(context.access.uid)));
    changes.push_back(FieldChange::set("updatedAt", Value(context.now())));
    context.store.commit(context.caller, {Write::update(path, std::move(changes))});
    // Read back after the commit, because the changes alone do not hold the fields the summary
    // needs.
    return Value(Map{{"task", taskSummary(context.read(path, "task"))}});
}

Value addComment(ToolContext &context)
{
    const std::string workspaceId = context.workspace();
    const std::string projectId = textArgument(context.arguments, "projectId");
    const std::string taskId = textArgument(context.arguments, "taskId");
    const std::string text = textArgument(context.arguments, "text", kMaxTextBytes);
    // Makes sure the task exists, so that no comment is written beneath a missing one.
    context.read(mcpTaskPath(workspaceId, projectId, taskId), "task");
    // The author's name as the workspace knows it.
    Value authorName;
    // The display name is copied into the comment. If any step down to members, the user's entry
    // and displayName is missing or of the wrong type, the name stays null and the comment is
    // written all the same.
    const Map workspace = context.read(pathOf({"workspaces", workspaceId}), "workspace");
    if (const Value *members = workspace.find("members"); members && members->isMap())
        if (const Value *entry = members->asMap().find(context.access.uid); entry && entry->isMap())
            if (const Value *name = entry->asMap().find("displayName"); name && name->isString())
                authorName = *name;
    const std::string id = crypto::randomAlphanumeric(20);
    const Map comment{{"id", Value(id)},
                      {"taskId", Value(taskId)},
                      {"workspaceId", Value(workspaceId)},
                      {"authorId", Value(context.access.uid)},
                      {"authorName", authorName},
                      {"text", Value(text)},
                      {"mentions", Value(Array{})},
                      {"createdAt", Value(context.now())}};
    context.store.commit(context.caller,
                         {Write::create(pathOf({"workspaces", workspaceId, "projects", projectId, "tasks", taskId,
                                                "comments", id}),
                                        comment)});
    return Value(Map{{"comment", commentSummary(comment)}});
}

// Replaces the text and leaves the comment's other fields alone. It does not compare authors
// itself: the commit runs as the granting user, and a refusal by the store comes back as the
// tool's error.
Value updateComment(ToolContext &context)
{
    const std::string workspaceId = context.workspace();
    const std::string projectId = textArgument(context.arguments, "projectId");
    const std::string taskId = textArgument(context.arguments, "taskId");
    const std::string commentId = textArgument(context.arguments, "commentId");
    const std::string text = textArgument(context.arguments, "text", kMaxTextBytes);
    const DocumentPath path = pathOf({"workspaces", workspaceId, "projects", projectId, "tasks", taskId, "comments", commentId});
    context.read(path, "comment");
    context.store.commit(context.caller, {Write::update(path, {FieldChange::set("text", Value(text))})});
    return Value(Map{{"comment", commentSummary(context.read(path, "comment"))}});
}

// Built on first use and then constant, so references and iterators into it stay valid. tools/list
// shows the tools in this order, and _callTool() finds them by name.
const std::vector<Tool> &tools()
{
    static const std::vector<Tool> table{
        {"list_workspaces", "The workspaces this connection may reach.",
         {kMcpScopeWorkspacesRead, kMcpScopeProjectsRead}, true, schema({}, {}), listWorkspaces},
        {"list_projects", "The projects (boards) of a workspace, with their columns and labels.",
         {kMcpScopeProjectsRead}, true, schema({{"workspaceId", "string"}}, {"workspaceId"}), listProjects},
        {"list_tasks", "The tasks whose home board is the project, in board order.", {kMcpScopeProjectsRead}, true,
         schema({{"workspaceId", "string"}, {"projectId", "string"}}, {"workspaceId", "projectId"}), listTasks},
        {"get_task", "One task in full, with the comments written on its home board.", {kMcpScopeProjectsRead}, true,
         schema({{"workspaceId", "string"}, {"projectId", "string"}, {"taskId", "string"}},
                {"workspaceId", "projectId", "taskId"}),
         getTask},
        {"create_task", "Creates a task at the end of a column (the project's first when none is given). A due date "
         "without a time zone is read as UTC.",
         {kMcpScopeProjectsWrite}, false,
         schema({{"workspaceId", "string"}, {"projectId", "string"}, {"title", "string"}, {"description", "string"},
                 {"columnId", "string"}, {"priority", "priority"}, {"dueDate", "date"}},
                {"workspaceId", "projectId", "title"}),
         createTask},
        {"update_task", "Changes a task's title, description, column, priority, due date or completion. A due date "
         "without a time zone is read as UTC.",
         {kMcpScopeProjectsWrite}, false,
         schema({{"workspaceId", "string"}, {"projectId", "string"}, {"taskId", "string"}, {"title", "string"},
                 {"description", "string"}, {"columnId", "string"}, {"priority", "priority"}, {"dueDate", "date"},
                 {"completed", "boolean"}},
                {"workspaceId", "projectId", "taskId"}),
         updateTask},
        {"add_comment", "Adds a comment to a task, written by the user who granted this connection.",
         {kMcpScopeProjectsWrite}, false,
         schema({{"workspaceId", "string"}, {"projectId", "string"}, {"taskId", "string"}, {"text", "string"}},
                {"workspaceId", "projectId", "taskId", "text"}),
         addComment},
        {"update_comment", "Changes the text of a comment the granting user wrote.", {kMcpScopeProjectsWrite}, false,
         schema({{"workspaceId", "string"}, {"projectId", "string"}, {"taskId", "string"}, {"commentId", "string"},
                 {"text", "string"}},
                {"workspaceId", "projectId", "taskId", "commentId", "text"}),
         updateComment},
    };
    return table;
}

// Asked by both tools/list and _callTool(), so a tool hidden from a connection is also refused
// when called by name.
bool allowed(const Tool &tool, const McpAccess &access)
{
    return std::any_of(tool.scopes.begin(), tool.scopes.end(), [&](const char *scope) { return access.hasScope(scope); });
}

McpAnswer replied(Value reply)
{
    McpAnswer answer;
    answer.reply = std::move(reply);
    return answer;
}

// Puts the result into the form of a tool reply. A map is given twice, as JSON text and as
// structuredContent, for clients that read just one of them; a text, as errors are, goes in
// unquoted and alone: "No such task." with isError true.
Value toolResult(Value structured, bool isError)
{
    const std::string text = structured.isString() ? structured.asString() : toJsonText(structured);
    Map result{{"content", Value(Array{Value(Map{{"type", Value("text")}, {"text", Value(text)}})})}};
    if (structured.isMap())
        result.set("structuredContent", structured);
    result.set("isError", Value(isError));
    return Value(std::move(result));
}

} // namespace

// Both are kept by reference and must outlive the endpoint; the store must also outlive any
// content still being read.
McpEndpoint::McpEndpoint(DocumentStore &checkedStore, const Clock &clock)
    : _store(checkedStore)
    , _clock(clock)
{
}

const std::vector<std::string> &mcpProtocolVersions()
{
    // Newest first: initialize falls back on the front entry, so a new version goes at the
    // beginning.
    static const std::vector<std::string> versions{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
    return versions;
}

// Checks run from the outside in, so that an error can carry the request's id as soon as that is
// known to be usable. An empty answer means there is nothing to send back. No session is kept: the
// other methods do not depend on an earlier initialize.
McpAnswer McpEndpoint::handle(const McpAccess &access, const Value &message, std::int64_t pageBytes)
{
    // An array, which is how JSON-RPC sends a batch, is refused here too; there is no single id to
    // answer, so the id is null.
    if (!message.isMap())
        return replied(rpcError(Value(), -32600, "Expected one JSON-RPC request object."));
    const Map &request = message.asMap();
    const Value *version = request.find("jsonrpc");
    const Value *method = request.find("method");
    const Value *idValue = request.find("id");
    if (!method) // a response to nothing we asked; nothing to answer
        return {};
    if (!idValue) // a notification
        return {};
    const Value id = *idValue;
    // Refuses a null or fractional id. The reply has a null id, as the one given cannot be echoed.
    if (!id.isString() && !id.isInteger())
        return replied(rpcError(Value(), -32600, "\"id\" must be a text or an integer."));
    if (!version || !version->isString() || version->asString() != "2.0" || !method->isString())
        return replied(rpcError(id, -32600, "Not a JSON-RPC 2.0 request."));
    const Value *paramsValue = request.find("params");
    // Params that are not an object count as none; tools/call then fails on the missing tool name
    // with -32602.
    const Map params = paramsValue && paramsValue->isMap() ? paramsValue->asMap() : Map{};
    const std::string &name = method->asString();

    if (name == "initialize") {
        const auto &supported = mcpProtocolVersions();
        // A version it does not speak: the newest it does (the client decides whether to go on).
        std::string protocol = supported.front();
        // A listed version is echoed: a client asking for "2024-11-05" gets it, while one asking
        // for an unlisted version, or for none, gets the first in the list.
        if (const Value *asked = params.find("protocolVersion"); asked && asked->isString()
            && std::find(supported.begin(), supported.end(), asked->asString()) != supported.end())
            protocol = asked->asString();
        return replied(rpcResult(id, Value(Map{{"protocolVersion", Value(protocol)},
                                        {"capabilities", Value(Map{{"tools", Value(Map{{"listChanged", Value(false)}})}})},
                                        {"serverInfo", Value(Map{{"name", Value("veltrana")}, {"version", Value("1")}})},
                                        {"instructions", Value("Veltrana projects: boards, tasks and comments of the "
                                                               "workspaces this connection was granted.")}})));
    }
    if (name == "ping")
        return replied(rpcResult(id, Value(Map{})));
    if (name == "tools/list") {
        Array list;
        for (const auto &tool : tools()) {
            // Tools the connection has no scope for are left out, so the list differs from grant
            // to grant.
            if (!allowed(tool, access))
                continue;
            list.emplace_back(Map{{"name", Value(tool.name)},
                                  {"description", Value(tool.description)},
                                  {"inputSchema", tool.inputSchema},
                                  {"annotations", Value(Map{{"readOnlyHint", Value(tool.readOnly)}})}});
        }
        return replied(rpcResult(id, Value(Map{{"tools", Value(std::move(list))}})));
    }
    if (name == "tools/call") {
        try {
            McpAnswer answer = _callTool(id, access, params, pageBytes);
            // missingScope stays set beside the error, so the caller of handle() can see which
            // scope is needed without parsing the message. The code -32003 lies in the range
            // JSON-RPC leaves to servers.
            if (!answer.missingScope.empty())
                answer.reply = rpcError(id, -32003, "This connection lacks the scope " + answer.missingScope + ".");
            return answer;
        } catch (const std::invalid_argument &unknown) {
            // A missing or unknown tool name is an error of the request itself, unlike a tool's
            // own failure, which is a result with isError.
            return replied(rpcError(id, -32602, unknown.what()));
        }
    }
    return replied(rpcError(id, -32601, "Unknown method \"" + name + "\"."));
}

// Ends in one of four ways: throws std::invalid_argument for a bad tool name, sets missingScope,
// fills `reply` with a finished result, or hands over `content` to be read piece by piece.
McpAnswer McpEndpoint::_callTool(const Value &id, const McpAccess &access, const Map &params, std::int64_t pageBytes)
{
    const Value *nameValue = params.find("name");
    if (!nameValue || !nameValue->isString())
        throw std::invalid_argument("\"name\" must name a tool.");
    const auto &table = tools();
    const auto tool = std::find_if(table.begin(), table.end(),
                                   [&](const Tool &candidate) { return nameValue->asString() == candidate.name; });
    if (tool == table.end())
        throw std::invalid_argument("Unknown tool \"" + nameValue->asString() + "\".");
    McpAnswer answer;
    // Checked before the arguments are looked at, so a call without the scope learns nothing from
    // argument errors and reads nothing from the store.
    if (!allowed(*tool, access)) {
        answer.missingScope = tool->scopes.front();
        return answer;
    }
    const Value *argumentsValue = params.find("arguments");
    // Arguments that are not an object count as none, and the tool then complains of the first
    // required one. The map is a local that the context refers to, so it must live until the tool
    // has run.
    const Map arguments = argumentsValue && argumentsValue->isMap() ? argumentsValue->asMap() : Map{};
    // The tools act under the uid of the user who granted the connection, with no identity of
    // their own.
    ToolContext context{_store, _clock, access, CallerContext{access.uid, {}, false, {}, false}, arguments, pageBytes};
    // Covers the tool's run and with it a list's first page. Later pages are read after this
    // function has returned, so a refusal there does not pass through these handlers.
    try {
        ToolOutput output = tool->run(context);
        if (output.pieces) {
            // No reply is built for a list. The id goes along so that whoever sends the pieces can
            // wrap them as the answer to this request.
            answer.content = std::move(output.pieces);
            answer.id = id;
        } else {
            answer.reply = rpcResult(id, toolResult(std::move(output.value), false));
        }
    } catch (const ToolError &error) {
        // A failed tool is still an answered request: the message goes out as a result, not as a
        // JSON-RPC error.
        answer.reply = rpcResult(id, toolResult(Value(error.what()), true));
    } catch (const BackendError &error) {
        // Refusals of the access rules and of the store reach the tool as they are.
        answer.reply = rpcResult(id, toolResult(Value(std::string(error.codeName()) + ": " + error.what()), true));
    }
    return answer;
}

} // namespace veltrana::backend
