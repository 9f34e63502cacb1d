#include "backend/engine/triggers/notification_triggers.h"

#include "backend/common/errors.h"
#include "backend/common/message_content.h"
#include "backend/engine/accounts/crypto_util.h"
#include "backend/engine/messaging_documents.h"
#include "backend/engine/path_keyed.h"
#include "backend/engine/workspace_documents.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>

namespace veltrana::backend {

namespace {

using notifications::Kind;

// Reads a document as stored (a hook: before the batch or as it leaves it; a job: now).
using DocumentReader = std::function<std::optional<Map>(const DocumentPath &)>;

const Value *fieldOf(const std::optional<Map> &data, std::string_view key)
{
    if (!data)
        return nullptr;
    const Value *value = data->find(key);
    return value && !value->isNull() ? value : nullptr;
}

std::optional<std::string> textOf(const std::optional<Map> &data, std::string_view key)
{
    const Value *value = fieldOf(data, key);
    return value && value->isString() ? std::optional<std::string>(value->asString()) : std::nullopt;
}

std::vector<std::string> textsOf(const std::optional<Map> &data, std::string_view key)
{
    std::vector<std::string> out;
    const Value *value = fieldOf(data, key);
    if (value && value->isArray())
        for (const auto &element : value->asArray())
            if (element.isString())
                out.push_back(element.asString());
    return out;
}

Value optionalTextValue(const std::optional<std::string> &text)
{
    return text ? Value(*text) : Value();
}

// The members a comment or a message content mentions ("mentions": [{"userId"}, ...]).
std::vector<std::string> mentionedIds(const std::optional<Map> &data)
{
    std::vector<std::string> out;
    if (const Value *mentions = fieldOf(data, "mentions"); mentions && mentions->isArray())
        for (const auto &mention : mentions->asArray())
            if (mention.isMap())
                if (auto uid = textOf(std::optional<Map>(mention.asMap()), "userId"))
                    out.push_back(*uid);
    return out;
}

DocumentPath settingsPath(const std::string &uid)
{
    return DocumentPath::fromSegments({"users", uid, "preferences", "notificationSettings"});
}

// Who belongs to the workspace: its "memberIds" and the keys of its "members". Read once
// for all the recipients of a draft: a channel of every member has as many recipients as
// the workspace has members.
std::unordered_set<std::string> workspaceMembersOf(const std::optional<Map> &workspace)
{
    const auto ids = textsOf(workspace, "memberIds");
    std::unordered_set<std::string> out(ids.begin(), ids.end());
    if (const Value *members = fieldOf(workspace, "members"); members && members->isMap())
        for (const auto &entry : members->asMap())
            out.insert(entry.first);
    return out;
}

// The recipients in order, each once, without the actor.
std::vector<std::string> distinctRecipients(const NotificationDraft &draft, const std::vector<std::string> &recipients)
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto &uid : recipients)
        if (!uid.empty() && uid != draft.actorId && seen.insert(uid).second)
            out.push_back(uid);
    return out;
}

Map notificationData(const NotificationDraft &draft, const std::string &id, const std::string &recipient,
                     Timestamp createdAt)
{
    return Map{{"id", Value(id)},
               {"recipientId", Value(recipient)},
               {"type", Value(std::string(notifications::kindName(draft.kind)))},
               {"title", Value(draft.title)},
               {"body", Value(draft.body)},
               {"createdAt", Value(createdAt)},
               {"readAt", Value()},
               {"workspaceId", Value(draft.workspaceId)},
               {"conversationId", optionalTextValue(draft.conversationId)},
               {"messageId", optionalTextValue(draft.messageId)},
               {"projectId", optionalTextValue(draft.projectId)},
               {"taskId", optionalTextValue(draft.taskId)},
               {"actorId", optionalTextValue(draft.actorId)},
               {"actorName", optionalTextValue(draft.actorName)}};
}

