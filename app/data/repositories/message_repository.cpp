/*
 * Stores, changes and reads the messages of a conversation and gathers recent ones across a
 * workspace. Writes go through helpers that fill one batch, so a message, the conversation's
 * summary and the asset records are committed together; edit and delete first read what their
 * batch depends on. The two streams built here by hand create their state per listening. The
 * workspace-wide methods run one query per audience, merge duplicates and cut the result with
 * newestFirst. Writes and snapshot fetches report failures through failWrite, while fetchByIds
 * lets a failed read through unchanged.
 */
#include "app/data/repositories/message_repository.h"

#include "app/core/logging/shared_logger.h"
#include "app/data/models/conversation.h"
#include "app/data/repositories/changed_records.h"
#include "app/data/repositories/messaging_paths.h"
#include "app/data/typed_documents.h"

#include <algorithm>
#include <map>

namespace veltrana {

namespace {

constexpr const char *kMessageRepository = "MessageRepository";

// Sorts by creation time, latest first, and then cuts, so the oldest drop out: times 5, 9, 7 with
// limit 2 give 9, 7. Equal times keep their incoming order because the sort is stable.
std::vector<Message> newestFirst(std::vector<Message> messages, std::size_t limit)
{
    std::stable_sort(messages.begin(), messages.end(),
                     [](const Message &a, const Message &b) { return a.createdAt > b.createdAt; });
    if (messages.size() > limit)
        messages.resize(limit);
    return messages;
}

// An absent preview is written as null, not left out, so the summary cannot keep the preview of
// the message before.
backend::Value previewValue(const std::optional<QString> &preview)
{
    return preview ? backend::Value(preview->toStdString()) : backend::Value();
}

// The message, the conversation's summary and the message's assets.
backend::WriteBatch sendBatch(backend::Database &database, const TypedCollectionReference<Message> &messages,
                              const backend::DocumentReference &conversation, const Message &message)
{
    // The message's own id names the document, so sending the same message again writes to the
    // same place instead of adding a second one.
    const auto reference = messages.doc(message.id.toStdString());
    auto batch = database.batch();
    batch.set(reference.reference(), reference.converter().write(message));
    // lastMessageAt takes the message's createdAt, the key the lists sort by, while updatedAt is
    // the moment this batch is built. An absent sender name becomes null and so replaces the
    // previous sender's.
    batch.update(conversation,
                 {{backend::FieldPath("lastMessagePreview"), previewValue(message.preview())},
                  {backend::FieldPath("lastMessageSenderName"),
                   message.senderName ? backend::Value(message.senderName->toStdString()) : backend::Value()},
                  {backend::FieldPath("lastMessageSenderId"), message.senderId.toStdString()},
                  {backend::FieldPath("lastMessageAt"), dateTimeToTimestamp(message.createdAt)},
                  {backend::FieldPath("updatedAt"), dateTimeToTimestamp(nowForRecord())}});
    const auto assets = conversation.collection("assets");
    for (const auto &asset : ConversationAsset::extractFromMessage(message))
        batch.set(assets.doc(asset.id.toStdString()), records::toJsonMap(asset));
    return batch;
}

// The new text of a stored message: a text content in place of its content, except for a
// files message, whose files stay and whose caption (and mentions) the text replaces;
// with a preview, the conversation's summary too.
backend::WriteBatch editBatch(backend::Database &database, const backend::DocumentSnapshot &stored,
                              const TextMessageContent &content, std::optional<QString> newPreview,
                              const backend::DocumentReference &conversation)
{
    backend::FieldUpdates update;
    // The kind comes from the stored document, not from the caller. A match also shows that
    // "content" is a map, which the unchecked dereference below relies on.
    const backend::Value *kind = stored.get(backend::FieldPath{"content", "contentType"});
    if (kind && kind->isString() && kind->asString() == FilesMessageContent::unionTag) {
        // This decoded copy serves the preview alone; what gets written are the three field paths
        // below, which leave the stored files untouched.
        auto files = records::fromJson<FilesMessageContent>(stored.get("content")->asMap());
        files.caption = content.text;
        files.mentions = content.mentions;
        files.taskMentions = content.taskMentions;
        update.emplace_back(backend::FieldPath{"content", "caption"}, content.text.toStdString());
        update.emplace_back(backend::FieldPath{"content", "mentions"}, records::encode(content.mentions));
        update.emplace_back(backend::FieldPath{"content", "taskMentions"}, records::encode(content.taskMentions));
        // For a files message the caller's preview acts as a yes or no: its text is replaced by
        // one worked out from the files and the new caption.
        if (newPreview)
            newPreview = MessageContent(files).preview();
    } else {
        // Replaces the whole content field, so nothing of the former content remains.
        update.emplace_back(backend::FieldPath("content"), MessageContent(content).toJson());
    }
    update.emplace_back(backend::FieldPath("editedAt"), backend::FieldValue::serverTimestamp());
    auto batch = database.batch();
    batch.update(stored.reference, std::move(update));
    // Without a preview the conversation is not touched and its summary keeps the old text.
    if (newPreview) {
        batch.update(conversation, {{backend::FieldPath("lastMessagePreview"), newPreview->toStdString()},
                                    {backend::FieldPath("updatedAt"), dateTimeToTimestamp(nowForRecord())}});
    }
    return batch;
}

// Marks the message as deleted but keeps its document, so the queries here still return it and
// readers must look at deletedAt. The asset records are really removed; `assets` must hold those
// of this message, because nothing here checks it.
backend::WriteBatch deleteBatch(backend::Database &database, const backend::DocumentReference &message,
                                const backend::QuerySnapshot &assets, const QString &uid)
{
    auto batch = database.batch();
    batch.update(message, {{backend::FieldPath("deletedAt"), backend::FieldValue::serverTimestamp()},
                           {backend::FieldPath("deletedBy"), uid.toStdString()}});
    for (const auto &asset : assets.docs)
        batch.deleteDocument(asset.reference);
    return batch;
}

// Reactions are keyed by user, so a user has at most one per message: a new emoji overwrites the
// former one and an absent emoji deletes the entry. The update names just that user's path and
// leaves other users' reactions alone.
backend::FieldUpdates reactionUpdate(const std::optional<QString> &emoji, const QString &uid)
{
    backend::FieldUpdates update;
    update.emplace_back(backend::FieldPath{"reactions", uid.toStdString()},
                        emoji ? backend::FieldValue(emoji->toStdString()) : backend::FieldValue::deleteField());
    return update;
}

} // namespace

MessageRepository::MessageRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger)
    : _database(database)
    , _logger(std::move(logger))
{
}

