#pragma once

// The store of one open conversation: the live conversation record, a growing window of
// its newest messages, the message being replied to or edited, sending (text, files, task
// references, scheduled), editing, deleting, pins, reactions, who is typing, a search
// inside the conversation, the user's scheduled messages, the shared files and links, the
// channel's details, members and bookmarks. (The composer keeps its draft itself, through
// the draft helpers of session_preferences.h.)
//
// The conversation screen creates one (create()), binds it with listen() and disposes it
// with the screen. The store never edits a loaded record: every change goes to a
// repository (fetched from sl at each call) and comes back through a live query. Sent
// messages show when the window query delivers them (the database client shows a local
// write to its listeners at once, listed in `pendingMessageIds` until the backend confirms
// it); a failed send keeps its error in `exception` and the
// reply target, and sending again retries it.
//
// Binding: listen() (re)starts the message window, the typing markers, the scheduled
// messages and the conversation queries. Rebinding to another conversation first clears
// the user's own typing marker there, empties everything that belonged to it (messages,
// window size, reply and edit targets, markers, schedules, assets, search) and restarts
// the assets query when it was open; no result of the old conversation reaches the store
// after listen() returns. Rebinding to the same conversation (another workspace id
// included) keeps what is loaded until the restarted queries deliver.
//
// Typing: noteTyping() writes the user's marker at most every 2.5 s and removes it 6 s
// after the last call; markers of others are fresh for 6 s (TypingMarker::isFresh), judged
// against `typingClock`, which advances every second while markers exist. Time comes from
// async::clock() and async::timers() (a FakeClock in tests).
//
// Change actions return true or false and never throw; sends, schedules and edits keep
// their failure in `exception`, the others only log it ("MessagesStore.<operation> error").
// Each looks its repository up inside that handling, so a repository that is not
// registered makes the action answer false (and a query fail as a query failure is
// logged) rather than throw out of the store.
//
// Thread rules: main thread only. Owned by std::shared_ptr.

#include "app/core/records/ordered_map.h"
#include "app/data/models/conversation.h"
#include "app/data/models/message.h"
#include "app/data/repositories/message_repository.h"
#include "app/stores/store_base.h"
#include "app/stores/store_helpers.h"
#include "lib/async/clock.h"

#include <QDateTime>
#include <QSet>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace veltrana {

// The optional parts of a files message.
struct MessageFilesExtras
{
    std::optional<QString> caption{};
    QList<MessageMention> mentions{};
    std::optional<QString> senderPhotoUrl{};
    QList<TaskMention> taskMentions{};
};

class TypingRepository;

class MessagesStore final : public StoreBase
{
public:
    static constexpr int kPageSize = 60;
    static constexpr qsizetype kReplyPreviewLimit = 280;
    static constexpr int kSearchResultLimit = 100;
    static constexpr async::Duration kTypingRewriteInterval{2500};
    static constexpr async::Duration kTypingIdleTimeout{6000};
    static constexpr async::Duration kTypingClockInterval{1000};

    static std::shared_ptr<MessagesStore> create();

    // The open conversation as last delivered (or as handed to listen()).
    rx::Observable<std::optional<Conversation>> conversation{elementName("conversation")};
    // The loaded messages, newest first: the newest page and every older page asked for
    // since (about currentLimit of them; new messages add to the newest page). Each is the
    // repository's decoded copy, shared (SharedMessage): a delivery replaces the pointers of
    // the messages that changed and keeps the others.
    rx::ObservableList<SharedMessage> messages{elementName("messages")};
    // The ids among `messages` whose writes the backend has not confirmed yet (a message
    // sent while it is slow or away shows at once, then is confirmed).
    rx::Observable<QSet<QString>> pendingMessageIds{elementName("pendingMessageIds")};
    // A send or schedule runs.
    rx::Observable<bool> sending{elementName("sending"), false};
    rx::Observable<std::optional<Message>> replyingTo{elementName("replyingTo")};
    rx::Observable<std::optional<Message>> editingMessage{elementName("editingMessage")};
    // Every typing marker of the conversation, the user's own included.
    rx::ObservableList<TypingMarker> typingMarkers{elementName("typingMarkers")};
    // The moment markers are judged against.
    rx::Observable<QDateTime> typingClock;
    // The user's pending and failed scheduled messages of the conversation, soonest first.
    rx::ObservableList<ScheduledMessage> myScheduled{elementName("myScheduled")};
    rx::Observable<int> currentLimit{elementName("currentLimit"), kPageSize};
    // The message window's query failed (the failure's text): what is loaded stays, and
    // nothing more comes until retryMessages(). Cleared when the window starts again.
    rx::Observable<std::optional<QString>> messagesFailure{elementName("messagesFailure")};
    // The newest shared files, images and links.
    rx::ObservableList<ConversationAsset> assets{elementName("assets")};
    rx::Observable<bool> assetsLoading{elementName("assetsLoading"), false};
    rx::Observable<QString> searchQuery{elementName("searchQuery")};
    rx::Observable<bool> searching{elementName("searching"), false};
    // Matching messages, newest first, at most 100.
    rx::ObservableList<Message> searchResults{elementName("searchResults")};
    rx::Observable<std::optional<QString>> searchError{elementName("searchError")};

