/*
 * Holds the live state of one conversation at a time: its messages, record, typing markers,
 * scheduled messages, assets and search. listen() binds the store to a place and restarts the
 * queries; most operations answer false or do nothing before that. The message list is joined from
 * stretches, one query for each loaded page, which fetchMore() extends towards older messages.
 * Writes go to the repositories and come back through the live queries, so the lists are not
 * edited locally. After a wait, tickets, disposal checks and comparisons with the bound ids keep
 * late answers out.
 */
#include "app/stores/messages_store.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/core/locator/sl.h"
#include "app/core/records/record.h"
#include "app/core/utils/freed_memory.h"
#include "app/data/document_conventions.h"
#include "app/data/repositories/conversation_repository.h"
#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/messaging_side_repositories.h"
#include "app/stores/session_preferences.h"
#include "lib/async/spawn.h"

#include <QHash>
#include <QSet>
#include <QUuid>

#include <algorithm>

namespace veltrana {

namespace {

// The registered repository. Looked up inside the operation that needs it, so that a
// missing registration is that operation's failure (answered as false, or logged like a
// failed query), never an exception out of the store.
template<typename Repository>
std::shared_ptr<Repository> repository()
{
    return sl().getShared<Repository>();
}

// The stream make() opens on the registered repository; without a registration, a stream
// that fails on the event loop with the lookup's error, as a failed query would.
template<typename Repository, typename Make>
auto messagesStoreStream(Make make) -> decltype(make(std::declval<Repository &>()))
{
    using Stream = decltype(make(std::declval<Repository &>()));
    try {
        return make(*repository<Repository>());
    } catch (...) {
        // Kept as an exception_ptr because the stream reports it later, when the catch block has
        // long ended.
        const std::exception_ptr error = std::current_exception();
        return Stream([error](async::Emitter<typename Stream::value_type> emitter) -> std::function<void()> {
            emitter.postError(error);
            // An empty clean-up function: this stream opened nothing that would have to be closed.
            return {};
        });
    }
}

// The conversation search leaves system lines out; otherwise it matches as every message
// search does.
bool matches(const Message &message, const QString &query)
{
    return !message.content.as<SystemMessageContent>() && messageMatches(message, query);
}

// A task that is already done with this answer (for an action refused before it starts).
QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

std::string boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

MessagesStore::MessagesStore()
    : StoreBase("MessagesStore"),
      typingClock(elementName("typingClock"), nowForRecord()),
      typingNames(elementName("typingNames"),
                  [this] {
                      std::vector<QString> names;
                      // Reading the clock makes this value depend on it, so a name disappears when
                      // its marker goes stale, even if no new markers are delivered.
                      const QDateTime now = typingClock.get();
                      for (const auto &marker : typingMarkers.items()) {
                          // The user's own marker is skipped. Until a uid is known no marker
                          // counts as the user's own, and freshness alone decides.
                          if ((_uid && marker.uid == *_uid) || !marker.isFresh(now))
                              continue;
                          // A marker without a name still counts as a person, so the label reads
                          // "Someone is typing…" and the number of names stays right.
                          names.push_back(marker.name.isEmpty() ? QStringLiteral("Someone") : marker.name);
                      }
                      return names;
                  }),
      typingLabel(elementName("typingLabel"),
                  [this]() -> std::optional<QString> {
                      const auto names = typingNames.get();
                      // The names keep the order of the markers: Ann and Bo give "Ann and Bo are
                      // typing…", and a third name switches to the general text. No value means
                      // that there is nothing to show.
                      switch (names.size()) {
                      case 0:
                          return std::nullopt;
                      case 1:
                          return names[0] + QStringLiteral(" is typing…");
                      case 2:
                          return names[0] + QStringLiteral(" and ") + names[1] + QStringLiteral(" are typing…");
                      default:
                          return QStringLiteral("Several people are typing…");
                      }
                  }),
      hasMore(elementName("hasMore"), [this] { return _oldestStretchFull.get(); }),
      sharedFiles(elementName("sharedFiles"),
                  [this] {
                      // Tests for "not a link", so together with sharedLinks each asset appears in
                      // exactly one of the two lists, including assets of a type added later.
                      std::vector<ConversationAsset> out;
                      for (const auto &asset : assets.items())
                          if (asset.type != ConversationAssetType::link)
                              out.push_back(asset);
                      return out;
                  }),
      sharedLinks(elementName("sharedLinks"), [this] {
          std::vector<ConversationAsset> out;
          for (const auto &asset : assets.items())
              if (asset.type == ConversationAssetType::link)
                  out.push_back(asset);
          return out;
      })
{
}

std::shared_ptr<MessagesStore> MessagesStore::create()
{
    return std::shared_ptr<MessagesStore>(new MessagesStore());
}

namespace {

// A store that lets go of at least this many loaded messages (disposed, or bound to another
// conversation) hands the freed memory back once the release has settled
// (app/core/utils/freed_memory.h).
constexpr std::size_t kLongHistoryMessages = 1000;

void returnFreedMemoryOfALongHistory(std::size_t loadedMessages)
{
    if (loadedMessages >= kLongHistoryMessages)
        returnFreedMemorySoon();
}

// The same messages (the same objects or equal copies) in the same order, with the same
// unconfirmed ones and the same end.
bool sameWindow(const MessageWindow &a, const MessageWindow &b)
{
    // The cheap comparisons come first. The form of std::equal with both ends also answers false
    // for lists of different lengths, and a shared object is not compared field by field.
    return a.pendingIds == b.pendingIds && a.oldest == b.oldest
           && std::equal(a.messages.begin(), a.messages.end(), b.messages.begin(), b.messages.end(),
                         [](const SharedMessage &x, const SharedMessage &y) { return x == y || *x == *y; });
}

} // namespace

QCoro::Task<> MessagesStore::onDispose()
{
    // Uses the size of the list before it is released; afterwards there would be nothing left to
    // measure.
    returnFreedMemoryOfALongHistory(messages.peek().size());
    // Done while the ids and the uid are still set, since removing the user's own marker needs
    // them. The write holds its own repository handle and does not depend on this store.
    clearTyping();
    _typingClockTimer.cancel();
    // These are addresses of members and of elements of _stretches. Neither may be moved or
    // removed before the returned task has finished cancelling.
    std::vector<async::Subscription *> subscriptions{&_typingSubscription, &_scheduledSubscription};
    for (auto &stretch : _stretches)
        subscriptions.push_back(&stretch.subscription);
    subscriptions.push_back(&_conversationSubscription);
    subscriptions.push_back(&_assetsSubscription);
    return cancelInOrder(std::move(subscriptions));
}

// ---- binding ---------------------------------------------------------------------------

void MessagesStore::listen(const QString &workspaceId, const QString &conversationId,
                           std::optional<Conversation> initial, std::optional<QString> uid)
{
    action("listen", [&] {
        // On the first bind both flags are false, since there is no earlier place to leave.
        // Binding again to the same place also gives false, and what is loaded stays visible while
        // the queries restart.
        const bool otherConversation = _conversationId && *_conversationId != conversationId;
        const bool otherPlace = otherConversation || (_workspaceId && *_workspaceId != workspaceId);
        if (otherPlace) {
            // The own marker, a running search and the search cache belong to where the
            // store was bound.
            clearTyping();
            _searches.invalidate();
            searching.set(false);
            _recentMessages.reset();
        }
        if (otherConversation)
            _forgetConversation();
        // Set only after the clean-up above: clearTyping() removes the marker from the place these
        // members still name.
        _workspaceId = workspaceId;
        _conversationId = conversationId;
        // A call without a uid keeps the one given earlier. Without any, the scheduled messages
        // are not listened to and no typing marker is written.
        if (uid)
            _uid = std::move(uid);
        // Shows a known record at once, before the live query delivers. A record of another
        // conversation is ignored.
        if (initial && initial->id == conversationId)
            conversation.set(std::move(*initial));
        // The restarts read the ids and the uid from the members, so they have to come after the
        // assignments above.
        _restartWindow();
        _restartTyping();
        _restartScheduled();
        _restartConversation();
        // Assets are listened to on demand. Once that has started it follows the store to each new
        // place; otherwise it waits for ensureAssetsListening().
        if (otherPlace && _assetsListening)
            _startAssets();
    });
}

void MessagesStore::_forgetConversation()
{
    // Measured before the list is cleared below, because the size decides whether memory is handed
    // back.
    returnFreedMemoryOfALongHistory(messages.peek().size());
    conversation.set(std::nullopt);
    // With no stretches left, _restartWindow() begins again with a single page instead of the
    // depth reached in the old conversation.
    _stretches.clear();
    messages.clear();
    pendingMessageIds.set({});
    currentLimit.set(kPageSize);
    messagesFailure.set(std::nullopt);
    _oldestStretchFull.set(false);
    replyingTo.set(std::nullopt);
    editingMessage.set(std::nullopt);
    exception.set(nullptr);
    typingMarkers.clear();
    // With the markers gone, this stops the clock's timer.
    _syncTypingClock();
    myScheduled.clear();
    assets.clear();
    assetsLoading.set(false);
    // Lets the next conversation have its own backfill. _assetsListening is deliberately absent
    // from this reset: listen() reads it to decide whether to start the asset query again.
    _assetsBackfilled = false;
    searchQuery.set(QString());
    searching.set(false);
    searchError.set(std::nullopt);
    searchResults.clear();
}

void MessagesStore::_restartWindow()
{
    // retryMessages() can get here before the store is bound, and the queries below dereference
    // both ids.
    if (!_bound())
        return;
    // The first stretch has neither start nor end, only a page limit, so it follows the newest
    // messages. Stretches that already exist are kept, so a retry brings back the whole depth that
    // was loaded.
    if (_stretches.empty())
        _stretches.push_back(_Stretch{QueryRange{std::nullopt, std::nullopt, kPageSize}});
    loading.set(true);
    messagesFailure.set(std::nullopt);
    // What is loaded stays until the restarted queries deliver.
    for (auto &stretch : _stretches) {
        // Until each stretch has delivered again, `loading` stays true. Clearing the flag also
        // makes the first new delivery count as a change, even when it equals the old one;
        // otherwise nothing would end `loading`.
        stretch.arrived = false;
        _listenStretch(stretch);
    }
}

void MessagesStore::_listenStretch(_Stretch &stretch)
{
    const QueryRange range = stretch.range;
    // The callback keeps the address of the stretch. The container must therefore leave its
    // elements in place when fetchMore() adds one, and a stretch must not be removed while its
    // subscription can still deliver.
    listenInto<MessageWindow>(
        stretch.subscription,
        messagesStoreStream<MessageRepository>([&](MessageRepository &repo) {
            return repo.listenToMessageRange(*_workspaceId, *_conversationId, range);
        }),
        "messages",
        [this, at = &stretch](const MessageWindow &delivered) {
            // A stretch listened to again over a new range (an older page was asked for)
            // brings the messages it had: nothing to publish, the list stays as it is.
            const bool unchanged = at->arrived && sameWindow(at->delivered, delivered);
            at->delivered = delivered;
            at->arrived = true;
            if (!unchanged)
                _publishStretches();
        },
        [this](std::exception_ptr error) {
            // A failure ends `loading` even if other stretches are still awaited. The messages
            // already loaded stay, and retryMessages() restarts the whole window.
            logFailure(failureTag("messages"), error);
            messagesFailure.set(_failureText(error));
            loading.set(false);
        });
}

void MessagesStore::retryMessages()
{
    // Restarts each stretch, not just the one that failed.
    action("retryMessages", [&] { _restartWindow(); });
}

void MessagesStore::_publishStretches()
{
    // Counted first so that the joined list is allocated once; a long history would otherwise be
    // moved several times while it grows.
    std::size_t count = 0;
    for (const auto &stretch : _stretches)
        count += stretch.delivered.messages.size();
    std::vector<SharedMessage> all;
    all.reserve(count);
    QSet<QString> pending;
    bool arrived = true;
    // The stretches run from newest to oldest, so appending them in turn keeps the joined list
    // newest first. Shared handles are copied, not the messages.
    for (const auto &stretch : _stretches) {
        all.insert(all.end(), stretch.delivered.messages.begin(), stretch.delivered.messages.end());
        pending.unite(stretch.delivered.pendingIds);
        arrived = arrived && stretch.arrived;
    }
    messages.replace(std::move(all));
    pendingMessageIds.set(std::move(pending));
    // There is at least one stretch here, because this is called from a stretch's own delivery.
    const _Stretch &oldest = _stretches.back();
    // A full page suggests that older messages exist. With a limit of, say, 50, a delivery of 50
    // sets this to true and one of 49 to false. If the history ends exactly at a full page, the
    // next page arrives empty and turns it off.
    _oldestStretchFull.set(oldest.range.limit > 0 && int(oldest.delivered.messages.size()) >= oldest.range.limit);
    // One page arriving early does not end `loading` while another is still awaited.
    if (arrived)
        loading.set(false);
}

void MessagesStore::_restartConversation()
{
    listenInto<std::optional<Conversation>>(
        _conversationSubscription,
        messagesStoreStream<ConversationRepository>(
            [&](ConversationRepository &repo) { return repo.listenToConversation(*_workspaceId, *_conversationId); }),
        "conversation",
        [this](const std::optional<Conversation> &delivered) {
            // An empty delivery leaves the last known record in place instead of blanking it.
            if (delivered)
                conversation.set(*delivered);
        },
        [this](std::exception_ptr error) { logFailure(failureTag("conversation"), error); });
}

void MessagesStore::fetchMore()
{
    action("fetchMore", [&] {
        // `loading` serves as the lock: it is set below, so repeated calls while a page is on its
        // way do nothing. Without a cursor there is no place from which to continue.
        if (loading.peek() || !hasMore.get() || _stretches.empty() || !_stretches.back().delivered.oldest)
            return;
        // A copy, because it becomes the end of one range and the start of the next, while the
        // window it comes from is replaced when the stretch delivers again.
        const backend::QueryCursor place = *_stretches.back().delivered.oldest;
        currentLimit.set(currentLimit.peek() + kPageSize);
        loading.set(true);
        // The page that was oldest ends where the new one starts (see the header).
        _Stretch &previous = _stretches.back();
        previous.range.endAt = place;
        // Zero means no limit; the cursor now bounds this stretch. Take a page of three, m5 to m3:
        // when m6 arrives, a kept limit would push m3 out and leave a gap before the older page,
        // whereas the bounded range grows to m6 to m3.
        previous.range.limit = 0;
        _listenStretch(previous);
        // The new page is open towards older messages and has the limit, so it is now the stretch
        // that decides hasMore.
        _stretches.push_back(_Stretch{QueryRange{place, std::nullopt, kPageSize}});
        _listenStretch(_stretches.back());
    });
}

void MessagesStore::setReplyingTo(std::optional<Message> message)
{
    action("setReplyingTo", [&] {
        // Replying and editing exclude each other. Starting a reply ends an edit, but clearing the
        // reply with no value leaves a running edit alone.
        if (message)
            editingMessage.set(std::nullopt);
        replyingTo.set(std::move(message));
    });
}

void MessagesStore::setEditing(std::optional<Message> message)
{
    action("setEditing", [&] {
        // The counterpart of setReplyingTo(): starting an edit drops the reply target, ending one
        // does not touch it.
        if (message)
            replyingTo.set(std::nullopt);
        editingMessage.set(std::move(message));
    });
}

// ---- sending ---------------------------------------------------------------------------

Message MessagesStore::_buildMessage(MessageContent content, QString senderId, QString senderName,
                                     std::optional<QString> senderPhotoUrl) const
{
    Message message;
    // The id is made here, before any write, so the message is complete when it reaches the
    // repository.
    message.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    message.conversationId = _conversationId.value_or(QString());
    message.workspaceId = _workspaceId.value_or(QString());
    message.senderId = std::move(senderId);
    message.senderName = std::move(senderName);
    message.senderPhotoUrl = std::move(senderPhotoUrl);
    message.content = std::move(content);
    // The reply carries a snapshot of the quoted message, not a reference to look up. The target
    // itself is not cleared here; _send() does that once the write has succeeded.
    if (const auto &target = replyingTo.peek()) {
        // A deleted message is quoted by the fixed placeholder, so its former content does not
        // return through a reply. Content without a preview gives an empty text.
        const QString preview =
            target->deletedAt ? QString::fromUtf8(kDeletedMessagePreview) : target->content.preview().value_or(QString());
        message.repliedMessage =
            RepliedMessage{target->id, target->senderId, target->senderName,
                           cutAtGraphemeBoundary(preview, kReplyPreviewLimit)};
    }
    message.createdAt = nowForRecord();
    return message;
}

QCoro::Task<bool> MessagesStore::_send(std::string actionName, std::string operation, Message message,
                                       std::optional<QDateTime> scheduledAt)
{
    // Keeps the store alive until the end, because the code after the wait still uses its members.
    auto self = keepAlive();
    rx::AsyncAction action(elementName(actionName));
    sending.set(true);
    exception.set(nullptr);
    std::exception_ptr error;
    try {
        // The repository is looked up inside the try block and only for the branch taken, so a
        // missing one makes this send answer false and does not affect the other kind.
        if (scheduledAt) {
            auto scheduled = repository<ScheduledMessageRepository>();
            const ScheduledMessage wrapped = ScheduledMessage::wrap(message, *scheduledAt);
            QCoro::Task<> write = scheduled->schedule(wrapped);
            co_await action.await(std::move(write));
        } else {
            auto messagesRepository = repository<MessageRepository>();
            QCoro::Task<> write = messagesRepository->sendMessage(message);
            co_await action.await(std::move(write));
        }
    } catch (...) {
        error = std::current_exception();
    }
    // On failure the reply target stays, so the user can send again with the same quotation. It is
    // cleared only after a successful write.
    if (error) {
        logFailure(failureTag(operation), error);
        if (!isDisposed())
            exception.set(toException(error));
    } else if (!isDisposed()) {
        replyingTo.set(std::nullopt);
    }
    if (!isDisposed())
        sending.set(false);
    // The caller gets the true outcome even when the store was disposed during the write.
    co_return !error;
}

QCoro::Task<bool> MessagesStore::sendText(QString text, QList<MessageMention> mentions,
                                          QList<TaskMention> taskMentions, QString senderId, QString senderName,
                                          std::optional<QString> senderPhotoUrl)
{
    if (!_bound())
        return answer(false);
    // The lambda runs during this call, so capturing the parameters by reference is enough;
    // _send() takes the finished message by value. The reply target is the one set at this moment,
    // whatever changes later.
    return action("sendText", [&] {
        Message message = _buildMessage(TextMessageContent{std::move(text), std::move(mentions), std::move(taskMentions)},
                                        std::move(senderId), std::move(senderName), std::move(senderPhotoUrl));
        return _send("sendText", "send", std::move(message), std::nullopt);
    });
}

QCoro::Task<bool> MessagesStore::sendFiles(QList<MessageFile> files, QString senderId, QString senderName,
                                           MessageFilesExtras extras)
{
    if (!_bound())
        return answer(false);
    return action("sendFiles", [&] {
        // The sender's photo comes from the extras here, along with the caption and the mentions.
        Message message = _buildMessage(FilesMessageContent{std::move(files), std::move(extras.caption),
                                                            std::move(extras.mentions), std::move(extras.taskMentions)},
                                        std::move(senderId), std::move(senderName), std::move(extras.senderPhotoUrl));
        return _send("sendFiles", "send", std::move(message), std::nullopt);
    });
}

QCoro::Task<bool> MessagesStore::sendTaskRef(QString projectId, QString projectName, QString senderId,
                                             QString senderName, std::optional<QString> senderPhotoUrl, QString taskId,
                                             QString taskTitle)
{
    if (!_bound())
        return answer(false);
    return action("sendTaskRef", [&] {
        // Filled in by field name, because all four values are strings and a swapped order in a
        // list would compile unnoticed.
        TaskRefMessageContent content;
        content.taskId = std::move(taskId);
        content.projectId = std::move(projectId);
        content.projectName = std::move(projectName);
        content.title = std::move(taskTitle);
        Message message = _buildMessage(std::move(content), std::move(senderId), std::move(senderName),
                                        std::move(senderPhotoUrl));
        return _send("sendTaskRef", "send", std::move(message), std::nullopt);
    });
}

QCoro::Task<bool> MessagesStore::scheduleText(QDateTime at, QString text, QList<MessageMention> mentions,
                                              QList<TaskMention> taskMentions, QString senderId, QString senderName,
                                              std::optional<QString> senderPhotoUrl)
{
    if (!_bound())
        return answer(false);
    // The message is stamped with the current time as createdAt. The planned time travels
    // separately and is joined to it in _send() by ScheduledMessage::wrap().
    Message message = _buildMessage(TextMessageContent{std::move(text), std::move(mentions), std::move(taskMentions)},
                                    std::move(senderId), std::move(senderName), std::move(senderPhotoUrl));
    return _send("scheduleText", "schedule", std::move(message), at);
}

QCoro::Task<bool> MessagesStore::scheduleFiles(QDateTime at, QList<MessageFile> files, std::optional<QString> caption,
                                               QList<MessageMention> mentions, QList<TaskMention> taskMentions,
                                               QString senderId, QString senderName,
                                               std::optional<QString> senderPhotoUrl)
{
    if (!_bound())
        return answer(false);
    // Takes the same path as scheduleText(), reply target included: a successful scheduling also
    // clears the target.
    Message message = _buildMessage(
        FilesMessageContent{std::move(files), std::move(caption), std::move(mentions), std::move(taskMentions)},
        std::move(senderId), std::move(senderName), std::move(senderPhotoUrl));
    return _send("scheduleFiles", "schedule", std::move(message), at);
}

QCoro::Task<bool> MessagesStore::cancelScheduled(ScheduledMessage scheduled)
{
    // Needs no bound conversation: the ids come from the scheduled message itself, so one from
    // another place is cancelled where it belongs.
    return attempt(
        "cancelScheduled", failureTag("cancelScheduled"),
        [scheduled]() -> QCoro::Task<> {
            auto repo = repository<ScheduledMessageRepository>();
            co_await repo->cancel(scheduled.workspaceId, scheduled.conversationId, scheduled.id);
        },
        false);
}

// ---- editing, deleting, pins -----------------------------------------------------------

QCoro::Task<bool> MessagesStore::editText(QList<MessageMention> mentions, QList<TaskMention> taskMentions, QString text)
{
    if (!_bound() || !editingMessage.peek())
        return answer(false);
    // Copied now, since the editing target may change while the write is under way.
    const QString messageId = editingMessage.peek()->id;
    // The list is newest first, so front() is the newest loaded message. Only an edit of that one
    // sends a new preview along; for any other the repository receives none.
    const bool newest = !messages.peek().empty() && messages.peek().front()->id == messageId;
    TextMessageContent content{std::move(text), std::move(mentions), std::move(taskMentions)};
    std::optional<QString> preview;
    if (newest)
        preview = MessageContent(content).preview();
    // The captures of a lambda coroutine live in the lambda, not in the coroutine's frame, so the
    // operation has to exist until its task is done. The last argument ends editing after success;
    // a failed edit keeps its target for another try.
    return run(
        "editText", failureTag("edit"),
        [ws = *_workspaceId, conv = *_conversationId, messageId, content, preview]() -> QCoro::Task<> {
            auto repo = repository<MessageRepository>();
            co_await repo->editMessage(ws, conv, messageId, content, preview);
        },
        [this] { editingMessage.set(std::nullopt); });
}

QCoro::Task<bool> MessagesStore::deleteMessage(Message message, QString deletedBy)
{
    if (!_bound())
        return answer(false);
    // The place is the bound conversation and the message supplies only its id, so pass messages
    // of this conversation.
    return attempt(
        "deleteMessage", failureTag("delete"),
        [ws = *_workspaceId, conv = *_conversationId, id = message.id, deletedBy]() -> QCoro::Task<> {
            auto repo = repository<MessageRepository>();
            co_await repo->deleteMessage(ws, conv, id, deletedBy);
        },
        false);
}

template<typename Operation>
QCoro::Task<bool> MessagesStore::_changeConversation(std::string operation, Operation change)
{
    // Asks for the loaded record, not just the bound id: until the conversation has been delivered
    // or given to listen(), these changes answer false.
    if (!_workspaceId || !conversation.peek())
        return answer(false);
    // Made before the call because the order in which arguments are evaluated is not fixed: the
    // name could already have been moved away when the tag is built from it.
    const std::string tag = failureTag(operation);
    return attempt(std::move(operation), tag,
                   [ws = *_workspaceId, conv = conversation.peek()->id, change]() -> QCoro::Task<> {
                       // This local keeps the repository alive for as long as `change` works with
                       // the reference to it.
                       auto repo = repository<ConversationRepository>();
                       co_await change(*repo, ws, conv);
                   });
}

QCoro::Task<bool> MessagesStore::togglePin(QString messageId)
{
    // Read at the call and sent as an explicit target: a pinned message is written as "not
    // pinned". Carrying out the same write twice therefore gives the same result, which a toggle
    // in the backend would not.
    const bool pinned = conversation.peek() && conversation.peek()->isPinned(messageId);
    return _changeConversation(
        "togglePin", [messageId, pinned](const ConversationRepository &repo, QString ws, QString conv) -> QCoro::Task<> {
            co_await repo.setPinned(ws, conv, messageId, !pinned);
        });
}

QCoro::Task<std::vector<Message>> MessagesStore::fetchPinned()
{
    // Nothing can be pinned without a loaded conversation, so the task is already done with an
    // empty list.
    if (!_workspaceId || !conversation.peek())
        return []() -> QCoro::Task<std::vector<Message>> { co_return std::vector<Message>{}; }();
    // Touches nothing of the store after the read.
    return [](QString ws, Conversation held) -> QCoro::Task<std::vector<Message>> {
        // The ids and the record are parameters, not captures, so they live in the coroutine's
        // frame and the temporary lambda may go. A failure is not turned into an answer here: it
        // reaches whoever awaits the task.
        auto repo = repository<MessageRepository>();
        std::vector<Message> pinned = co_await repo->fetchByIds(ws, held.id, held.pinnedMessageIds);
        // Ordered by when the messages were sent, not by when they were pinned.
        std::stable_sort(pinned.begin(), pinned.end(),
                         [](const Message &a, const Message &b) { return a.createdAt > b.createdAt; });
        co_return pinned;
    }(*_workspaceId, *conversation.peek());
}

QCoro::Task<bool> MessagesStore::updateDetails(std::optional<QString> name, std::optional<QString> topic,
                                               std::optional<QString> description)
{
    return _changeConversation(
        "updateDetails",
        [name, topic, description](const ConversationRepository &repo, QString ws, QString conv) -> QCoro::Task<> {
            // The repository takes the description first, unlike this method. All three have the
            // same type, so the compiler would not notice a swap.
            co_await repo.updateDetails(ws, conv, description, name, topic);
        });
}

QCoro::Task<bool> MessagesStore::addChannelMembers(records::OrderedMap<QString, QString> members)
{
    return _changeConversation(
        "addChannelMembers", [members](const ConversationRepository &repo, QString ws, QString conv) -> QCoro::Task<> {
            co_await repo.addChannelMembers(ws, conv, members);
        });
}

QCoro::Task<bool> MessagesStore::removeChannelMember(QString uid)
{
    return _changeConversation(
        "removeChannelMember", [uid](const ConversationRepository &repo, QString ws, QString conv) -> QCoro::Task<> {
            co_await repo.removeChannelMember(ws, conv, uid);
        });
}

QCoro::Task<bool> MessagesStore::addBookmark(ChannelBookmark bookmark)
{
    return _changeConversation(
        "addBookmark", [bookmark](const ConversationRepository &repo, QString ws, QString conv) -> QCoro::Task<> {
            co_await repo.addBookmark(ws, conv, bookmark);
        });
}

QCoro::Task<bool> MessagesStore::removeBookmark(ChannelBookmark bookmark)
{
    return _changeConversation(
        "removeBookmark", [bookmark](const ConversationRepository &repo, QString ws, QString conv) -> QCoro::Task<> {
            co_await repo.removeBookmark(ws, conv, bookmark);
        });
}

// ---- reactions -------------------------------------------------------------------------

QCoro::Task<bool> MessagesStore::toggleReaction(Message message, QString emoji, QString uid)
{
    if (!_bound())
        return answer(false);
    // No value removes the reaction. If the user's reaction is a heart, toggling the heart sends
    // none, and toggling a star sends the star. The comparison uses the message passed in, not the
    // store's current copy.
    std::optional<QString> next;
    if (message.reactionOf(uid) != emoji)
        next = emoji;
    return attempt(
        "toggleReaction", failureTag("reaction"),
        [ws = *_workspaceId, conv = *_conversationId, id = message.id, next, uid]() -> QCoro::Task<> {
            auto repo = repository<MessageRepository>();
            co_await repo->setReaction(ws, conv, id, next, uid);
        },
        false);
}

// ---- typing ----------------------------------------------------------------------------

void MessagesStore::noteTyping(const QString &name)
{
    if (!_bound() || !_uid || isDisposed())
        return;
    const QDateTime now = nowForRecord();
    // Limits the writes while the user types. With an interval of, say, 5 seconds, keystrokes at
    // 0, 2 and 5 seconds write at 0 and at 5. After clearTyping() the time is unset, so the next
    // keystroke writes at once.
    if (!_ownMarkerWrittenAt || _ownMarkerWrittenAt->msecsTo(now) >= kTypingRewriteInterval.count()) {
        _ownMarkerWrittenAt = now;
        _ownMarkerWritten = true;
        _writeTyping([ws = *_workspaceId, conv = *_conversationId, name, uid = *_uid](TypingRepository &repo) {
            return repo.touch(ws, conv, name, uid);
        });
    }
    // Each keystroke replaces the idle timer, so the marker is removed after a pause and not at a
    // fixed time after the first key. The weak pointer keeps a waiting timer from prolonging the
    // store's life.
    std::weak_ptr<StoreBase> weak = weak_from_this();
    _typingIdleTimer = async::timers().singleShot(kTypingIdleTimeout, [weak] {
        if (auto self = weak.lock())
            static_cast<MessagesStore &>(*self).clearTyping();
    });
}

void MessagesStore::clearTyping()
{
    _typingIdleTimer.cancel();
    _ownMarkerWrittenAt.reset();
    // Without a written marker there is nothing to remove, so repeated calls cause no further
    // writes.
    if (!_ownMarkerWritten)
        return;
    // Lowered before the write starts, so that a second call does not send the removal again.
    _ownMarkerWritten = false;
    if (!_bound() || !_uid)
        return;
    // The ids are captured by value because listen() may assign new ones right after this call,
    // while the removal is still running.
    _writeTyping([ws = *_workspaceId, conv = *_conversationId, uid = *_uid](TypingRepository &repo) {
        return repo.clear(ws, conv, uid);
    });
}

void MessagesStore::_writeTyping(std::function<QCoro::Task<>(TypingRepository &)> write)
{
    // Best effort: the repository logs its own failures; a missing one is only noted.
    std::shared_ptr<TypingRepository> repo;
    try {
        repo = repository<TypingRepository>();
    } catch (...) {
        logWarning("MessagesStore.typing error", std::current_exception());
        return;
    }
    // The write and the repository are passed as parameters and so live in the coroutine's frame.
    // The write can finish after the store has been rebound or released.
    async::spawn(
        [](std::function<QCoro::Task<>(TypingRepository &)> write, std::shared_ptr<TypingRepository> repo)
            -> QCoro::Task<> { co_await write(*repo); }(std::move(write), std::move(repo)),
        "MessagesStore.typing");
}

void MessagesStore::_restartTyping()
{
    listenInto<std::vector<TypingMarker>>(
        _typingSubscription,
        messagesStoreStream<TypingRepository>(
            [&](TypingRepository &repo) { return repo.listen(*_workspaceId, *_conversationId); }),
        "typingMarkers",
        [this](const std::vector<TypingMarker> &delivered) {
            // The markers go in first, since _syncTypingClock() decides from the stored list
            // whether the clock has to run.
            typingMarkers.replace(delivered);
            _syncTypingClock();
        },
        [this](std::exception_ptr error) { logWarning("MessagesStore.typing error", error); });
}

void MessagesStore::_syncTypingClock()
{
    if (typingMarkers.peek().empty()) {
        _typingClockTimer.cancel();
        return;
    }
    // A running clock keeps its rhythm; restarting it with each delivery could put off the next
    // tick again and again.
    if (_typingClockTimer.isActive())
        return;
    // Judge the delivered markers against the time now, not the time of the last tick.
    typingClock.set(nowForRecord());
    std::weak_ptr<StoreBase> weak = weak_from_this();
    _typingClockTimer = async::timers().periodic(kTypingClockInterval, [weak] {
        if (auto self = weak.lock(); self && !self->isDisposed())
            static_cast<MessagesStore &>(*self)._tickTypingClock();
    });
}

void MessagesStore::_tickTypingClock()
{
    action("_tickTypingClock", [&] {
        const QDateTime now = nowForRecord();
        // Set before the check below, so that when the clock stops, typingNames has already been
        // judged against this time and shows no stale name.
        typingClock.set(now);
        const auto &markers = typingMarkers.peek();
        // Nothing fresh means that further ticks would change nothing. The next delivery of
        // markers starts the clock again through _syncTypingClock().
        if (std::none_of(markers.begin(), markers.end(), [&](const TypingMarker &m) { return m.isFresh(now); }))
            _typingClockTimer.cancel();
    });
}

// ---- search ----------------------------------------------------------------------------

QCoro::Task<> MessagesStore::searchInConversation(QString query)
{
    return action("searchInConversation", [&]() -> QCoro::Task<> {
        searchQuery.set(query);
        // Taken for an empty query too, so that an earlier search still under way cannot fill the
        // results after the field was emptied.
        const LatestOnly::Ticket ticket = _searches.begin();
        // The search works with the trimmed, lower-case text, while searchQuery keeps what was
        // typed: " Plan " is looked up as "plan".
        const QString needle = query.trimmed().toLower();
        if (needle.isEmpty()) {
            searchResults.clear();
            searching.set(false);
            searchError.set(std::nullopt);
            // An empty needle makes _search() skip its work, so the caller still gets a task to
            // await.
            return _search(ticket, QString(), QString(), QString());
        }
        searching.set(true);
        searchError.set(std::nullopt);
        if (!_bound()) {
            searching.set(false);
            return _search(ticket, QString(), QString(), QString());
        }
        // The ids go along as arguments, so that _search() can compare them with the bound ones
        // after its wait.
        return _search(ticket, needle, *_workspaceId, *_conversationId);
    });
}

QCoro::Task<> MessagesStore::_search(LatestOnly::Ticket ticket, QString needle, QString ws, QString conv)
{
    // Written without an early return: g++ 12 may destroy the locals of a coroutine that
    // returns before reaching them.
    auto self = keepAlive();
    rx::AsyncAction action(elementName("searchInConversation"));
    std::exception_ptr error;
    if (!needle.isEmpty()) {
        try {
            bool sameConversation = true;
            // The first search after binding fetches the recent messages and later ones reuse
            // them, so typing on does not fetch again with each letter.
            if (!_recentMessages) {
                auto repo = repository<MessageRepository>();
                QCoro::Task<std::vector<Message>> fetch = repo->fetchRecentMessages(ws, conv);
                std::vector<Message> recent = co_await action.await(std::move(fetch));
                // After a rebind the answer is of the conversation the store has left.
                sameConversation = !isDisposed() && _workspaceId == ws && _conversationId == conv;
                // Kept even if a newer search has begun meanwhile, since the messages do not
                // depend on the query.
                if (sameConversation)
                    _recentMessages = std::move(recent);
            }
            // Results need both: the store still at the same conversation, and no newer search or
            // clearing since this one began.
            if (sameConversation && _searches.isCurrent(ticket))
                searchResults.replace(_matching(needle));
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            logFailure(failureTag("searchInConversation"), error);
            if (_searches.isCurrent(ticket) && !isDisposed())
                searchError.set(_failureText(error));
        }
        // An overtaken search leaves the flag alone, because it now belongs to the newer one.
        if (_searches.isCurrent(ticket) && !isDisposed())
            searching.set(false);
    }
}

std::vector<Message> MessagesStore::_matching(const QString &needle) const
{
    // The cached messages, each replaced by its live copy, then the live ones not cached.
    std::vector<Message> candidates = _recentMessages.value_or(std::vector<Message>{});
    // Maps each id to its position among the candidates, which spares a scan of the list for every
    // live message.
    QHash<QString, std::size_t> index;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        index.insert(candidates[i].id, i);
    for (const SharedMessage &live : messages.peek()) {
        const auto found = index.constFind(live->id);
        if (found != index.constEnd()) {
            // The live copy wins because the cached one dates from the fetch and may lack later
            // edits or a deletion.
            candidates[*found] = *live;
        } else {
            // Recorded as well, so that an id met twice among the live messages yields one
            // candidate.
            index.insert(live->id, candidates.size());
            candidates.push_back(*live);
        }
    }
    std::vector<Message> found;
    for (auto &candidate : candidates)
        if (matches(candidate, needle))
            found.push_back(std::move(candidate));
    // Live messages were appended at the end, so the order has to be restored before the cut
    // below; the cut then drops the oldest matches.
    std::stable_sort(found.begin(), found.end(),
                     [](const Message &a, const Message &b) { return a.createdAt > b.createdAt; });
    if (found.size() > std::size_t(kSearchResultLimit))
        found.resize(kSearchResultLimit);
    return found;
}

QString MessagesStore::_failureText(std::exception_ptr error)
{
    // Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be
    // null, as std::rethrow_exception requires. The application's own exceptions give their
    // message, others the general description.
    try {
        std::rethrow_exception(error);
    } catch (const VeltranaException &e) {
        return QString::fromStdString(e.message());
    } catch (...) {
    }
    return QString::fromStdString(describe(error));
}

void MessagesStore::clearConversationSearch()
{
    action("clearConversationSearch", [&] {
        // A search still running now finds its ticket out of date and changes neither the results
        // nor `searching`, which is why the flag is reset here. The fetched messages stay for the
        // next search.
        _searches.invalidate();
        searchQuery.set(QString());
        searching.set(false);
        searchError.set(std::nullopt);
        searchResults.clear();
    });
}

// ---- scheduled messages ----------------------------------------------------------------

void MessagesStore::_restartScheduled()
{
    // Cancelled explicitly because of the return below: without a uid nothing would replace the
    // old subscription.
    _scheduledSubscription.cancel();
    if (!_uid)
        return;
    listenInto<std::vector<ScheduledMessage>>(
        _scheduledSubscription,
        messagesStoreStream<ScheduledMessageRepository>(
            [&](ScheduledMessageRepository &repo) { return repo.listenMine(*_workspaceId, *_conversationId, *_uid); }),
        "myScheduled", [this](const std::vector<ScheduledMessage> &delivered) { myScheduled.replace(delivered); },
        [this](std::exception_ptr error) { logWarning("MessagesStore.scheduled error", error); });
}

// ---- assets ----------------------------------------------------------------------------

void MessagesStore::ensureAssetsListening()
{
    // Further calls do nothing, so a screen may call this each time it opens.
    if (!_bound() || _assetsListening || isDisposed())
        return;
    action("ensureAssetsListening", [&] { _startAssets(); });
}

void MessagesStore::_startAssets()
{
    // Stays set when the conversation changes, which tells listen() to start the query again
    // there.
    _assetsListening = true;
    assetsLoading.set(true);
    listenInto<std::vector<ConversationAsset>>(
        _assetsSubscription,
        messagesStoreStream<ConversationAssetRepository>(
            [&](ConversationAssetRepository &repo) { return repo.listenToAssets(*_workspaceId, *_conversationId); }),
        "assets",
        [this](const std::vector<ConversationAsset> &delivered) {
            assets.replace(delivered);
            assetsLoading.set(false);
            // Comes after the list was replaced, because the backfill takes the ids already known
            // from it.
            _backfillAssets();
        },
        [this](std::exception_ptr error) {
            logFailure(failureTag("assets"), error);
            assetsLoading.set(false);
        });
}

void MessagesStore::_backfillAssets()
{
    if (_assetsBackfilled)
        return;
    // Set before the checks below, so there is one attempt for each conversation, made at the
    // first delivery of assets with the messages loaded by then.
    _assetsBackfilled = true;
    if (!_bound())
        return;
    QList<ConversationAsset> derived;
    for (const SharedMessage &message : messages.peek())
        derived.append(ConversationAsset::extractFromMessage(*message));
    if (derived.isEmpty())
        return;
    // Passed along with the derived assets so that the repository can tell which ones already
    // exist.
    QSet<QString> known;
    for (const auto &asset : assets.peek())
        known.insert(asset.id);
    // The store is needed only to log a failure. A weak pointer lets it go while the write
    // continues, and then a failure passes without a log line.
    std::weak_ptr<StoreBase> weak = weak_from_this();
    async::spawn(
        [](std::weak_ptr<StoreBase> weak, QString ws, QString conv, QList<ConversationAsset> derived,
           QSet<QString> known) -> QCoro::Task<> {
            try {
                // Looked up inside the try block, so a missing repository ends as the same warning
                // as a failed write.
                auto repo = repository<ConversationAssetRepository>();
                co_await repo->writeMissingAssets(ws, conv, derived, known);
            } catch (...) {
                const std::exception_ptr error = std::current_exception();
                if (auto self = weak.lock())
                    static_cast<MessagesStore &>(*self).logWarning(
                        "MessagesStore: assets backfill failed (older items may be missing from Files & links)",
                        error);
            }
        }(weak, *_workspaceId, *_conversationId, std::move(derived), std::move(known)),
        "MessagesStore.assets");
}

// ---- text form -------------------------------------------------------------------------

std::string MessagesStore::toString() const
{
    const auto optionalRecord = [](const auto &value) {
        return value ? records::toString(*value).toStdString() : std::string("null");
    };
    const auto label = typingLabel.get();
    const auto &error = searchError.get();
    const auto names = typingNames.get();
    // Lists appear as counts, while single records, the search text and the typing names are
    // written out.
    std::vector<std::pair<std::string, std::string>> entries{
        {"conversation", optionalRecord(conversation.get())},
        {"messages", std::to_string(messages.size()) + " messages"},
        {"loading", boolText(loading.get())},
        {"sending", boolText(sending.get())},
        {"busy", boolText(busy.get())},
        {"replyingTo", optionalRecord(replyingTo.get())},
        {"editingMessage", optionalRecord(editingMessage.get())},
        {"typingMarkers", std::to_string(typingMarkers.size()) + " markers"},
        {"typingClock", typingClock.get().toString(Qt::ISODateWithMs).toStdString()},
        {"myScheduled", std::to_string(myScheduled.size()) + " scheduled"},
        {"currentLimit", std::to_string(currentLimit.get())},
        {"exception", exceptionMessage().value_or("null")},
        {"assets", std::to_string(assets.size()) + " assets"},
        {"assetsLoading", boolText(assetsLoading.get())},
        {"searchQuery", searchQuery.get().toStdString()},
        {"searching", boolText(searching.get())},
        {"searchResults", std::to_string(searchResults.size()) + " messages"},
        {"searchError", error ? error->toStdString() : "null"},
        {"typingNames", QStringList(names.begin(), names.end()).join(", ").toStdString()},
        {"typingLabel", label ? label->toStdString() : "null"},
        {"hasMore", boolText(hasMore.get())},
        {"sharedFiles", std::to_string(sharedFiles.get().size()) + " assets"},
        {"sharedLinks", std::to_string(sharedLinks.get().size()) + " assets"},
    };
    return textForm(entries);
}

} // namespace veltrana
