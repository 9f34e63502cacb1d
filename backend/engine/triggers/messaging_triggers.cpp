/*
 * Completes writes of conversations, messages and schedules inside the batch that makes them, and
 * leaves larger or later work to jobs. The audience revision ties the parts together: the first
 * hook raises it on the conversation, the second copies it to messages being written, and the
 * audience job brings the older messages up to it. A pending schedule leads to a job that posts
 * the message under its sender's rules and then marks the schedule. The jobs commit through the
 * same store, so the hooks see their writes too.
 */
#include "backend/engine/triggers/messaging_triggers.h"

#include "backend/common/message_content.h"
#include "backend/engine/messaging_documents.h"
#include "backend/engine/path_keyed.h"
#include "backend/engine/rules/rules_checked_store.h"

#include <algorithm>
#include <utility>

namespace veltrana::backend {

namespace {

using messaging::ConversationPlace;

// Used both when a stored message is deleted and when a message is posted with deletedAt already
// set, so the summary reads the same either way.
constexpr const char *kDeletedPreview = "This message was deleted";

// A field set to null counts as missing, so a message with deletedAt null is not a deleted one.
bool isNullOrAbsentField(const Map &data, std::string_view key)
{
    const Value *value = data.find(key);
    return !value || value->isNull();
}

// Gives null for a missing field, so comparisons between two documents treat missing and null as
// equal.
Value valueOr(const Map &data, std::string_view key)
{
    const Value *value = data.find(key);
    return value ? *value : Value();
}

// The distinct documents the batch writes (as it stands) in `collection` under a
// conversation ("" for conversations themselves), in the order first written.
std::vector<std::pair<DocumentPath, ConversationPlace>> writtenUnderConversations(const BatchEditor &batch,
                                                                                  std::string_view collection)
{
    // The result is a list of its own, because the hooks add writes to the batch while they go
    // through it.
    std::vector<std::pair<DocumentPath, ConversationPlace>> out;
    PathKeyed<bool> seen;
    for (const auto &write : batch.writes()) {
        // Where the collection is told by the path's length and fifth segment, no place is
        // made for a document of another one.
        const auto &s = write.path.segments();
        // A conversation has a path of four segments. A document in a collection below it has six,
        // the fifth being the collection's name.
        if (collection.empty() ? s.size() != 4 : s.size() != 6 || s[4] != collection)
            continue;
        if (seen.find(write.path))
            continue;
        auto place = messaging::placeOf(write.path);
        // The path's length alone can also fit documents that have nothing to do with
        // conversations; placeOf settles it.
        if (!place || place->collection != collection)
            continue;
        seen.add(write.path, true);
        out.emplace_back(write.path, std::move(*place));
    }
    return out;
}

// Makes the document leave the batch with these fields. When the batch's last write of it
// replaces its data and none of its field changes touches them, the fields go into that
// write; otherwise an update is added.
void ensureFields(BatchEditor &batch, const DocumentPath &path, Map fields)
{
    // There is nothing to complete on a document that the batch leaves removed.
    const std::optional<Map> after = batch.after(path);
    if (!after)
        return;
    bool same = true;
    for (const auto &[key, value] : fields) {
        const Value *current = after->find(key);
        same = same && current && *current == value;
    }
    // Fields that already hold these values cost no further write.
    if (same)
        return;
    // Searched from the end, because only the last write of the document decides how it leaves the
    // batch. An earlier one could be replaced by a later one.
    for (std::size_t i = batch.size(); i-- > 0;) {
        if (!(batch.writes()[i].path == path))
            continue;
        Write &write = batch.write(i);
        const bool replacesData = write.kind == Write::Kind::Set
                                  || (write.kind == Write::Kind::Merge && !write.mergeFields);
        // Only the first segment of a changed field counts, so a change of "content.text" touches
        // "content". A touched field is left to the added update, which comes after the change and
        // so has the last word.
        const bool touched = std::any_of(write.changes.begin(), write.changes.end(), [&](const FieldChange &change) {
            return fields.contains(change.field.segments().front());
        });
        if (replacesData && !touched) {
            // The data is mostly shared with what read it (the access rules, after()): one
            // copy of it, with room for the fields, instead of a copy and a growth per field.
            const Map &data = std::as_const(write.data);
            std::vector<Map::Entry> entries;
            entries.reserve(data.size() + fields.size());
            entries.assign(data.begin(), data.end());
            // The search covers only the entries that came from the data, since the keys in fields
            // are distinct among themselves. Data of six fields and two new ones gives eight
            // entries in one allocation, with no key twice, as fromUniqueEntries needs.
            for (auto &[key, value] : fields) {
                const auto held = std::find_if(entries.begin(), entries.begin() + std::ptrdiff_t(data.size()),
                                               [&](const Map::Entry &entry) { return entry.first == key; });
                if (held != entries.begin() + std::ptrdiff_t(data.size()))
                    held->second = std::move(value);
                else
                    entries.emplace_back(std::move(key), std::move(value));
            }
            write.data = Map::fromUniqueEntries(std::move(entries));
            return;
        }
        break;
    }
    std::vector<FieldChange> changes;
    for (auto &[key, value] : fields)
        changes.push_back(FieldChange::set(std::move(key), std::move(value)));
    // Reached when the last write is a partial one or changes one of these fields itself; the
    // update then follows it in the batch.
    batch.add(Write::update(path, std::move(changes)));
}

// ---- hooks ----------------------------------------------------------------------------

// A conversation's audience revision grows with every change of who may read it, and a job
// carries the change to its messages.
void trackConversationAudiences(BatchEditor &batch)
{
    for (const auto &[path, place] : writtenUnderConversations(batch, "")) {
        const std::optional<Map> after = batch.after(path);
        if (!after)
            continue;
        const std::optional<Map> before = batch.before(path);
        const bool changed = before && messaging::audienceOf(*before) != messaging::audienceOf(*after);
        // Counted from the stored document and not from what the write carries. With revision 3
        // stored, a changed audience gives 4 and any other write gives 3 again, whatever number it
        // brought. A new conversation starts at 0.
        const std::int64_t revision = before ? messaging::audienceRevisionOf(*before) + (changed ? 1 : 0) : 0;
        const Value *stored = after->find(messaging::kAudienceRevision);
        // A revision of 0 is written only to replace a value the write brought along; otherwise
        // the field stays absent.
        if (revision != 0 || stored)
            ensureFields(batch, path, Map{{std::string(messaging::kAudienceRevision), Value(revision)}});
        if (changed) {
            // The id comes from the conversation's path, so repeated changes of one conversation
            // share one job. The payload needs no audience, because the job reads the current one
            // at each step.
            batch.enqueueJob(JobSpec{kMessageAudienceJob,
                                     Map{{"workspaceId", Value(place.workspaceId)},
                                         {"conversationId", Value(place.conversationId)}},
                                     std::nullopt, jobIdFor("messaging-audience:" + path.toString())});
        }
    }
}

void watchMessages(DocumentStore &store, BatchEditor &batch)
{
    for (const auto &[path, place] : writtenUnderConversations(batch, "messages")) {
        const std::optional<Map> after = batch.after(path);
        if (!after)
            continue;
        // Empty for a message that is new. The deletion part below is then skipped even if
        // deletedAt is set, and the audience is filled in whatever the write carried.
        const std::optional<Map> before = batch.before(path);
        const DocumentPath conversationPath = place.conversationPath();

        // Deleted now: the content goes, and the files and links it shared; the summary, when
        // it shows this message, says so.
        if (before && isNullOrAbsentField(*before, "deletedAt") && !isNullOrAbsentField(*after, "deletedAt")) {
            const auto assets = store.run(CallerContext::system(),
                                          Query::collection(conversationPath.collection("assets"))
                                              .whereEqualTo("messageId", Value(place.id)));
            for (const auto &asset : assets.documents) {
                // The query reads the store, so it can still return an asset that this batch
                // removes already; such an asset gets no second removal.
                if (batch.after(asset.path))
                    batch.add(Write::remove(asset.path));
            }
            // The content is replaced by an empty text of the same shape, so readers of a deleted
            // message still find the fields they expect.
            ensureFields(batch, path,
                         Map{{"content", Value(Map{{"contentType", Value("text")},
                                                   {"text", Value("")},
                                                   {"mentions", Value(Array{})},
                                                   {"taskMentions", Value(Array{})}})}});
            const std::optional<Map> conversation = batch.after(conversationPath);
            // The summary holds no message id, so the message is recognised by its time and
            // sender. This works because messageSendWrites puts the same time into createdAt and
            // lastMessageAt.
            if (conversation && valueOr(*conversation, "lastMessageAt") == valueOr(*after, "createdAt")
                && valueOr(*conversation, "lastMessageSenderId") == valueOr(*after, "senderId"))
                ensureFields(batch, conversationPath, Map{{"lastMessagePreview", Value(kDeletedPreview)}});
        }

        // New, written whole again, or its audience touched: the backend's audience.
        const bool audienceTouched = !before || valueOr(*before, "audienceIds") != valueOr(*after, "audienceIds")
                                     || valueOr(*before, messaging::kAudienceRevision)
                                            != valueOr(*after, messaging::kAudienceRevision);
        // An ordinary edit leaves both audience fields as they were and ends here, without looking
        // up the conversation.
        if (!audienceTouched)
            continue;
        // Read through the batch, so a conversation changed in the same batch counts with its new
        // audience and the revision the first hook gave it.
        const std::optional<Map> conversation = batch.after(conversationPath);
        Map audience;
        audience.reserve(2);
        // Whatever audience the writer sent is replaced by the conversation's. Without a
        // conversation the audience is empty and the revision 0.
        audience.appendUnique("audienceIds", Value(conversation ? messaging::audienceOf(*conversation) : Array{}));
        audience.appendUnique(std::string(messaging::kAudienceRevision),
                              Value(conversation ? messaging::audienceRevisionOf(*conversation) : std::int64_t(0)));
        ensureFields(batch, path, std::move(audience));
    }
}

// The id follows from the schedule's path alone, so a moved schedule leads to the same job
// document and a removed one can name its job without a search.
std::string scheduledJobId(const DocumentPath &path)
{
    return jobIdFor("messaging-scheduled:" + path.toString());
}

void scheduleSends(BatchEditor &batch, const Clock &clock)
{
    for (const auto &[path, place] : writtenUnderConversations(batch, "scheduledMessages")) {
        const std::optional<Map> after = batch.after(path);
        if (!after) {
            // The job goes in the batch that removes the schedule, so a cancelled message leaves
            // no job behind.
            batch.add(Write::remove(DocumentPath::fromSegments({kJobsCollection, scheduledJobId(path)})));
            continue;
        }
        const Value *status = after->find("status");
        // A missing or null status counts as pending. The marks "sent" and "failed" that
        // sendScheduled writes pass through this hook too, and without this check they would
        // enqueue the send again.
        if (status && !status->isNull() && !(status->isString() && status->asString() == "pending"))
            continue;
        const Value *at = after->find("scheduledAt");
        // A schedule without a usable time is due at once.
        const Timestamp runAt = at && at->isTimestamp() ? at->asTimestamp() : Timestamp::fromMillis(clock.nowMillis());
        batch.enqueueJob(JobSpec{kScheduledSendJob, Map{{"path", Value(path.toString())}}, runAt, scheduledJobId(path)});
    }
}

// ---- jobs -----------------------------------------------------------------------------

JobStep recomputeAudiences(DocumentStore &store, const Job &job)
{
    const Value *workspaceId = job.payload.find("workspaceId");
    const Value *conversationId = job.payload.find("conversationId");
    // The throw makes the queue count a failed attempt, so a job with a broken payload ends up
    // kept as failed instead of vanishing.
    if (!workspaceId || !workspaceId->isString() || !conversationId || !conversationId->isString())
        throw BackendError(ErrorCode::InvalidArgument, "An audience job names its conversation");
    const DocumentPath conversationPath = messaging::conversationPath(workspaceId->asString(), conversationId->asString());
    const auto conversation = store.get(CallerContext::system(), conversationPath).document;
    // The conversation is gone. A default JobStep is done and has no writes, so the queue just
    // removes the job.
    if (!conversation)
        return JobStep{};
    // Read again at each step, so an audience that changes between two steps is taken up by the
    // next one.
    const std::int64_t revision = messaging::audienceRevisionOf(conversation->data);
    const Array audience = messaging::audienceOf(conversation->data);
    // Messages behind the conversation's revision come first.
    const auto stale = store.run(CallerContext::system(),
                                 Query::collection(conversationPath.collection("messages"))
                                     .orderBy(FieldPath(std::string(messaging::kAudienceRevision)))
                                     .limit(std::int64_t(kMaxJobStepWrites)));
    JobStep step;
    for (const auto &message : stale.documents) {
        // The messages come in ascending order of revision, so the first one that is up to date
        // ends the work. A newer revision than the one read above is not overwritten either.
        if (messaging::audienceRevisionOf(message.data) >= revision)
            break;
        step.writes.push_back(Write::update(message.path, {FieldChange::set("audienceIds", Value(audience)),
                                                           FieldChange::set(std::string(messaging::kAudienceRevision),
                                                                            Value(revision))}));
    }
    // No cursor is needed, since updated messages move behind the stale ones. With 1200 stale
    // messages the steps write 499, 499 and 202, and a fourth finds none and ends the job.
    step.done = step.writes.empty();
    return step;
}

// Changes only the given fields, so the schedule keeps its message, its sender and its time.
Write markScheduled(const DocumentPath &path, const Map &fields)
{
    std::vector<FieldChange> changes;
    for (const auto &[key, value] : fields)
        changes.push_back(FieldChange::set(key, value));
    return Write::update(path, std::move(changes));
}

JobStep sendScheduled(DocumentStore &store, const Clock &clock, const Job &job)
{
    const Value *pathText = job.payload.find("path");
    if (!pathText || !pathText->isString())
        throw BackendError(ErrorCode::InvalidArgument, "A scheduled send names its schedule");
    const DocumentPath path = DocumentPath::parse(pathText->asString());
    const auto place = messaging::placeOf(path);
    const auto scheduled = store.get(CallerContext::system(), path).document;
    if (!place || !scheduled)
        return JobStep{}; // cancelled
    const Map &data = scheduled->data;
    // The schedule was settled already, so the job ends without posting anything.
    if (const Value *status = data.find("status");
        status && !status->isNull() && !(status->isString() && status->asString() == "pending"))
        return JobStep{};
    const Timestamp now = Timestamp::fromMillis(clock.nowMillis());
    // The schedule's own time decides, not the job's: if it lies ahead, the step writes nothing
    // and the job comes back at that time.
    if (const Value *at = data.find("scheduledAt"); at && at->isTimestamp() && at->asTimestamp() > now)
        return JobStep{{}, false, Value(), at->asTimestamp()}; // moved later

    JobStep step;
    const auto fail = [&](const std::string &error) {
        // The step stays done, so the queue commits this mark together with the job's removal and
        // the send is not tried again. The sender finds the reason in the error field.
        step.writes.push_back(markScheduled(path, Map{{"status", Value("failed")}, {"error", Value(error)}}));
        return step;
    };
    const Value *message = data.find("message");
    const Value *sender = data.find("senderId");
    if (!message || !message->isMap() || !sender || !sender->isString())
        return fail("The scheduled message carries no message to send.");
    // The message takes the id of its schedule. A repeated run therefore looks for the same
    // document and can tell that the message was posted.
    const std::string &messageId = place->id;
    const DocumentPath messagePath = place->conversationPath().collection("messages").document(messageId);
    // The message and the mark are two commits. If the process stops between them, a message
    // posted at 09:00 is found here on the next run and the schedule is marked as sent at 09:00,
    // without a second message.
    if (const auto existing = store.get(CallerContext::system(), messagePath).document) {
        // Sent before a stop that came before the schedule was marked.
        if (valueOr(existing->data, "senderId") != *sender)
            return fail("A message with this id exists already.");
        step.writes.push_back(markScheduled(path, Map{{"status", Value("sent")},
                                                      {"sentAt", valueOr(existing->data, "createdAt")},
                                                      {"sentMessageId", Value(messageId)}}));
        return step;
    }
    try {
        // Posted as its sender would post it: the sender's access rules apply.
        RulesCheckedDocumentStore asSender(store);
        // The checked store passes the writes on to the store with the hooks, so watchMessages
        // fills in the message's audience in this commit.
        asSender.commit(CallerContext{sender->asString(), {}, false},
                        messageSendWrites(*place, messageId, message->asMap(), now));
    } catch (const BackendError &error) {
        // These codes are refusals that a repeat would most likely meet again, so the schedule
        // fails with their text. Anything else reaches the queue, which tries again with growing
        // delays.
        switch (error.code()) {
        case ErrorCode::PermissionDenied:
        case ErrorCode::InvalidArgument:
        case ErrorCode::NotFound:
        case ErrorCode::AlreadyExists:
        case ErrorCode::FailedPrecondition:
            return fail(error.what());
        default:
            throw; // the storage failed: tried again later
        }
    }
    // Returned to the queue and not committed here, so the mark and the job's removal go into one
    // batch.
    step.writes.push_back(markScheduled(
        path, Map{{"status", Value("sent")}, {"sentAt", Value(now)}, {"sentMessageId", Value(messageId)}}));
    return step;
}

} // namespace

std::vector<Write> messageSendWrites(const ConversationPlace &place, const std::string &messageId, Map message, Timestamp now)
{
    // The id and the time given here replace any that the message carries, so a scheduled message
    // is dated when it is sent and not when it was written.
    message.set("id", Value(messageId));
    message.set("createdAt", Value(now));
    const DocumentPath conversationPath = place.conversationPath();
    const DocumentPath messagePath = conversationPath.collection("messages").document(messageId);
    // Stays empty when the message is not deleted and has no content map; the summary's preview is
    // then set to null.
    std::optional<std::string> preview;
    if (!isNullOrAbsentField(message, "deletedAt"))
        preview = kDeletedPreview;
    else if (const Value *content = message.find("content"); content && content->isMap())
        preview = messageContentPreview(content->asMap());
    std::vector<Write> writes;
    // The summary takes the same time as the message's createdAt. watchMessages relies on this
    // when it checks whether a deleted message is the one shown.
    writes.push_back(Write::update(conversationPath,
                                   {FieldChange::set("lastMessagePreview", preview ? Value(*preview) : Value()),
                                    FieldChange::set("lastMessageSenderName", valueOr(message, "senderName")),
                                    FieldChange::set("lastMessageSenderId", valueOr(message, "senderId")),
                                    FieldChange::set("lastMessageAt", Value(now)),
                                    FieldChange::set("updatedAt", Value(now))}));
    // The assets are drawn from the message, so this has to come before the message is moved into
    // its own write below.
    for (auto &[id, asset] : messageAssets(message))
        writes.push_back(Write::set(conversationPath.collection("assets").document(id), std::move(asset)));
    // Put first in the batch although built last: the summary and the assets had to read the
    // message before it was moved.
    writes.insert(writes.begin(), Write::create(messagePath, std::move(message)));
    return writes;
}

void installMessagingTriggers(const TriggerServices &services)
{
    // The lambdas below capture the clock and the store themselves, not the services struct, so
    // only those objects have to live on after this call.
    const Clock &clock = services.clock;
    DocumentStore &store = services.documents;
    // Comes before the message hook, which copies the conversation's revision. In the other order,
    // a batch that changes both would give its messages the old number.
    services.documents.addHook("messaging.conversationAudience", trackConversationAudiences);
    services.documents.addHook("messaging.messages", [&store](BatchEditor &batch) { watchMessages(store, batch); });
    services.documents.addHook("messaging.scheduledMessages", [&clock](BatchEditor &batch) { scheduleSends(batch, clock); });
    services.jobs.handle(kMessageAudienceJob, [&store](const Job &job) { return recomputeAudiences(store, job); });
    services.jobs.handle(kScheduledSendJob, [&store, &clock](const Job &job) { return sendScheduled(store, clock, job); });
}

} // namespace veltrana::backend
