/*
 * Listens to a workspace's conversations and writes them: whole records when one is created,
 * single fields afterwards. Queries and whole-record writes start from _collection(), which ties
 * the workspace's path to the Conversation converter. Later changes go through _update(), which
 * adds updatedAt to the caller's fields. A write's exception is caught inside its coroutine and
 * handed to failWrite() with an operation name and a message. Membership is held in two fields,
 * memberIds and memberNames, which are changed together in one update.
 */
#include "app/data/repositories/conversation_repository.h"

#include "app/data/repositories/messaging_paths.h"
#include "app/data/typed_documents.h"

namespace veltrana {

namespace {

constexpr const char *kConversationRepository = "ConversationRepository";

backend::FieldValue nowTimestamp()
{
    // The time comes from nowForRecord(), the clock the records' own dates use, and is fixed when
    // the update is built.
    return dateTimeToTimestamp(nowForRecord());
}

QCoro::Task<> nothingToDo()
{
    // Gives addChannelMembers() a task to return when there is no work: it is a plain function,
    // not a coroutine, so it cannot co_return itself.
    co_return;
}

// A create that fails with "already-exists" when the document exists.
std::vector<backend::Write> createOnly(const TypedDocumentReference<Conversation> &reference,
                                       const Conversation &conversation)
{
    std::vector<backend::Write> writes;
    writes.push_back(backend::Write::create(reference.reference().path(), reference.converter().write(conversation)));
    return writes;
}

backend::Value optionalText(const std::optional<QString> &text)
{
    // An absent text still yields a Value, so the field is written rather than left out of the
    // update.
    return text ? backend::Value(text->toStdString()) : backend::Value();
}

} // namespace

ConversationRepository::ConversationRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger)
    : _database(database)
    , _logger(std::move(logger))
{
}

TypedCollectionReference<Conversation> ConversationRepository::_collection(const QString &workspaceId) const
{
    return {_database, messaging_paths::conversations(_database, workspaceId), documentConverter<Conversation>()};
}

async::Stream<std::vector<Conversation>> ConversationRepository::listenToDirectMessages(const QString &workspaceId,
                                                                                        const QString &uid) const
{
    // Only memberIds decides who sees the conversation; memberNames plays no part in the query.
    return liveRecords(_collection(workspaceId)
                           .whereEqualTo("type", "directMessage")
                           .whereArrayContains("memberIds", uid.toStdString()),
                       "ConversationRepository.dms", _logger);
}

async::Stream<std::vector<Conversation>> ConversationRepository::listenToMemberChannels(const QString &workspaceId,
                                                                                        const QString &uid) const
{
    return liveRecords(_collection(workspaceId)
                           .whereEqualTo("type", "channel")
                           .whereArrayContains("memberIds", uid.toStdString()),
                       "ConversationRepository.memberChannels", _logger);
}

async::Stream<std::vector<Conversation>> ConversationRepository::listenToPublicChannels(const QString &workspaceId) const
{
    // A public channel the user has joined also matches listenToMemberChannels(), so a caller that
    // merges the two results must expect the same conversation twice.
    return liveRecords(_collection(workspaceId).whereEqualTo("type", "channel").whereEqualTo("isPrivate", false),
                       "ConversationRepository.publicChannels", _logger);
}

async::Stream<std::optional<Conversation>> ConversationRepository::listenToConversation(
    const QString &workspaceId, const QString &conversationId) const
{
    return _collection(workspaceId).doc(conversationId.toStdString()).snapshots();
}

QCoro::Task<> ConversationRepository::createConversation(Conversation conversation) const
{
    try {
        // Writes the whole record under the id the caller chose, without first asking whether that
        // id is taken, unlike getOrCreateDirectMessage().
        co_await _collection(conversation.workspaceId).doc(conversation.id.toStdString()).set(conversation);
    } catch (...) {
        failWrite(*_logger, kConversationRepository, "create", "Failed to create channel", std::current_exception());
    }
}

QCoro::Task<Conversation> ConversationRepository::getOrCreateDirectMessage(Conversation conversation) const
{
    try {
        const auto reference = _collection(conversation.workspaceId).doc(conversation.id.toStdString());
        // An existing conversation is returned as stored, and the record passed in is dropped.
        if (auto stored = co_await reference.get())
            co_return *stored;
        // The outcome is carried out of the handler in a flag because C++ forbids co_await inside
        // a catch block, and losing the race calls for another read. Example: A and B both find
        // nothing; A's create succeeds and returns A's record, B's fails with AlreadyExists, sets
        // the flag to false and reads A's.
        bool created = true;
        try {
            co_await _database.commit(createOnly(reference, conversation));
        } catch (const backend::BackendError &error) {
            // Only a lost race is expected here; other errors go on to the outer catch.
            if (error.code() != backend::ErrorCode::AlreadyExists)
                throw;
            created = false;
        }
        if (created)
            co_return conversation;
        // Another member created it a moment ago: theirs is the conversation.
        if (auto stored = co_await reference.get())
            co_return *stored;
        // The create found a document, yet the read after it found none. Thrown inside the outer
        // try, this is reported like the other failures.
        throw backend::BackendError(backend::ErrorCode::NotFound, "The direct message disappeared while opening it");
    } catch (...) {
        failWrite(*_logger, kConversationRepository, "getOrCreateDm", "Failed to open direct message", std::current_exception());
    }
}