// The notifications of the draft for these recipients (already distinct, actor left out):
// members of the workspace whose rules want it.
std::vector<Write> notificationWrites(const DocumentReader &read, const Clock &clock, const NotificationDraft &draft,
                                      const std::vector<std::string> &recipients)
{
    std::vector<Write> writes;
    if (recipients.empty())
        return writes;
    const auto members = workspaceMembersOf(read(workspaceDocumentPath(draft.workspaceId)));
    const notifications::Event event{draft.kind, draft.conversationId.value_or(std::string()), draft.directMessage,
                                     draft.text};
    const Timestamp createdAt = Timestamp::fromMillis(clock.nowMillis());
    for (const auto &uid : recipients) {
        if (!members.contains(uid))
            continue;
        if (!notifications::wants(notifications::readSettings(read(settingsPath(uid))), event))
            continue;
        const std::string id = "n" + crypto::randomAlphanumeric(20);
        writes.push_back(Write::set(DocumentPath::fromSegments({"users", uid, "notifications", id}),
                                    notificationData(draft, id, uid, createdAt)));
    }
    return writes;
}

std::string notificationPayloadText(const Map &payload, std::string_view key)
{
    const Value *value = payload.find(key);
    if (!value || !value->isString())
        throw BackendError(ErrorCode::InvalidArgument, "The job has no \"" + std::string(key) + "\".");
    return value->asString();
}

std::optional<std::string> payloadOptional(const Map &payload, std::string_view key)
{
    const Value *value = payload.find(key);
    return value && value->isString() ? std::optional<std::string>(value->asString()) : std::nullopt;
}

// Each path the batch writes, once, in the order first written (writes added on the way
// included).
template <typename Visit>
void forEachWrittenPath(BatchEditor &batch, const Visit &visit)
{
    PathKeyed<bool> seen;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const DocumentPath path = batch.writes()[i].path;
        if (seen.find(path))
            continue;
        seen.add(path, true);
        visit(path);
    }
}

// ---- task events ----------------------------------------------------------------------

struct TaskPlace
{
    std::string workspaceId;
    std::string projectId;
    std::string taskId;
};

// workspaces/{ws}/projects/{p}/tasks/{t}
std::optional<TaskPlace> taskPlace(const DocumentPath &path)
{
    const auto &s = path.segments();
    if (s.size() == 6 && s[0] == "workspaces" && s[2] == "projects" && s[4] == "tasks")
        return TaskPlace{s[1], s[3], s[5]};
    return std::nullopt;
}

// workspaces/{ws}/projects/{p}/tasks/{t}/comments/{c}
std::optional<TaskPlace> commentPlace(const DocumentPath &path)
{
    const auto &s = path.segments();
    if (s.size() == 8 && s[0] == "workspaces" && s[2] == "projects" && s[4] == "tasks" && s[6] == "comments")
        return TaskPlace{s[1], s[3], s[5]};
    return std::nullopt;
}

DocumentPath taskPath(const TaskPlace &place)
{
    return DocumentPath::fromSegments({"workspaces", place.workspaceId, "projects", place.projectId, "tasks",
                                       place.taskId});
}

// The signed-in writer; for the backend's own writes, the document's own record of who.
std::optional<std::string> actorOf(const BatchEditor &batch, const std::optional<Map> &document,
                                   std::string_view field)
{
    if (!batch.caller().privileged && !batch.caller().uid.empty())
        return batch.caller().uid;
    return textOf(document, field);
}

// The assignees and the creator of a task.
std::vector<std::string> watchersOf(const std::optional<Map> &task)
{
    std::vector<std::string> out = textsOf(task, "assigneeIds");
    if (auto creator = textOf(task, "createdBy"))
        out.push_back(*creator);
    return out;
}

// A draft of this kind in the workspace by the actor (named as the workspace knows them).
NotificationDraft draftBy(Kind kind, const std::string &workspaceId, const std::optional<std::string> &actorId,
                          const std::optional<Map> &workspace)
{
    NotificationDraft draft;
    draft.kind = kind;
    draft.workspaceId = workspaceId;
    draft.actorId = actorId;
    if (actorId)
        draft.actorName = memberName(workspace, *actorId);
    return draft;
}

NotificationDraft taskDraft(Kind kind, const TaskPlace &place, const std::optional<std::string> &actorId,
                            const std::optional<Map> &workspace)
{
    NotificationDraft draft = draftBy(kind, place.workspaceId, actorId, workspace);
    draft.projectId = place.projectId;
    draft.taskId = place.taskId;
    return draft;
}

std::string columnTitle(const std::optional<Map> &project, const std::string &columnId)
{
    const Value *columns = fieldOf(project, "columns");
    if (columns && columns->isArray())
        for (const auto &column : columns->asArray())
            if (column.isMap()) {
                const std::optional<Map> entry = column.asMap();
                if (textOf(entry, "id") == columnId)
                    return textOf(entry, "title").value_or(columnId);
            }
    return columnId;
}