TypedCollectionReference<Message> MessageRepository::_messages(const QString &workspaceId,
                                                               const QString &conversationId) const
{
    return {_database, messaging_paths::ofConversation(_database, workspaceId, conversationId, "messages"),
            documentConverter<Message>()};
}

// The message itself says where it goes, through its workspaceId and conversationId. It is taken
// by value, so the coroutine keeps its own copy while the commit is pending.
QCoro::Task<> MessageRepository::sendMessage(Message message) const
{
    try {
        auto batch = sendBatch(_database, _messages(message.workspaceId, message.conversationId),
                               messaging_paths::conversation(_database, message.workspaceId, message.conversationId),
                               message);
        co_await batch.commit();
    } catch (...) {
        failWrite(*_logger, kMessageRepository, "send", "Failed to send message", std::current_exception());
    }
}

QCoro::Task<> MessageRepository::editMessage(QString workspaceId, QString conversationId, QString messageId,
                                             TextMessageContent content, std::optional<QString> newPreview) const
{
    try {
        const auto reference = _messages(workspaceId, conversationId).doc(messageId.toStdString()).reference();
        // Read first because the stored content decides which fields editBatch writes. A failed
        // read is reported as a failed edit.
        const backend::DocumentSnapshot stored = co_await _database.get(reference);
        auto batch = editBatch(_database, stored, content, std::move(newPreview),
                               messaging_paths::conversation(_database, workspaceId, conversationId));
        co_await batch.commit();
    } catch (...) {
        failWrite(*_logger, kMessageRepository, "edit", "Failed to edit message", std::current_exception());
    }
}