// The ids and fields are taken by value because the coroutine keeps them while suspended, when the
// references its callers received may be gone: those callers return the task without awaiting it.
// The operation and message are bare pointers, so pass literals or text that outlives the task.
QCoro::Task<> ConversationRepository::_update(QString workspaceId, QString conversationId, backend::FieldUpdates fields,
                                              const char *operation, const char *message) const
{
    try {
        // Added here so that each change made through this method also moves updatedAt; callers
        // leave that field out of their own list.
        fields.emplace_back(backend::FieldPath("updatedAt"), nowTimestamp());
        co_await _database.update(messaging_paths::conversation(_database, workspaceId, conversationId),
                                  std::move(fields));
    } catch (...) {
        failWrite(*_logger, kConversationRepository, operation, message, std::current_exception());
    }
}

QCoro::Task<> ConversationRepository::updateDetails(const QString &workspaceId, const QString &conversationId,
                                                    std::optional<QString> description, std::optional<QString> name,
                                                    std::optional<QString> topic) const
{
    // All three fields are written on each call, so to change only the topic a caller must also
    // pass the current name and description. The parameters share one type and come in the order
    // description, name, topic: a mix-up still compiles.
    return _update(workspaceId, conversationId,
                     {{backend::FieldPath("name"), optionalText(name)},
                      {backend::FieldPath("topic"), optionalText(topic)},
                      {backend::FieldPath("description"), optionalText(description)}},
                     "updateDetails", "Failed to update channel");
}

QCoro::Task<> ConversationRepository::addChannelMembers(const QString &workspaceId, const QString &conversationId,
                                                        const records::OrderedMap<QString, QString> &members) const
{
    // Without members nothing is written, so updatedAt stays as it was.
    if (members.empty())
        return nothingToDo();
    backend::Array ids;
    backend::FieldUpdates fields;
    for (const auto &[uid, name] : members)
        ids.push_back(uid.toStdString());
    // The union adds only ids not yet listed. With memberIds [u1], adding u1 and u2 gives [u1,
    // u2], and the name of u1 is still rewritten below.
    fields.emplace_back(backend::FieldPath("memberIds"), backend::FieldValue::arrayUnion(std::move(ids)));
    // The two-part path addresses one key of the memberNames map, so the names of other members
    // stay untouched.
    for (const auto &[uid, name] : members)
        fields.emplace_back(backend::FieldPath{"memberNames", uid.toStdString()}, name.toStdString());
    return _update(workspaceId, conversationId, std::move(fields), "addChannelMembers", "Failed to add members");
}

QCoro::Task<> ConversationRepository::removeChannelMember(const QString &workspaceId, const QString &conversationId,
                                                          const QString &uid) const
{
    // Id and name leave in the same update, so no reader finds one without the other;
    // deleteField() removes the map key itself.
    return _update(workspaceId, conversationId,
                     {{backend::FieldPath("memberIds"), backend::FieldValue::arrayRemove({uid.toStdString()})},
                      {backend::FieldPath{"memberNames", uid.toStdString()}, backend::FieldValue::deleteField()}},
                     "removeChannelMember", "Failed to remove member");
}

QCoro::Task<> ConversationRepository::addBookmark(const QString &workspaceId, const QString &conversationId,
                                                  const ChannelBookmark &bookmark) const
{
    return _update(workspaceId, conversationId,
                     {{backend::FieldPath("bookmarks"),
                       backend::FieldValue::arrayUnion({backend::Value(records::toJsonMap(bookmark))})}},
                     "addBookmark", "Failed to add bookmark");
}

QCoro::Task<> ConversationRepository::removeBookmark(const QString &workspaceId, const QString &conversationId,
                                                     const ChannelBookmark &bookmark) const
{
    // Removal compares whole elements, so the bookmark must be passed exactly as stored: a single
    // differing field means that nothing is removed, though updatedAt still moves.
    return _update(workspaceId, conversationId,
                     {{backend::FieldPath("bookmarks"),
                       backend::FieldValue::arrayRemove({backend::Value(records::toJsonMap(bookmark))})}},
                     "removeBookmark", "Failed to remove bookmark");
}

QCoro::Task<> ConversationRepository::setPinned(const QString &workspaceId, const QString &conversationId,
                                                const QString &messageId, bool pinned) const
{
    // Sending one id to add or remove, instead of the whole list, keeps pins that others set at
    // the same time. Pinning a message twice leaves it listed once.
    backend::Array ids{backend::Value(messageId.toStdString())};
    return _update(workspaceId, conversationId,
                     {{backend::FieldPath("pinnedMessageIds"), pinned ? backend::FieldValue::arrayUnion(std::move(ids))
                                                                      : backend::FieldValue::arrayRemove(std::move(ids))}},
                     "setPinned", "Failed to update pin");
}

} // namespace veltrana