void scheduleDueSoon(BatchEditor &batch, const Clock &clock, const DocumentPath &path, const std::optional<Map> &before,
                     const std::optional<Map> &after)
{
    const Value *due = fieldOf(after, "dueDate");
    if (!due || !due->isTimestamp() || fieldOf(after, "completedAt"))
        return;
    const Value *earlier = fieldOf(before, "dueDate");
    if (earlier && *earlier == *due)
        return;
    const std::int64_t dueMillis = due->asTimestamp().toMillis();
    const std::int64_t now = clock.nowMillis();
    if (dueMillis <= now)
        return; // already due: nothing is coming near any more
    batch.enqueueJob(JobSpec{kTaskDueSoonJob,
                             Map{{"path", Value(path.toString())}, {"dueDate", *due}},
                             Timestamp::fromMillis(std::max(now, dueMillis - kDueSoonMillis)),
                             jobIdFor(std::string(kTaskDueSoonJob) + ":" + path.toString())});
}

void taskChanged(BatchEditor &batch, const Clock &clock, const DocumentPath &path, const TaskPlace &place)
{
    const auto before = batch.before(path);
    const auto after = batch.after(path);
    if (!after)
        return;
    const auto workspace = batch.after(workspaceDocumentPath(place.workspaceId));
    const auto actor = actorOf(batch, after, before ? "updatedBy" : "createdBy");
    const std::string title = textOf(after, "title").value_or(std::string());

    const auto earlierAssignees = textsOf(before, "assigneeIds");
    std::vector<std::string> added;
    for (const auto &uid : textsOf(after, "assigneeIds"))
        if (std::find(earlierAssignees.begin(), earlierAssignees.end(), uid) == earlierAssignees.end())
            added.push_back(uid);
    if (!added.empty()) {
        NotificationDraft draft = taskDraft(Kind::taskAssigned, place, actor, workspace);
        draft.title = actorLabel(draft.actorName) + " assigned you a task";
        draft.body = title;
        notify(batch, clock, draft, added);
    }
    if (before) {
        const auto column = textOf(after, "columnId");
        if (column && textOf(before, "columnId") != column) {
            NotificationDraft draft = taskDraft(Kind::taskMoved, place, actor, workspace);
            draft.title = actorLabel(draft.actorName) + " moved " + title;
            const auto project = batch.after(
                DocumentPath::fromSegments({"workspaces", place.workspaceId, "projects", place.projectId}));
            draft.body = "To " + columnTitle(project, *column);
            notify(batch, clock, draft, watchersOf(after));
        }
        if (!fieldOf(before, "completedAt") && fieldOf(after, "completedAt")) {
            NotificationDraft draft = taskDraft(Kind::taskCompleted, place, actor, workspace);
            draft.title = actorLabel(draft.actorName) + " completed a task";
            draft.body = title;
            notify(batch, clock, draft, watchersOf(after));
        }
    }
    scheduleDueSoon(batch, clock, path, before, after);
}

void commentAdded(BatchEditor &batch, const Clock &clock, const DocumentPath &path, const TaskPlace &place)
{
    if (batch.before(path))
        return;
    const auto comment = batch.after(path);
    if (!comment)
        return;
    const auto task = batch.after(taskPath(place));
    if (!task)
        return;
    const auto workspace = batch.after(workspaceDocumentPath(place.workspaceId));
    const auto actor = actorOf(batch, comment, "authorId");
    const std::string title = textOf(task, "title").value_or(std::string());
    const std::string text = withMentionNames(textOf(comment, "text").value_or(std::string()), workspace);

    const std::vector<std::string> mentioned = mentionedIds(comment);

    NotificationDraft base = taskDraft(Kind::taskMention, place, actor, workspace);
    if (!base.actorName)
        base.actorName = textOf(comment, "authorName");
    base.body = text;
    base.text = text;
    if (!mentioned.empty()) {
        NotificationDraft draft = base;
        draft.title = actorLabel(draft.actorName) + " mentioned you on " + title;
        notify(batch, clock, draft, mentioned);
    }
    std::vector<std::string> others;
    for (const auto &uid : watchersOf(task))
        if (std::find(mentioned.begin(), mentioned.end(), uid) == mentioned.end())
            others.push_back(uid);
    NotificationDraft draft = base;
    draft.kind = Kind::taskComment;
    draft.title = actorLabel(draft.actorName) + " commented on " + title;
    notify(batch, clock, draft, others);
}