QCoro::Task<> MessageRepository::deleteMessage(QString workspaceId, QString conversationId, QString messageId,
                                               QString uid) const
{
    try {
        const auto conversation = messaging_paths::conversation(_database, workspaceId, conversationId);
        // The batch needs references to delete, so the message's assets are looked up by messageId
        // before it is built.
        const backend::QuerySnapshot assets = co_await _database.get(
            conversation.collection("assets").whereEqualTo("messageId", messageId.toStdString()));
        auto batch = deleteBatch(_database, _messages(workspaceId, conversationId).doc(messageId.toStdString()).reference(),
                                 assets, uid);
        co_await batch.commit();
    } catch (...) {
        failWrite(*_logger, kMessageRepository, "delete", "Failed to delete message", std::current_exception());
    }
}

QCoro::Task<> MessageRepository::setReaction(QString workspaceId, QString conversationId, QString messageId,
                                             std::optional<QString> emoji, QString uid) const
{
    try {
        // A single field path is updated, so the message need not be read first.
        auto batch = _database.batch();
        batch.update(_messages(workspaceId, conversationId).doc(messageId.toStdString()).reference(),
                     reactionUpdate(emoji, uid));
        co_await batch.commit();
    } catch (...) {
        failWrite(*_logger, kMessageRepository, "reaction", "Failed to react", std::current_exception());
    }
}

async::Stream<std::vector<Message>> MessageRepository::listenToMessages(const QString &workspaceId,
                                                                        const QString &conversationId, int limit) const
{
    // The descending order makes the limit keep the newest messages: limit 50 gives the latest 50,
    // newest first.
    return liveRecords(_messages(workspaceId, conversationId)
                           .orderBy("createdAt", backend::Direction::Descending)
                           .limit(limit),
                       "MessageRepository.listen", _logger);
}

async::Stream<MessageWindow> MessageRepository::listenToMessageRange(const QString &workspaceId,
                                                                   const QString &conversationId,
                                                                   QueryRange range) const
{
    const auto typed = _messages(workspaceId, conversationId).orderBy("createdAt", backend::Direction::Descending);
    const auto query = withinRange(typed.query(), std::move(range));
    // Metadata changes are included because the confirmation of a write may change nothing but the
    // pending flag; without them pendingIds could go on naming a message already stored.
    const auto snapshots = _database.snapshots(query, backend::MetadataChanges::Include);
    // Each listening decodes a message again only when its document changed.
    return async::Stream<MessageWindow>([snapshots, query, converter = typed.converter(),
                                         logger = _logger](async::Emitter<MessageWindow> out) -> std::function<void()> {
        // Created inside the listen function, so two listeners do not share decoded records; the
        // callback holds it from one snapshot to the next.
        auto decoded = std::make_shared<ChangedRecords<Message>>();
        auto subscription = std::make_shared<async::Subscription>(snapshots.listen(
            [out, decoded, query, converter, logger](const backend::QuerySnapshot &snapshot) {
                MessageWindow window;
                for (auto &message : decoded->decodeShared(snapshot, converter, "MessageRepository.listen", *logger))
                    window.messages.emplace_back(std::move(message));
                // The snapshot's flag saves the walk through the documents when nothing is
                // pending. Ids come from the documents, so one that did not decode can be listed
                // too.
                if (snapshot.metadata.hasPendingWrites) {
                    for (const auto &document : snapshot.docs)
                        if (document.metadata.hasPendingWrites)
                            window.pendingIds.insert(QString::fromStdString(document.id()));
                }
                // The place of the last document, decodable or not: the next stretch starts there.
                window.oldest = placeOfLastDocument(query, snapshot);
                out.next(window);
            },
            [out](std::exception_ptr error) { out.error(error); }, [out]() { out.done(); }));
        // Stopping the stream cancels the backend listener; the shared pointer keeps the
        // subscription available until then.
        return [subscription]() { subscription->cancel(); };
    });
}