    // The names of the other users typing now ("Someone" for an empty name).
    rx::Computed<std::vector<QString>> typingNames;
    // "<a> is typing…", "<a> and <b> are typing…", "Several people are typing…", or none.
    rx::Computed<std::optional<QString>> typingLabel;
    // The oldest page is full: there may be older messages.
    rx::Computed<bool> hasMore;
    // Assets that are files or images / links, in `assets` order.
    rx::Computed<std::vector<ConversationAsset>> sharedFiles;
    rx::Computed<std::vector<ConversationAsset>> sharedLinks;

    const std::optional<QString> &workspaceId() const { return _workspaceId; }
    const std::optional<QString> &conversationId() const { return _conversationId; }
    const std::optional<QString> &uid() const { return _uid; }

    // Binds the store (see the header comment). `initial` shows at once when its id is the
    // conversation id; an absent uid keeps the one bound before.
    void listen(const QString &workspaceId, const QString &conversationId,
                std::optional<Conversation> initial = std::nullopt, std::optional<QString> uid = std::nullopt);

    // One more page of older messages: does nothing while loading or when the oldest page
    // is not full. Each page is its own live query that starts after the oldest message
    // loaded, so a page reads only its own messages; the page that was oldest then ends
    // where the new one starts, so that no message falls between them.
    void fetchMore();
    // Starts the message window again after a failure.
    void retryMessages();
    // A message clears the other target; none clears only this one.
    void setReplyingTo(std::optional<Message> message);
    void setEditing(std::optional<Message> message);

    // Sends (false at once while unbound). The reply target goes with the message and is
    // cleared on success.
    QCoro::Task<bool> sendText(QString text, QList<MessageMention> mentions, QList<TaskMention> taskMentions,
                               QString senderId, QString senderName, std::optional<QString> senderPhotoUrl);
    QCoro::Task<bool> sendFiles(QList<MessageFile> files, QString senderId, QString senderName,
                                MessageFilesExtras extras = {});
    QCoro::Task<bool> sendTaskRef(QString projectId, QString projectName, QString senderId, QString senderName,
                                  std::optional<QString> senderPhotoUrl, QString taskId, QString taskTitle);

    // Replaces the text of `editingMessage` (text content always); the conversation's
    // preview changes too when it is the newest message.
    QCoro::Task<bool> editText(QList<MessageMention> mentions, QList<TaskMention> taskMentions, QString text);
    // Deletes the message for everybody (the document stays, marked deleted).
    QCoro::Task<bool> deleteMessage(Message message, QString deletedBy);
    // Pins an unpinned message, unpins a pinned one (as `conversation` holds them).
    QCoro::Task<bool> togglePin(QString messageId);
    // The pinned messages, newest first; empty while unbound. Read failures reach the caller.
    QCoro::Task<std::vector<Message>> fetchPinned();

    // The user typed / stopped typing (see the header comment). Best effort: never waits,
    // never fails.
    void noteTyping(const QString &name);
    void clearTyping();

    // Sets the user's reaction to the emoji, removes it when it is already that emoji.
    QCoro::Task<bool> toggleReaction(Message message, QString emoji, QString uid);

