#pragma once

// The page of one open channel or direct message ("/conversation/:conversationId"): the app
// bar with the conversation's title (a lock or channel glyph, the people glyph for a group
// direct message, the partner's status line in a direct message), the message list, the
// typing line and the composer, over the screen's own MessagesStore. Files dragged onto the
// page go to the composer while the page is the one in front.
//
// The store is bound to the active workspace as soon as there is one and follows it when it
// changes. The read mark is written once the page has shown and again when it goes away,
// with the newest loaded message (see markRead()); in between it follows the newest message
// while the reader sees it: the list at its bottom in the active window. A conversation
// left open therefore does not turn unread for its own reader as messages arrive, and one
// left open in a window the user is away from does turn unread.
//
// Stores are found from the context the router builds the page in (ScreenContext::of);
// without a session nothing is bound and the page stays in its loading state. Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/conversation.h"
#include "app/data/models/workspace.h"
#include "app/screens/conversation/message_tile.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/router/typing_page.h"
#include "lib/rx/reaction.h"
#endif

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QAbstractButton;
class QStackedLayout;
class QToolButton;

namespace veltrana {

class ConversationComposer;
class FileDropArea;
class MessageListView;
class MessagesStore;
class PageAppBar;
class PageScaffold;
class TaskMentionStore;
class TextLabel;
class WorkspaceStore;

class ConversationScreen : public QWidget, public TypingPage
{
    Q_OBJECT

public:
    // context: a widget inside the application (the stores are looked up from it); the page
    // may be parented elsewhere later.
    ConversationScreen(QString conversationId, std::optional<Conversation> initialConversation,
                       QWidget *context = nullptr, QWidget *parent = nullptr);
    ~ConversationScreen() override;

    const QString &conversationId() const { return _conversationId; }
    const std::shared_ptr<MessagesStore> &store() const { return _store; }
    MessageListView *messageList() const { return _list; }
    ConversationComposer *composer() const { return _composer; }
    PageAppBar *appBar() const { return _bar; }
    // The composer's field: where typing goes when the conversation opens.
    QWidget *typingTarget() const override;
    // The title as shown, the status line ("" without one), the typing line ("" without one).
    QString titleText() const;
    QString statusText() const;
    QString typingText() const;
    // Which of the list's states shows: the loader, the empty text, the failure of the
    // messages' query (with its retry), or the messages.
    enum class ListState { loading, empty, failed, messages };
    ListState listState() const;
    // The button that starts the failed messages' query again.
    QAbstractButton *retryButton() const { return _retry; }

    // Writes the read mark with the newest loaded message (or the conversation's last
    // message time); nothing without a signed-in user or a bound workspace.
    void markRead();

    // The status line of a direct message for the viewer: the first other member (in the
    // conversation's order) whose status has content and has not expired at now.
    static std::optional<QString> partnerStatus(const Conversation &conversation, const Workspace &workspace,
                                                const QString &viewerUid, const QDateTime &now);

protected:
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    class TileSource;

    void _buildAppBar(PageScaffold *page);
    QWidget *_buildBody(PageScaffold *page, QWidget *lookup);
    QWidget *_buildListStack(QWidget *body);
    QWidget *_buildTypingLine(QWidget *body);
    void _connectList();
    void _watchStores();
    void _bindTo(const std::optional<QString> &workspaceId);
    // markRead() when the newest message is in sight: the page shown in the active window
    // with the list at its bottom.
    void _markReadIfSeen();
    void _renderAppBar();
    void _renderList();
    void _renderTyping();
    bool _isFrontmost() const;
    std::optional<Workspace> _workspace() const;

    QString _conversationId;
    std::optional<Conversation> _initial;
    std::shared_ptr<MessagesStore> _store;
    std::shared_ptr<WorkspaceStore> _workspaces;
    ScreenContext _screenContext;
    std::shared_ptr<TaskMentionStore> _taskMentions;
    std::optional<QString> _myUid;
    std::optional<QString> _boundWorkspaceId;
    std::unique_ptr<TileSource> _source;

    PageAppBar *_bar = nullptr;
    QWidget *_titleGlyph = nullptr;
    TextLabel *_title = nullptr;
    TextLabel *_status = nullptr;
    QToolButton *_menuButton = nullptr;
    int _pinnedCount = 0;
    QStackedLayout *_listStack = nullptr;
    QWidget *_loader = nullptr;
    TextLabel *_empty = nullptr;
    QWidget *_failed = nullptr;
    QAbstractButton *_retry = nullptr;
    MessageListView *_list = nullptr;
    QWidget *_typing = nullptr;
    TextLabel *_typingLabel = nullptr;
    ConversationComposer *_composer = nullptr;
    FileDropArea *_drop = nullptr;
    bool _shownOnce = false;
    QString _markedMessageId; // the newest message of the last read mark

    rx::Disposer _workspaceBinding;
    rx::Disposer _newestWatch;
    rx::Disposer _barWatch;
    rx::Disposer _listWatch;
    rx::Disposer _typingWatch;
    rx::Disposer _sourceWatch;
};

} // namespace veltrana