// A due-date check when its time has come.
JobStep dueSoonStep(DocumentStore &documents, const Clock &clock, const Job &job)
{
    JobStep step;
    const DocumentPath path = DocumentPath::parse(notificationPayloadText(job.payload, "path"));
    const auto place = taskPlace(path);
    const auto stored = documents.get(CallerContext::system(), path).document;
    if (!place || !stored)
        return step;
    const std::optional<Map> task = stored->data;
    const Value *due = fieldOf(task, "dueDate");
    const Value *expected = job.payload.find("dueDate");
    if (!due || !expected || !(*due == *expected) || fieldOf(task, "completedAt"))
        return step;
    const auto read = [&documents](const DocumentPath &p) -> std::optional<Map> {
        auto document = documents.get(CallerContext::system(), p).document;
        return document ? std::optional<Map>(std::move(document->data)) : std::nullopt;
    };
    NotificationDraft draft = taskDraft(Kind::taskDueSoon, *place, std::nullopt, std::nullopt);
    draft.title = "Task due soon";
    draft.body = textOf(task, "title").value_or(std::string());
    auto recipients = distinctRecipients(draft, textsOf(task, "assigneeIds"));
    if (recipients.size() > kMaxJobStepWrites)
        recipients.resize(kMaxJobStepWrites);
    step.writes = notificationWrites(read, clock, draft, recipients);
    return step;
}

// ---- fan-out --------------------------------------------------------------------------

JobStep fanOutStep(DocumentStore &documents, const Clock &clock, const Job &job)
{
    const NotificationDraft draft = NotificationDraft::fromPayload(job.payload);
    std::vector<std::string> recipients;
    if (const Value *list = job.payload.find("recipients"); list && list->isArray())
        for (const auto &uid : list->asArray())
            if (uid.isString())
                recipients.push_back(uid.asString());
    const std::size_t start = job.cursor.isInteger() ? std::size_t(std::max<std::int64_t>(0, job.cursor.asInteger())) : 0;
    const std::size_t end = std::min(recipients.size(), start + kMaxJobStepWrites);
    const std::vector<std::string> slice(recipients.begin() + std::ptrdiff_t(std::min(start, end)),
                                        recipients.begin() + std::ptrdiff_t(end));
    const auto read = [&documents](const DocumentPath &p) -> std::optional<Map> {
        auto document = documents.get(CallerContext::system(), p).document;
        return document ? std::optional<Map>(std::move(document->data)) : std::nullopt;
    };
    JobStep step;
    step.writes = notificationWrites(read, clock, draft, slice);
    step.done = end >= recipients.size();
    if (!step.done)
        step.cursor = Value(std::int64_t(end));
    return step;
}

// ---- message events ---------------------------------------------------------------------