QCoro::Task<std::vector<Message>> MessageRepository::fetchRecentMessages(QString workspaceId,
                                                                         QString conversationId) const
{
    try {
        // A one-time read of the newest kRecentLimit messages. A document that cannot be decoded
        // is left out, while a failed read raises the error below.
        const auto query =
            _messages(workspaceId, conversationId).orderBy("createdAt", backend::Direction::Descending).limit(kRecentLimit);
        const backend::QuerySnapshot snapshot = co_await _database.get(query.query());
        co_return decodeDocsSkippingBad(snapshot, query.converter(), "MessageRepository.fetchRecent", *_logger);
    } catch (...) {
        failWrite(*_logger, kMessageRepository, "fetchRecent", "Search failed", std::current_exception());
    }
}

// Results follow the order of `ids` but leave no gaps: for a, b, c with b missing the list is a,
// c, so positions cannot be matched to ids. An id given twice yields its message twice. No try
// surrounds the reads, so a failed one reaches the caller as it is.
QCoro::Task<std::vector<Message>> MessageRepository::fetchByIds(QString workspaceId, QString conversationId,
                                                                QList<QString> ids) const
{
    std::vector<Message> out;
    if (ids.isEmpty())
        co_return out;
    const auto messages = _messages(workspaceId, conversationId);
    // Every read starts before the first is awaited.
    std::vector<QCoro::Task<backend::DocumentSnapshot>> reads;
    reads.reserve(std::size_t(ids.size()));
    for (const auto &id : ids)
        reads.push_back(_database.get(messages.doc(id.toStdString()).reference()));
    std::vector<backend::DocumentSnapshot> snapshots;
    snapshots.reserve(reads.size());
    for (auto &read : reads)
        snapshots.push_back(co_await std::move(read));
    for (const auto &snapshot : snapshots) {
        if (!snapshot.exists())
            continue;
        // A bad document costs only itself: it is logged as a warning and the loop goes on.
        try {
            out.push_back(documentConverter<Message>().read(snapshot));
        } catch (...) {
            logWithError(*_logger, LogLevel::warning,
                         "MessageRepository.fetchByIds: skipping undecodable message " + snapshot.id(),
                         errorText(std::current_exception()), {});
        }
    }
    co_return out;
}

// Builds one query per audience value: slot 0 is "public", slot 1 the user, left out when uid is
// empty. The limit holds per query, so two of them can bring twice the limit and callers must
// merge and cut again. That cut is correct because a message among the newest overall is also
// among the newest of its own query.
std::vector<TypedQuery<Message>> MessageRepository::_audienceQueries(const QString &workspaceId, int limit,
                                                                     const QString &uid) const
{
    // The group spans the "messages" collections of all conversations, so the workspaceId filter
    // is what keeps other workspaces out.
    const TypedQuery<Message> group(_database, _database.collectionGroup("messages"), documentConverter<Message>());
    const auto forAudience = [&](const std::string &audience) {
        return group.whereEqualTo("workspaceId", workspaceId.toStdString())
            .whereArrayContains("audienceIds", audience)
            .orderBy("createdAt", backend::Direction::Descending)
            .limit(limit);
    };
    std::vector<TypedQuery<Message>> queries{forAudience("public")};
    if (!uid.isEmpty())
        queries.push_back(forAudience(uid.toStdString()));
    return queries;
}