    // Searches the newest 400 messages (read once per conversation) and the loaded window
    // for the query (trimmed, any case) in the text, caption, file names, task title,
    // project name or sender name. Only the newest of overlapping searches writes.
    QCoro::Task<> searchInConversation(QString query);
    void clearConversationSearch();

    // Scheduled messages: built like a send, posted by the backend at `at`.
    QCoro::Task<bool> scheduleText(QDateTime at, QString text, QList<MessageMention> mentions,
                                   QList<TaskMention> taskMentions, QString senderId, QString senderName,
                                   std::optional<QString> senderPhotoUrl);
    QCoro::Task<bool> scheduleFiles(QDateTime at, QList<MessageFile> files, std::optional<QString> caption,
                                    QList<MessageMention> mentions, QList<TaskMention> taskMentions, QString senderId,
                                    QString senderName, std::optional<QString> senderPhotoUrl);
    QCoro::Task<bool> cancelScheduled(ScheduledMessage scheduled);

    // Opens the assets query once per bound conversation; its first result back-fills the
    // index from the loaded messages (once).
    void ensureAssetsListening();

    // Channel changes; false while no conversation is known.
    QCoro::Task<bool> updateDetails(std::optional<QString> name, std::optional<QString> topic,
                                    std::optional<QString> description);
    QCoro::Task<bool> addChannelMembers(records::OrderedMap<QString, QString> members);
    QCoro::Task<bool> removeChannelMember(QString uid);
    QCoro::Task<bool> addBookmark(ChannelBookmark bookmark);
    QCoro::Task<bool> removeBookmark(ChannelBookmark bookmark);

    std::string toString() const;

protected:
    QCoro::Task<> onDispose() override;

private:
    MessagesStore();

    bool _bound() const { return _workspaceId && _conversationId; }
    void _forgetConversation();
    // A live stretch of the loaded messages (the newest page first, see fetchMore()).
    struct _Stretch
    {
        QueryRange range;
        async::Subscription subscription{};
        MessageWindow delivered{};
        bool arrived = false;
    };
    void _restartWindow();
    void _listenStretch(_Stretch &stretch);
    // The stretches' messages into `messages`, their unconfirmed ids, loading and hasMore.
    void _publishStretches();
    void _restartTyping();
    // Writes the user's own typing marker through the repository, without waiting.
    void _writeTyping(std::function<QCoro::Task<>(TypingRepository &)> write);
    void _restartScheduled();
    void _restartConversation();
    void _startAssets();
    void _backfillAssets();
    QCoro::Task<> _search(LatestOnly::Ticket ticket, QString needle, QString workspaceId, QString conversationId);
    // The candidates (recent messages and the window) matching the lower-cased query.
    std::vector<Message> _matching(const QString &needle) const;
    static QString _failureText(std::exception_ptr error);
    void _syncTypingClock();
    void _tickTypingClock();

    // The message the send and schedule actions build from the bound ids, the reply
    // target and the clock.
    Message _buildMessage(MessageContent content, QString senderId, QString senderName,
                          std::optional<QString> senderPhotoUrl) const;
    // sending on, the operation, sending off; the failure in `exception` under tag.
    QCoro::Task<bool> _send(std::string actionName, std::string operation, Message message,
                            std::optional<QDateTime> scheduledAt);
    // busy on and off around a conversation change; logs under the operation's tag.
    template<typename Operation>
    QCoro::Task<bool> _changeConversation(std::string operation, Operation change);

    // Never moved once added (listeners hold their stretch by address).
    std::deque<_Stretch> _stretches;
    rx::Observable<bool> _oldestStretchFull{elementName("_oldestStretchFull"), false};
    async::Subscription _conversationSubscription;
    async::Subscription _typingSubscription;
    async::Subscription _scheduledSubscription;
    async::Subscription _assetsSubscription;
    bool _assetsListening = false;
    bool _assetsBackfilled = false;

    async::TimerHandle _typingClockTimer;
    async::TimerHandle _typingIdleTimer;
    std::optional<QDateTime> _ownMarkerWrittenAt;
    bool _ownMarkerWritten = false;

    LatestOnly _searches;
    std::optional<std::vector<Message>> _recentMessages;

    std::optional<QString> _workspaceId;
    std::optional<QString> _conversationId;
    std::optional<QString> _uid;
};

} // namespace veltrana