bool contains(const std::vector<std::string> &list, const std::string &value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Who takes part in a conversation: every workspace member in a public channel, else its
// members.
std::vector<std::string> participantsOf(const Map &conversation, const std::optional<Map> &workspace)
{
    if (!messaging::isPublicChannel(conversation))
        return textsOf(conversation, "memberIds");
    std::vector<std::string> out = textsOf(workspace, "memberIds");
    if (const Value *members = fieldOf(workspace, "members"); members && members->isMap())
        for (const auto &entry : members->asMap())
            if (!contains(out, entry.first))
                out.push_back(entry.first);
    return out;
}

struct MessageContext
{
    std::optional<Map> conversation;
    std::optional<Map> workspace;
    std::vector<std::string> participants;
    bool directMessage = false;
    std::string where; // " in #name" for a channel, empty for a direct message of two

    // Where the message was, as `recipient` knows the conversation: a direct message of more
    // than two names its other members, as the recipient's list titles it.
    std::string whereFor(const std::string &recipient) const
    {
        if (!directMessage)
            return where;
        const std::vector<std::string> members = textsOf(conversation, "memberIds");
        if (members.size() <= 2)
            return where;
        const Value *names = fieldOf(conversation, "memberNames");
        std::string others;
        for (const std::string &uid : members) {
            if (uid == recipient)
                continue;
            const Value *listed = names && names->isMap() ? names->asMap().find(uid) : nullptr;
            std::optional<std::string> name = listed && listed->isString() && !listed->asString().empty()
                                                  ? std::optional<std::string>(listed->asString())
                                                  : memberName(workspace, uid);
            if (!name)
                continue;
            others += (others.empty() ? "" : ", ") + *name;
        }
        return others.empty() ? where : " in " + others;
    }
};

// Notifies each recipient with `title` followed by where the message was as they know it.
void notifyWhere(BatchEditor &batch, const Clock &clock, NotificationDraft draft, const std::string &title,
                 const MessageContext &context, const std::vector<std::string> &recipients)
{
    std::map<std::string, std::vector<std::string>> byWhere;
    for (const std::string &uid : recipients)
        byWhere[context.whereFor(uid)].push_back(uid);
    for (const auto &[where, group] : byWhere) {
        draft.title = title + where;
        notify(batch, clock, draft, group);
    }
}

// Who takes part in the conversation; how a notification names it comes with
// describeConversation(), once there is someone to notify.
MessageContext messageContext(const BatchEditor &batch, const messaging::ConversationPlace &place)
{
    MessageContext context;
    context.conversation = batch.after(place.conversationPath());
    if (!context.conversation)
        return context;
    context.workspace = batch.after(workspaceDocumentPath(place.workspaceId));
    context.participants = participantsOf(*context.conversation, context.workspace);
    return context;
}

void describeConversation(MessageContext &context)
{
    const Value *type = fieldOf(context.conversation, "type");
    context.directMessage = type && type->isString() && type->asString() == "directMessage";
    if (!context.directMessage)
        context.where = " in #" + textOf(context.conversation, "name").value_or(std::string("channel"));
}

NotificationDraft messageDraft(Kind kind, const messaging::ConversationPlace &place, const MessageContext &context,
                               const std::optional<std::string> &actorId, const std::optional<Map> &message)
{
    NotificationDraft draft = draftBy(kind, place.workspaceId, actorId, context.workspace);
    draft.conversationId = place.conversationId;
    draft.messageId = place.id;
    if (!draft.actorName && actorId && actorId == textOf(message, "senderId"))
        draft.actorName = textOf(message, "senderName");
    draft.directMessage = context.directMessage;
    const Value *content = fieldOf(message, "content");
    if (content && content->isMap()) {
        const std::optional<Map> contentMap = content->asMap();
        draft.text = withMentionNames(
            textOf(contentMap, "text").value_or(textOf(contentMap, "caption").value_or(std::string())),
            context.workspace);
        draft.body = withMentionNames(messageContentPreview(content->asMap()).value_or(std::string()),
                                      context.workspace);
    }
    return draft;
}

// A new message: its mentioned participants hear of a mention, the author of the message
// it replies to of a reply, every other participant of a message.
void messageSent(BatchEditor &batch, const Clock &clock, const messaging::ConversationPlace &place,
                 const std::optional<Map> &message)
{
    if (fieldOf(message, "deletedAt"))
        return;
    const Value *content = fieldOf(message, "content");
    if (!content || !content->isMap())
        return;
    const std::optional<Map> contentMap = content->asMap();
    if (textOf(contentMap, "contentType") == "system")
        return; // the conversation's own lines tell nobody anything
    MessageContext context = messageContext(batch, place);
    if (!context.conversation)
        return;
    const auto actor = actorOf(batch, message, "senderId");
    // Nobody but the sender to tell (a conversation of one): nothing to draft.
    if (std::none_of(context.participants.begin(), context.participants.end(),
                     [&](const std::string &uid) { return !uid.empty() && uid != actor; }))
        return;
    describeConversation(context);
    const NotificationDraft base = messageDraft(Kind::message, place, context, actor, message);
    const std::string who = actorLabel(base.actorName);

    std::vector<std::string> mentioned;
    for (const auto &uid : mentionedIds(contentMap))
        if (contains(context.participants, uid))
            mentioned.push_back(uid); // anyone else cannot read the conversation
    std::vector<std::string> repliedTo;
    if (const Value *replied = fieldOf(message, "repliedMessage"); replied && replied->isMap())
        if (auto author = textOf(std::optional<Map>(replied->asMap()), "senderId"))
            if (contains(context.participants, *author) && !contains(mentioned, *author))
                repliedTo.push_back(*author);
    std::vector<std::string> others;
    for (const auto &uid : context.participants)
        if (!contains(mentioned, uid) && !contains(repliedTo, uid))
            others.push_back(uid);

    NotificationDraft draft = base;
    draft.kind = Kind::mention;
    notifyWhere(batch, clock, draft, who + " mentioned you", context, mentioned);
    draft.kind = Kind::reply;
    notifyWhere(batch, clock, draft, who + " replied to your message", context, repliedTo);
    draft.kind = Kind::message;
    notifyWhere(batch, clock, draft, who, context, others);
}

// Reactions added (or changed) to a message: its author hears of each.
void reactionsAdded(BatchEditor &batch, const Clock &clock, const messaging::ConversationPlace &place,
                    const std::optional<Map> &before, const std::optional<Map> &after)
{
    if (fieldOf(after, "deletedAt"))
        return;
    const Value *now = fieldOf(after, "reactions");
    if (!now || !now->isMap())
        return;
    const Value *earlier = fieldOf(before, "reactions");
    const auto author = textOf(after, "senderId");
    std::optional<MessageContext> context;
    for (const auto &[reactor, emoji] : now->asMap()) {
        if (!emoji.isString())
            continue;
        const Value *was = earlier && earlier->isMap() ? earlier->asMap().find(reactor) : nullptr;
        if (was && *was == emoji)
            continue;
        // A member reacts for themselves only; the backend's own writes name the reactor.
        if (!batch.caller().privileged && !batch.caller().uid.empty() && batch.caller().uid != reactor)
            continue;
        if (!context) {
            context = messageContext(batch, place);
            if (!context->conversation || !author || !contains(context->participants, *author))
                return;
            describeConversation(*context);
        }
        NotificationDraft draft = messageDraft(Kind::reaction, place, *context, reactor, after);
        notifyWhere(batch, clock, draft, actorLabel(draft.actorName) + " reacted " + emoji.asString() + " to your message",
                    *context, {*author});
    }
}

void messageWritten(BatchEditor &batch, const Clock &clock, const DocumentPath &path,
                    const messaging::ConversationPlace &place)
{
    const auto after = batch.after(path);
    if (!after)
        return;
    const auto before = batch.before(path);
    if (!before)
        messageSent(batch, clock, place, after);
    else
        reactionsAdded(batch, clock, place, before, after);
}

// ---- push -----------------------------------------------------------------------------

// users/{uid}/notifications/{id}
bool isNotificationPath(const DocumentPath &path)
{
    const auto &s = path.segments();
    return s.size() == 4 && s[0] == "users" && s[2] == "notifications";
}

// users/{uid}/messagingTokens/{token}
bool isRegistrationPath(const DocumentPath &path)
{
    const auto &s = path.segments();
    return s.size() == 4 && s[0] == "users" && s[2] == "messagingTokens";
}

Value pushMessage(const Map &notification)
{
    const std::optional<Map> n = notification;
    const std::string title = textOf(n, "title").value_or(std::string());
    const std::string body = textOf(n, "body").value_or(std::string());
    const auto kind = notifications::kindFromName(textOf(n, "type").value_or(std::string()));
    Map data;
    if (auto workspace = textOf(n, "workspaceId"))
        data.set("workspaceId", Value(*workspace));
    if (kind && notifications::isMessageKind(*kind)) {
        data.set("type", Value("message"));
        if (auto conversation = textOf(n, "conversationId"))
            data.set("conversationId", Value(*conversation));
    } else {
        data.set("type", Value("project"));
        if (auto project = textOf(n, "projectId"))
            data.set("projectId", Value(*project));
        if (auto task = textOf(n, "taskId"))
            data.set("taskId", Value(*task));
    }
    data.set("title", Value(title));
    data.set("body", Value(body));
    return Value(Map{{"notification", Value(Map{{"title", Value(title)}, {"body", Value(body)}})},
                     {"data", Value(std::move(data))}});
}

JobStep pushStep(DocumentStore &documents, const Clock &clock, PushDelivery *push, const Job &job)
{
    std::vector<std::string> paths;
    if (const Value *list = job.payload.find("paths"); list && list->isArray())
        for (const auto &path : list->asArray())
            if (path.isString())
                paths.push_back(path.asString());
    std::size_t index = job.cursor.isInteger() ? std::size_t(std::max<std::int64_t>(0, job.cursor.asInteger())) : 0;
    const std::int64_t now = clock.nowMillis();
    JobStep step;
    std::set<DocumentPath> pruned;
    for (; index < paths.size() && step.writes.size() < kMaxJobStepWrites / 2; ++index) {
        const DocumentPath path = DocumentPath::parse(paths[index]);
        const auto stored = documents.get(CallerContext::system(), path).document;
        if (!stored)
            continue;
        const std::string &uid = path.segments()[1];
        const auto settingsDocument = documents.get(CallerContext::system(), settingsPath(uid)).document;
        const auto settings = notifications::readSettings(
            settingsDocument ? std::optional<Map>(settingsDocument->data) : std::nullopt);
        if (!settings.allowNotifications || settings.isQuietAt(now))
            continue;
        const Value message = pushMessage(stored->data);
        const auto registrations =
            documents.run(CallerContext::system(),
                          Query::collection(CollectionPath::fromSegments({"users", uid, "messagingTokens"})))
                .documents;
        for (const auto &registration : registrations) {
            const std::optional<Map> data = registration.data;
            const Value *updatedAt = fieldOf(data, "updatedAt");
            const bool stale = !updatedAt || !updatedAt->isTimestamp()
                               || updatedAt->asTimestamp().toMillis() < now - kStaleDeviceTokenMillis;
            if (stale) {
                if (pruned.insert(registration.path).second)
                    step.writes.push_back(Write::remove(registration.path));
                continue;
            }
            if (push)
                push->deliver(uid, registration.path.segments().back(), message);
        }
    }
    step.done = index >= paths.size();
    if (!step.done)
        step.cursor = Value(std::int64_t(index));
    return step;
}

} // namespace