async::Stream<std::vector<Message>> MessageRepository::listenToWorkspaceMessages(const QString &workspaceId,
                                                                                 const QString &uid) const
{
    const auto queries = _audienceQueries(workspaceId, kActivityLimit, uid);
    auto logger = _logger;
    return async::Stream<std::vector<Message>>([queries, logger](async::Emitter<std::vector<Message>> out)
                                                   -> std::function<void()> {
        // State of one listening, owned by the cancel function returned at the end; the callbacks
        // reach it through weak pointers.
        struct Feed
        {
            // The latest list per query. An empty optional means not answered yet, which differs
            // from an answer with no messages.
            std::vector<std::optional<std::vector<Message>>> answers;
            std::vector<async::Subscription> subscriptions;
        };
        auto feed = std::make_shared<Feed>();
        // Sized before the first listen, because the callbacks write to answers[i] and deliver
        // waits for as many answers as there are slots.
        feed->answers.resize(queries.size());
        // The feed holds the subscriptions and these hold the callbacks, so a strong pointer in a
        // callback would close a cycle and keep the feed alive.
        const std::weak_ptr<Feed> weak = feed;
        const auto deliver = [weak, out] {
            const auto feed = weak.lock();
            if (!feed)
                return;
            std::map<QString, std::size_t> index;
            std::vector<Message> merged;
            // Nothing is emitted until all queries have answered: with two, the first answer stays
            // silent, and once both are in, a change in either emits the full merged list.
            for (const auto &answer : feed->answers) {
                if (!answer)
                    return;
                for (const auto &message : *answer) {
                    // A message addressed to both audiences arrives twice; `index` gives its place
                    // in `merged`, so the second copy overwrites the first instead of adding a
                    // row.
                    const auto [it, added] = index.emplace(message.id, merged.size());
                    if (added)
                        merged.push_back(message);
                    else
                        merged[it->second] = message; // the later slot wins
                }
            }
            out.next(newestFirst(std::move(merged), kActivityLimit));
        };
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const auto converter = queries[i].converter();
            feed->subscriptions.push_back(queries[i].database().snapshots(queries[i].query()).listen(
                [weak, deliver, converter, logger, i](const backend::QuerySnapshot &snapshot) {
                    if (const auto feed = weak.lock())
                        feed->answers[i] = decodeDocsSkippingBad(snapshot, converter,
                                                               "MessageRepository.listenToWorkspaceMessages", *logger);
                    deliver();
                },
                [weak, deliver, logger, i](std::exception_ptr error) {
                    // An error is confined to its slot: the slot counts as answered with an empty
                    // list, so the other audience still gets through and the stream itself reports
                    // no error.
                    logFailure(*logger,
                               "MessageRepository.listenToWorkspaceMessages error (audience slot " + std::to_string(i)
                                   + ") — that half of the activity list will be empty",
                               error);
                    if (const auto feed = weak.lock())
                        feed->answers[i] = std::vector<Message>();
                    deliver();
                }));
        }
        return [feed] {
            for (auto &subscription : feed->subscriptions)
                subscription.cancel();
            feed->subscriptions.clear();
        };
    });
}

// Takes no search text: it returns the newest kSearchLimit messages addressed to "public" or to
// the user, read once.
QCoro::Task<std::vector<Message>> MessageRepository::searchWorkspaceMessages(QString workspaceId,
                                                                             QString uid) const
{
    try {
        const auto queries = _audienceQueries(workspaceId, kSearchLimit, uid);
        // All reads are created before the first is awaited, and they are awaited in the same
        // order, so results[slot] belongs to queries[slot].
        std::vector<QCoro::Task<backend::QuerySnapshot>> reads;
        for (const auto &query : queries)
            reads.push_back(_database.get(query.query()));
        std::vector<backend::QuerySnapshot> results;
        for (auto &read : reads)
            results.push_back(co_await std::move(read));
        std::map<std::string, std::size_t> index;
        std::vector<Message> merged;
        for (std::size_t slot = 0; slot < results.size(); ++slot) {
            for (const auto &document : results[slot].docs) {
                // Nothing catches a decoding error per document, so one unreadable message fails
                // the whole search, unlike the live list, which skips it.
                Message message = queries[slot].converter().read(document);
                // Keyed by the full document path; a document found by both queries keeps one row,
                // holding the later slot's copy.
                const auto [it, added] = index.emplace(document.reference.path().toString(), merged.size());
                if (added)
                    merged.push_back(std::move(message));
                else
                    merged[it->second] = std::move(message);
            }
        }
        co_return newestFirst(std::move(merged), kSearchLimit);
    } catch (...) {
        failWrite(*_logger, kMessageRepository, "search", "Search failed", std::current_exception());
    }
}

} // namespace veltrana