Map NotificationDraft::toPayload() const
{
    return Map{{"kind", Value(std::string(notifications::kindName(kind)))},
               {"title", Value(title)},
               {"body", Value(body)},
               {"workspaceId", Value(workspaceId)},
               {"conversationId", optionalTextValue(conversationId)},
               {"messageId", optionalTextValue(messageId)},
               {"projectId", optionalTextValue(projectId)},
               {"taskId", optionalTextValue(taskId)},
               {"actorId", optionalTextValue(actorId)},
               {"actorName", optionalTextValue(actorName)},
               {"directMessage", Value(directMessage)},
               {"text", Value(text)}};
}

NotificationDraft NotificationDraft::fromPayload(const Map &payload)
{
    NotificationDraft draft;
    const auto kind = notifications::kindFromName(notificationPayloadText(payload, "kind"));
    if (!kind)
        throw BackendError(ErrorCode::InvalidArgument, "The job names no notification kind.");
    draft.kind = *kind;
    draft.title = notificationPayloadText(payload, "title");
    draft.body = notificationPayloadText(payload, "body");
    draft.workspaceId = notificationPayloadText(payload, "workspaceId");
    draft.conversationId = payloadOptional(payload, "conversationId");
    draft.messageId = payloadOptional(payload, "messageId");
    draft.projectId = payloadOptional(payload, "projectId");
    draft.taskId = payloadOptional(payload, "taskId");
    draft.actorId = payloadOptional(payload, "actorId");
    draft.actorName = payloadOptional(payload, "actorName");
    const Value *direct = payload.find("directMessage");
    draft.directMessage = direct && direct->isBool() && direct->asBool();
    draft.text = payloadOptional(payload, "text").value_or(std::string());
    return draft;
}

void notify(BatchEditor &batch, const Clock &clock, const NotificationDraft &draft,
            const std::vector<std::string> &recipients)
{
    const std::vector<std::string> distinct = distinctRecipients(draft, recipients);
    if (distinct.empty())
        return;
    // Many recipients, or a batch without room for them: a job writes them.
    if (distinct.size() > kInlineNotificationRecipients
        || batch.size() + distinct.size() + 2 > kMaxServerBatchWrites) {
        Array list;
        list.reserve(distinct.size());
        for (const auto &uid : distinct)
            list.emplace_back(uid);
        Map payload = draft.toPayload();
        payload.set("recipients", Value(std::move(list)));
        batch.enqueueJob(JobSpec{kNotificationFanOutJob, std::move(payload), std::nullopt, std::nullopt});
        return;
    }
    const auto read = [&batch](const DocumentPath &path) { return batch.after(path); };
    for (auto &write : notificationWrites(read, clock, draft, distinct))
        batch.add(std::move(write));
}

std::string actorLabel(const std::optional<std::string> &actorName)
{
    return actorName && !actorName->empty() ? *actorName : std::string("Someone");
}

std::optional<std::string> memberName(const std::optional<Map> &workspace, const std::string &uid)
{
    const Value *members = fieldOf(workspace, "members");
    if (!members || !members->isMap())
        return std::nullopt;
    const Value *entry = members->asMap().find(uid);
    if (!entry || !entry->isMap())
        return std::nullopt;
    auto name = textOf(std::optional<Map>(entry->asMap()), "displayName");
    return name && !name->empty() ? name : std::nullopt;
}

std::string withMentionNames(const std::string &text, const std::optional<Map> &workspace)
{
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t open = text.find("@[", at);
        const std::size_t close = open == std::string::npos ? open : text.find(']', open + 2);
        if (close == std::string::npos) {
            out.append(text, at, std::string::npos);
            return out;
        }
        const std::string uid = text.substr(open + 2, close - open - 2);
        out.append(text, at, open - at);
        out += "@" + memberName(workspace, uid).value_or(uid);
        at = close + 1;
    }
}

void installNotificationTriggers(const TriggerServices &services)
{
    const Clock &clock = services.clock;
    services.documents.addHook("notifications.tasks", [&clock](BatchEditor &batch) {
        forEachWrittenPath(batch, [&](const DocumentPath &path) {
            if (auto place = taskPlace(path))
                taskChanged(batch, clock, path, *place);
            else if (auto comment = commentPlace(path))
                commentAdded(batch, clock, path, *comment);
        });
    });

    services.documents.addHook("notifications.messages", [&clock](BatchEditor &batch) {
        forEachWrittenPath(batch, [&](const DocumentPath &path) {
            // Only a message's path is six segments long with "messages" fifth.
            if (path.segments().size() != 6 || path.segments()[4] != "messages")
                return;
            auto place = messaging::placeOf(path);
            if (place && place->collection == "messages")
                messageWritten(batch, clock, path, *place);
        });
    });

    // One device, one owner: registering a token takes it off whoever had it before.
    DocumentStore &documents = services.documents;
    services.documents.addHook("notifications.registrations", [&documents](BatchEditor &batch) {
        std::set<DocumentPath> seen;
        for (std::size_t i = 0; i < batch.writerCount(); ++i) {
            const DocumentPath path = batch.writes()[i].path;
            if (!isRegistrationPath(path) || !seen.insert(path).second || !batch.after(path))
                continue;
            const auto earlier = documents.run(CallerContext::system(),
                                               Query::collectionGroup("messagingTokens")
                                                   .whereEqualTo(FieldPath("token"), Value(path.segments().back())))
                                     .documents;
            for (const auto &registration : earlier)
                if (!(registration.path == path) && registration.path.segments().back() == path.segments().back())
                    batch.add(Write::remove(registration.path));
        }
    });

    // Runs last: sees the notifications every hook before it added.
    services.documents.addHook("notifications.push", [](BatchEditor &batch) {
        Array paths;
        std::set<DocumentPath> seen;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const Write &write = batch.writes()[i];
            // Only the backend sets a notification, and only when it creates one.
            if (write.kind == Write::Kind::Set && isNotificationPath(write.path) && seen.insert(write.path).second)
                paths.emplace_back(write.path.toString());
        }
        if (!paths.empty())
            batch.enqueueJob(JobSpec{kNotificationPushJob, Map{{"paths", Value(std::move(paths))}}, std::nullopt,
                                     std::nullopt});
    });

    services.jobs.handle(kNotificationFanOutJob,
                         [&documents, &clock](const Job &job) { return fanOutStep(documents, clock, job); });
    services.jobs.handle(kTaskDueSoonJob,
                         [&documents, &clock](const Job &job) { return dueSoonStep(documents, clock, job); });
    PushDelivery *push = services.push;
    services.jobs.handle(kNotificationPushJob,
                         [&documents, &clock, push](const Job &job) { return pushStep(documents, clock, push, job); });
}

} // namespace veltrana::backend
