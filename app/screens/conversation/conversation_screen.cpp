/*
 * Shows one conversation as a page: app bar, message list or a page standing in for it, typing
 * line and composer, all on one MessagesStore that the screen creates. The constructor builds the
 * widgets, connects the list's signals and starts the reactions last, because reactions that run
 * at once already touch the widgets. The workspace reaction makes the store listen; store changes
 * then come back through the other reactions, which redraw the bar, the stack and the typing line,
 * and renew the tile source that the rows read. The destructor goes the other way: read mark,
 * reactions, widgets, store.
 */
#include "app/screens/conversation/conversation_screen.h"

#include "app/core/logging/shared_logger.h"
#include "app/data/document_conventions.h"
#include "app/data/models/message_names.h"
#include "app/screens/conversation/composer_widgets.h"
#include "app/screens/conversation/conversation_composer.h"
#include "app/screens/conversation/conversation_hooks.h"
#include "app/screens/conversation/message_list_view.h"
#include "app/shell/files/local_media_widgets.h"
#include "app/shell/helpers/screen_navigation.h"
#include "app/shell/layout/collapsible_master_detail.h"
#include "app/shell/root/screen_context.h"
#include "app/ui/kit/badge.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/markup/message_markup.h"
#include "app/shell/markup/message_rich_text.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/profile/member_profile_sheet.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/layout_navigation.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/page_app_bar.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/auth_store.h"
#include "app/stores/conversation_read_store.h"
#include "app/stores/display_names.h"
#include "app/stores/messages_store.h"
#include "app/stores/task_mention_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/snack_bar.h"
#include "lib/async/spawn.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrana {

// The names, photos, statuses, pins and task titles the rows show, from the screen's stores;
// its generation moves whenever any of them may have changed.
class ConversationScreen::TileSource final : public MessageTileSource
{
public:
    explicit TileSource(ConversationScreen *screen) : _screen(screen) {}

    // The first source with an answer wins: the synthetic sender's name, the workspace display
    // name, the viewer's own name from the session, the name stored in the conversation, the
    // member's displayLabel(). A member whose displayName is only spaces therefore gets the
    // conversation's stored name before displayLabel() is tried. nullopt means that no source knew
    // the uid.
    std::optional<QString> memberName(const QString &uid) const override
    {
        if (VeltranaAiBot::isSyntheticSender(uid))
            return VeltranaAiBot::displayNameFor(uid);
        const std::optional<Workspace> &workspace = _workspace;
        const WorkspaceMember *member = workspace ? workspace->members.find(uid) : nullptr;
        if (member && member->displayName && !member->displayName->trimmed().isEmpty())
            return member->displayName->trimmed();
        if (!_viewer.isEmpty() && uid == _viewer && _screen->_screenContext.authStore()) {
            const QString own = resolveDisplayName(uid, nullptr, _screen->_screenContext.peekSession());
            // "Someone" counts as no name here, so the name stored in the conversation still gets
            // its turn.
            if (!own.isEmpty() && own != QLatin1String("Someone"))
                return own;
        }
        if (_conversation)
            if (const QString *stored = _conversation->memberNames.find(uid); stored && !stored->isEmpty())
                return *stored;
        if (member)
            return member->displayLabel();
        return std::nullopt;
    }
    // The workspace photo goes first, so a member's current photo also shows on older messages;
    // the one carried by the message serves senders who are not members or have no photo.
    std::optional<QString> photoUrl(const QString &uid, const Message &message) const override
    {
        const WorkspaceMember *member = _workspace ? _workspace->members.find(uid) : nullptr;
        if (member && member->photoUrl && !member->photoUrl->isEmpty())
            return member->photoUrl;
        return message.senderPhotoUrl;
    }
    // The emoji comes back trimmed; a status with text but a blank emoji gives nullopt, like no
    // status at all.
    std::optional<QString> statusEmoji(const QString &uid) const override
    {
        const WorkspaceMember *member = _workspace ? _workspace->members.find(uid) : nullptr;
        if (!member)
            return std::nullopt;
        const std::optional<MemberStatus> status = member->displayStatus();
        if (status && status->emoji && !status->emoji->trimmed().isEmpty())
            return status->emoji->trimmed();
        return std::nullopt;
    }
    bool isPinned(const QString &messageId) const override
    {
        return _conversation && _conversation->isPinned(messageId);
    }
    std::optional<QString> taskTitle(const QString &projectId, const QString &taskId) const override
    {
        if (!_screen->_taskMentions)
            return std::nullopt;
        // Notes the key even though the method is const: askedTitles() reads these titles again
        // inside the rows reaction, which is how a title that arrives later reaches a row already
        // drawn.
        _asked.insert(projectId + QLatin1Char('/') + taskId);
        return _screen->_taskMentions->titleFor(projectId, taskId);
    }
    QString viewerUid() const override { return _viewer; }
    quint64 generation() const override { return _generation; }

    // Takes the stores' current answers (run by the screen's reaction).
    void refresh(std::optional<Workspace> workspace, std::optional<Conversation> conversation, QString viewer)
    {
        _workspace = std::move(workspace);
        _conversation = std::move(conversation);
        _viewer = std::move(viewer);
        // Grows with each refresh, so rows prepared under an older number can be told from current
        // ones.
        ++_generation;
    }
    // The task titles asked for so far, read (observed) so that a title arriving renews the rows.
    std::vector<std::optional<QString>> askedTitles() const
    {
        std::vector<std::optional<QString>> titles;
        if (!_screen->_taskMentions)
            return titles;
        for (const QString &key : std::as_const(_asked)) {
            // Splits at the first slash: "p1/t7" gives project p1 and task t7. A project id must
            // therefore contain no slash, while a task id may.
            const qsizetype slash = key.indexOf(QLatin1Char('/'));
            titles.push_back(_screen->_taskMentions->titleFor(key.left(slash), key.mid(slash + 1)));
        }
        return titles;
    }
    void bump() { ++_generation; }

private:
    // Not owned. The screen owns this source, so the pointer stays good for the source's whole
    // life.
    ConversationScreen *_screen;
    std::optional<Workspace> _workspace;
    std::optional<Conversation> _conversation;
    QString _viewer;
    quint64 _generation = 1;
    // Keys are added by taskTitle() and not removed; as a set it holds each task once, however
    // many rows mention it.
    mutable QSet<QString> _asked;
};

// context is where the stores are looked up and parent is where the widget hangs; without a
// context the parent serves for both. The tile source receives this before the body has run, which
// works because its constructor just keeps the pointer.
ConversationScreen::ConversationScreen(QString conversationId, std::optional<Conversation> initialConversation,
                                       QWidget *context, QWidget *parent)
    : QWidget(parent), _conversationId(std::move(conversationId)), _initial(std::move(initialConversation)),
      _store(MessagesStore::create()), _source(std::make_unique<TileSource>(this))
{
    setObjectName(QStringLiteral("ConversationScreen"));
    QWidget *lookup = context ? context : parent;
    _workspaces = ScreenContext::of(lookup).store<WorkspaceStore>();
    _taskMentions = ScreenContext::of(lookup).store<TaskMentionStore>();
    _screenContext = ScreenContext::of(lookup);
    // Stays unset when there is no viewer; markRead() and the reaction handler then do nothing.
    if (const QString viewer = _screenContext.peekViewerId(); !viewer.isEmpty())
        _myUid = viewer;

    auto *page = new PageScaffold(this, QString());
    _buildAppBar(page);
    QWidget *body = _buildBody(page, lookup);
    page->setBody(body);

    // Files dropped on the page go to the composer; refused while another page or a dialog
    // covers it.
    _drop = new FileDropArea(body, QStringLiteral("Drop to attach"), QStringLiteral("Any file type, up to 25 MB each"),
                             [this](std::vector<DroppedFile> files) {
                                 if (_isFrontmost())
                                     _composer->addDroppedFiles(std::move(files));
                             });
    _drop->setAccepting([this] { return _isFrontmost(); });

    _connectList();
    _watchStores();
}

// The app bar: the leading widget, the title (glyph, name and status line), search and the
// conversation menu.
void ConversationScreen::_buildAppBar(PageScaffold *page)
{
    _bar = page->appBar();
    _bar->setLeading(new DetailLeading(QStringLiteral("/messaging")));
    auto *titleBox = new QWidget(_bar);
    auto *titleColumn = new QVBoxLayout(titleBox);
    titleColumn->setContentsMargins(insets::none);
    titleColumn->setSpacing(space::none);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(space::xs);
    // The stretches on both sides keep glyph and name centred as a pair. A hidden glyph takes no
    // room, so the name alone is centred then.
    titleRow->addStretch(1);
    _titleGlyph = new VGlyph(QStringLiteral("channel"), 20, std::nullopt, false, titleBox);
    titleRow->addWidget(_titleGlyph, 0, Qt::AlignVCenter);
    _title = new TextLabel(TextRole::titleMedium, QStringLiteral("…"), titleBox);
    _title->setObjectName(QStringLiteral("conversationTitle"));
    _title->setWeight(600);
    _title->setElideMode(Qt::ElideRight);
    titleRow->addWidget(_title, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    titleColumn->addLayout(titleRow);
    _status = new TextLabel(TextRole::labelSmall, QString(), titleBox);
    _status->setObjectName(QStringLiteral("conversationStatus"));
    _status->setElideMode(Qt::ElideRight);
    _status->setAlignment(Qt::AlignCenter);
    _status->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    _status->hide();
    titleColumn->addWidget(_status);
    _bar->setTitleWidget(titleBox);
    // Asked once, while the bar is built: a hook set later adds no button to a screen that already
    // exists. The click handler captures a copy of the function, not the reference.
    if (const auto &search = ConversationHooks::search()) {
        auto *button = new IconButton(QStringLiteral("search"), QStringLiteral("Search in conversation"),
                                      IconButtonSize::large, _bar);
        connect(button, &QToolButton::clicked, this, [this, search] {
            // The search keeps this callback and may call it when the screen is already gone; the
            // QPointer is null then and the call does nothing.
            search(this, _store, [self = QPointer<ConversationScreen>(this)](const QString &messageId) {
                if (self)
                    self->_list->showMessage(messageId);
            });
        });
        _bar->addAction(button);
    }
    if (const auto &drawer = ConversationHooks::drawer()) {
        auto *button =
            new IconButton(QStringLiteral("sidebar"), QStringLiteral("Conversation menu"), IconButtonSize::large, _bar);
        connect(button, &QToolButton::clicked, this, [this, drawer] { drawer(this, _store); });
        // Kept for _renderAppBar(), which puts the number of pinned messages on it.
        _menuButton = button;
        _bar->addAction(button);
    }
}

// The body: the list (or its loader or empty text), the typing line and the composer.
QWidget *ConversationScreen::_buildBody(PageScaffold *page, QWidget *lookup)
{
    auto *body = new QWidget(page);
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(insets::none);
    bodyColumn->setSpacing(space::none);
    // The stretch gives the list all spare height; the typing line and the composer take what they
    // need, so the list shrinks when either grows.
    bodyColumn->addWidget(_buildListStack(body), 1);
    bodyColumn->addWidget(_buildTypingLine(body));
    // The composer gets lookup as its context because body hangs under this screen, which may
    // itself have no parent yet to find the stores through.
    _composer = new ConversationComposer(_store, body, lookup);
    bodyColumn->addWidget(_composer);
    return body;
}

// The list with its loader and its empty text, one at a time.
QWidget *ConversationScreen::_buildListStack(QWidget *body)
{
    auto *listBox = new QWidget(body);
    _listStack = new QStackedLayout(listBox);
    auto *loaderBox = new QWidget(listBox);
    auto *loaderLayout = new QVBoxLayout(loaderBox);
    _loader = new Loader(24, loaderBox);
    loaderLayout->addWidget(_loader, 0, Qt::AlignCenter);
    // QStackedLayout makes the first widget added the current one, so the loader shows until
    // _renderList() chooses a page.
    _listStack->addWidget(loaderBox);
    auto *emptyBox = new QWidget(listBox);
    auto *emptyLayout = new QVBoxLayout(emptyBox);
    emptyLayout->setContentsMargins(insets::all(space::xxl));
    _empty = new TextLabel(TextRole::bodyMedium, QStringLiteral("No messages yet — say hello 👋"), emptyBox);
    _empty->setObjectName(QStringLiteral("emptyConversation"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    _empty->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    // The whole width for the line (a wrapping label aligned in its cell would take a narrow
    // width and break it), centred in it.
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(_empty);
    emptyLayout->addStretch(1);
    // The stack holds the box, not the label. _renderList() and listState() find this page as
    // _empty->parentWidget(), and the loader's page in the same way, so putting another widget in
    // between would break both.
    _listStack->addWidget(emptyBox);
    // A failed load says so and offers to try again, rather than looking like an empty
    // conversation.
    _failed = new QWidget(listBox);
    _failed->setObjectName(QStringLiteral("failedConversation"));
    auto *failedLayout = new QVBoxLayout(_failed);
    failedLayout->setContentsMargins(insets::all(space::xxl));
    failedLayout->setSpacing(space::m);
    auto *failedText = new TextLabel(TextRole::bodyMedium, QStringLiteral("Could not load the messages."), _failed);
    failedText->setAlignment(Qt::AlignCenter);
    failedText->setWordWrap(true);
    failedText->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    auto *retry = new TextButton(QStringLiteral("Try again"), ButtonVariant::tonal, _failed);
    _retry = retry;
    connect(retry, &QAbstractButton::clicked, this, [this] { _store->retryMessages(); });
    failedLayout->addStretch(1);
    failedLayout->addWidget(failedText);
    failedLayout->addWidget(retry, 0, Qt::AlignHCenter);
    failedLayout->addStretch(1);
    _listStack->addWidget(_failed);
    // The list gets a bare pointer to the tile source, so it must go first; the destructor deletes
    // the list in its body, before the members are destroyed.
    _list = new MessageListView(_store, _source.get(), listBox);
    _listStack->addWidget(_list);
    return listBox;
}

// "… is typing" under the list, hidden until someone types.
QWidget *ConversationScreen::_buildTypingLine(QWidget *body)
{
    _typing = new QWidget(body);
    auto *typingRow = new QHBoxLayout(_typing);
    typingRow->setContentsMargins(space::l, space::none, space::l, space::xs);
    typingRow->setSpacing(space::s);
    typingRow->addWidget(new TypingSpinner(_typing), 0, Qt::AlignVCenter);
    _typingLabel = new TextLabel(TextRole::labelSmall, QString(), _typing);
    _typingLabel->setObjectName(QStringLiteral("typingLine"));
    _typingLabel->setElideMode(Qt::ElideRight);
    _typingLabel->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    QFont italic = _typingLabel->font();
    italic.setItalic(true);
    _typingLabel->setFont(italic);
    typingRow->addWidget(_typingLabel, 1);
    _typing->hide();
    return _typing;
}

// What a tap on a row of the list asks for.
void ConversationScreen::_connectList()
{
    connect(_list, &MessageListView::profileRequested, this, [this](const QString &uid) {
        // A tap on a synthetic sender opens nothing.
        if (!VeltranaAiBot::isSyntheticSender(uid))
            async::spawn(showMemberProfileSheet(this, uid), "ConversationScreen.profile");
    });
    connect(_list, &MessageListView::linkActivated, this, [](const QString &address) {
        // An address that linkTarget() gives no URL for is ignored.
        if (const auto url = linkTarget(address))
            async::spawn(openMarkupLink(*url), "ConversationScreen.link");
    });
    connect(_list, &MessageListView::taskRequested, this, [this](const QString &projectId, const QString &taskId) {
        openTaskForLayout(this, projectId, taskId);
    });
    // Looks the message up by id at the time of the tap, since its row may have moved or gone by
    // then, and returns a copy of its files. The result is empty when the message has left the
    // list or is not a files message; the range checks below then drop the tap. With two files,
    // index 1 opens the second and index 2 opens nothing.
    const auto filesOf = [this](const QString &messageId) -> std::vector<MessageFile> {
        const int row = _list->messageModel()->rowOf(messageId);
        const auto *files = row < 0 ? nullptr : _list->messageModel()->row(row).message->content.as<FilesMessageContent>();
        return files ? std::vector<MessageFile>(files->files.begin(), files->files.end()) : std::vector<MessageFile>();
    };
    connect(_list, &MessageListView::mediaRequested, this, [this, filesOf](const QString &messageId, int index) {
        const std::vector<MessageFile> files = filesOf(messageId);
        if (index >= 0 && index < int(files.size()))
            openMediaViewer(this, files, files[std::size_t(index)]);
    });
    connect(_list, &MessageListView::fileRequested, this, [this, filesOf](const QString &messageId, int index) {
        const std::vector<MessageFile> files = filesOf(messageId);
        if (index >= 0 && index < int(files.size()))
            async::spawn(openMessageFile(this, files[std::size_t(index)], files), "ConversationScreen.file");
    });
    connect(_list, &MessageListView::reactionToggled, this, [this](const QString &messageId, const QString &emoji) {
        const int row = _list->messageModel()->rowOf(messageId);
        // Without a viewer there is nobody to record the reaction for, and a message that has left
        // the list can no longer be toggled.
        if (row < 0 || !_myUid)
            return;
        spawnReportingFailure(this, _store->toggleReaction(*_list->messageModel()->row(row).message, emoji, *_myUid),
                              QStringLiteral("Could not update reaction"), "ConversationScreen.reaction");
    });
    connect(_list, &MessageListView::messageActionsRequested, this,
            [this](const QString &messageId, const QPoint &globalPos) {
                // Asked at each request, unlike the hooks of the app bar, so this one takes effect
                // whenever it is set.
                const auto &open = ConversationHooks::messageActions();
                const int row = _list->messageModel()->rowOf(messageId);
                if (!open || row < 0)
                    return;
                MessageActionsRequest request;
                request.context = this;
                // A copy, so the request keeps the message as it was when asked for, even if the
                // list changes while the actions are open.
                request.message = *_list->messageModel()->row(row).message;
                request.myUid = _source->viewerUid();
                // Captures the bare screen, as context does, so it may be called only while the
                // screen lives.
                request.resolveName = [this](const QString &uid) { return _source->memberName(uid); };
                request.store = _store;
                request.globalPos = globalPos;
                open(request);
            });
    // The newest message read where it arrives moves the read mark: when the reader scrolls
    // down to it, when it arrives while they are at the bottom, and when they come back to
    // the window with the list at the bottom (see markRead()).
    connect(_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _markReadIfSeen(); });
}

// The reactions that follow the stores: the workspace the messages come from, the rows'
// names and titles, the newest message, and the app bar, list and typing line.
void ConversationScreen::_watchStores()
{
    // The store follows the active workspace.
    if (_workspaces) {
        // Tracks the id alone, and _bindTo() ignores an id it already has, so a renamed workspace
        // or a changed member does not restart listening. fireImmediately binds during
        // construction when a workspace is already active.
        _workspaceBinding = rx::reaction(
            "ConversationScreen.workspace",
            [this]() -> std::optional<QString> {
                const auto live = _workspaces->activeWorkspaceLive.get();
                return live ? std::optional<QString>(live->id) : std::nullopt;
            },
            [this](const std::optional<QString> &id) { _bindTo(id); },
            rx::ReactionOptions<std::optional<QString>>{.fireImmediately = true, .equals = {}});
    }
    // Everything the rows depend on is read in the first function, because reads there are the
    // ones tracked. The titles are not handed to refresh(): they are part of the tuple so that a
    // title arriving changes it and runs the effect. This reaction starts before the ones below,
    // so the source holds its names and pins by the time they run.
    _sourceWatch = rx::reaction(
        "ConversationScreen.rows",
        [this] {
            std::optional<Workspace> workspace = _workspaces ? _workspaces->activeWorkspaceLive.get() : std::nullopt;
            std::optional<Conversation> conversation = _store->conversation.get();
            QString viewer = _screenContext.viewerId();
            std::vector<std::optional<QString>> titles = _source->askedTitles();
            return std::make_tuple(std::move(workspace), std::move(conversation), std::move(viewer), std::move(titles));
        },
        [this](const auto &state) {
            // The source comes first: the list, told of the change, asks it for the new generation
            // and names.
            _source->refresh(std::get<0>(state), std::get<1>(state), std::get<2>(state));
            _list->sourceChanged();
        },
        rx::ReactionOptions<std::tuple<std::optional<Workspace>, std::optional<Conversation>, QString,
                                       std::vector<std::optional<QString>>>>{.fireImmediately = true, .equals = {}});
    _newestWatch = rx::reaction(
        "ConversationScreen.newest",
        [this]() -> QString {
            // The messages are ordered newest first, so the front one is the newest; an empty id
            // stands for an empty list.
            const std::vector<SharedMessage> &messages = _store->messages.items();
            return messages.empty() ? QString() : messages.front()->id;
        },
        [this](const QString &) {
            // Once the list has taken the message in (and stuck to the bottom). The user's own
            // message is read wherever the list stands and whichever window is in front (files
            // dropped from another program's window, sent with a click): what one sends never
            // makes the conversation unread.
            QPointer<ConversationScreen> self(this);
            QMetaObject::invokeMethod(
                this,
                [self] {
                    if (!self)
                        return;
                    const std::vector<SharedMessage> &messages = self->_store->messages.peek();
                    // An own message skips the tests of window and scroll position but still needs
                    // the screen to have been shown once, so a page built and not yet shown marks
                    // nothing here.
                    if (self->_shownOnce && self->_myUid && !messages.empty()
                        && messages.front()->senderId == *self->_myUid)
                        self->markRead();
                    else
                        self->_markReadIfSeen();
                },
                Qt::QueuedConnection);
        });
    // These run once now and again when a store value they read through get() changes. They write
    // to the title, the stack and the typing label, which is why _buildAppBar() and _buildBody()
    // must have run before.
    _barWatch = rx::autorun("ConversationScreen.appBar", [this] { _renderAppBar(); });
    _listWatch = rx::autorun("ConversationScreen.list", [this] { _renderList(); });
    _typingWatch = rx::autorun("ConversationScreen.typing", [this] { _renderTyping(); });
}

// Marks the conversation read while the store still has its messages, without asking whether the
// list is at the bottom: leaving the page counts as having read it. The reactions end before the
// widgets are deleted because their functions write to those widgets.
ConversationScreen::~ConversationScreen()
{
    markRead();
    _workspaceBinding.dispose();
    _newestWatch.dispose();
    _barWatch.dispose();
    _listWatch.dispose();
    _typingWatch.dispose();
    _sourceWatch.dispose();
    // The composer and the list hold the store; they go first, then the store ends (the
    // user's typing marker is cleared, the subscriptions cancelled).
    delete _drop;
    _drop = nullptr;
    // Deleting a child takes it out of its parent, so the base destructor does not delete it
    // again. The pointer is cleared because typingTarget() tests it.
    delete _composer;
    _composer = nullptr;
    delete _list;
    _list = nullptr;
    _store->clearTyping();
    // A destructor cannot be a coroutine and wait, so the end of the store is spawned.
    async::spawn(_store->dispose(), "ConversationScreen.dispose");
}

// Acts on the first show alone: std::exchange sets the flag and returns its old value, which is
// true from the second show on. The flag also lets _markReadIfSeen() through from then on. This
// first mark is made wherever the list stands.
void ConversationScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (std::exchange(_shownOnce, true))
        return;
    // After the first frame.
    QPointer<ConversationScreen> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->markRead();
        },
        Qt::QueuedConnection);
}

bool ConversationScreen::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // Coming back to the window moves no scroll bar and brings no message, so neither of the other
    // triggers would mark what arrived meanwhile.
    if (event->type() == QEvent::WindowActivate)
        _markReadIfSeen();
    return handled;
}

// Counts as seen when the screen has been shown, is visible in the active window, has the list as
// its current page and the list is at the bottom. Three messages arriving while the reader is
// scrolled up thus mark nothing; reaching the bottom marks the newest, which covers all three.
// Callers may call it as often as they like, since markRead() drops a repeated message.
void ConversationScreen::_markReadIfSeen()
{
    if (_shownOnce && isVisible() && isActiveWindow() && _listStack->currentWidget() == _list && _list->isAtBottom())
        markRead();
}

// Without an active workspace the store stays with the last one rather than being unbound, and an
// id already bound does not start listening again.
void ConversationScreen::_bindTo(const std::optional<QString> &workspaceId)
{
    if (!workspaceId || workspaceId == _boundWorkspaceId)
        return;
    // Set before listen(), so that a _renderList() set off by a store change in that call already
    // sees a bound workspace.
    _boundWorkspaceId = workspaceId;
    _store->listen(*workspaceId, _conversationId, _initial, _myUid);
    if (_taskMentions)
        _taskMentions->bindWorkspace(workspaceId);
}

// The time of the mark is that of the newest message or, with no messages loaded, the
// lastMessageAt of the store's conversation, then of the one given to the constructor. It reads
// with peek(), so a reaction that reaches this method does not come to depend on the messages.
void ConversationScreen::markRead()
{
    if (!_myUid || !_boundWorkspaceId)
        return;
    const std::vector<SharedMessage> &messages = _store->messages.peek();
    const Message *newest = messages.empty() ? nullptr : messages.front().get();
    std::optional<QDateTime> at;
    if (newest)
        at = newest->createdAt;
    else if (const auto &conversation = _store->conversation.peek(); conversation && conversation->lastMessageAt)
        at = conversation->lastMessageAt;
    else if (_initial && _initial->lastMessageAt)
        at = _initial->lastMessageAt;
    // A newest message without a valid time ends here too: the fallbacks above apply when there is
    // no message, not when its time is missing.
    if (!at || !at->isValid())
        return;
    const auto reads = _screenContext.store<ConversationReadStore>();
    if (!reads)
        return;
    // Opened before the messages load, the page marks lastMessageAt and leaves _markedMessageId
    // empty. When message m9 arrives its id differs, so it is marked; further calls with m9 stop
    // here. Marks made without a message are not filtered.
    if (newest && newest->id == _markedMessageId)
        return; // already marked with it
    // Set after the last early return, so a call that marked nothing does not keep a later one
    // from marking the same message, and before the write starts, so calls made while it runs do
    // not repeat it.
    _markedMessageId = newest ? newest->id : QString();
    const std::optional<QString> messageId = newest ? std::optional<QString>(newest->id) : std::nullopt;
    async::spawn(reads->markRead(*_myUid, _conversationId, *at, messageId), "ConversationScreen.markRead");
}

// Gives the status of the first member, in memberIds order, who is not the viewer and whose status
// has content and has not expired. The comparison is strict: at 12:00 a status that expires at
// 12:00 still shows and one that expired at 11:59 is skipped. Without expiresAt it does not
// expire.
std::optional<QString> ConversationScreen::partnerStatus(const Conversation &conversation, const Workspace &workspace,
                                                         const QString &viewerUid, const QDateTime &now)
{
    for (const QString &uid : conversation.memberIds) {
        if (uid == viewerUid)
            continue;
        const WorkspaceMember *member = workspace.members.find(uid);
        if (!member || !member->status || !member->status->hasContent())
            continue;
        if (member->status->expiresAt && *member->status->expiresAt < now)
            continue;
        return member->status->label();
    }
    return std::nullopt;
}

// Reads with get(), so a reaction that calls this, such as _renderAppBar(), follows the active
// workspace.
std::optional<Workspace> ConversationScreen::_workspace() const
{
    return _workspaces ? _workspaces->activeWorkspaceLive.get() : std::nullopt;
}

void ConversationScreen::_renderAppBar()
{
    std::optional<Conversation> conversation = _store->conversation.get();
    // Until the store has the conversation, the one the page was opened with supplies title, glyph
    // and pins; with neither, the title stays "…".
    if (!conversation)
        conversation = _initial;
    const QString viewer = _screenContext.viewerId();
    _title->setText(conversation ? conversationTitleFor(*conversation, viewer, _workspace())
                                 : QStringLiteral("…"));
    // A private channel gets the lock and any other channel the channel glyph. Otherwise three or
    // more members give "people", and a conversation of two has no glyph.
    QString glyph;
    if (conversation && conversation->type == ConversationType::channel)
        glyph = conversation->isPrivate ? QStringLiteral("lock") : QStringLiteral("channel");
    else if (conversation && conversation->memberIds.size() > 2)
        glyph = QStringLiteral("people");
    // An empty name is not passed on: the glyph keeps its last name and is hidden below.
    if (auto *g = static_cast<VGlyph *>(_titleGlyph); !glyph.isEmpty())
        g->setName(glyph);
    _titleGlyph->setVisible(!glyph.isEmpty());
    std::optional<QString> status;
    const std::optional<Workspace> workspace = _workspace();
    if (conversation && conversation->type == ConversationType::directMessage && workspace)
        status = partnerStatus(*conversation, *workspace, viewer, nowForRecord());
    _status->setText(status.value_or(QString()));
    _status->setVisible(status.has_value());
    _pinnedCount = conversation ? int(conversation->pinnedMessageIds.size()) : 0;
    // The button exists only when a drawer is registered. Zero pins pass nullopt, which takes the
    // badge away instead of showing "0".
    if (_menuButton)
        static_cast<IconButton *>(_menuButton)
            ->setBadge(_pinnedCount > 0 ? std::optional(QString::number(_pinnedCount)) : std::nullopt);
}

void ConversationScreen::_renderList()
{
    // All three values are read before any branch, so this runs again when any of them changes,
    // whichever page was chosen last.
    const bool loading = _store->loading.get();
    const bool empty = _store->messages.empty();
    const bool failed = _store->messagesFailure.get().has_value();
    QWidget *shown = _list;
    // Loaded messages win over everything: a later failure or reload does not take the list away.
    // With no messages, a failure goes before the loader. An unbound workspace counts as loading,
    // because the store has not been asked yet and "No messages yet" would be a claim too early.
    if (empty && failed)
        shown = _failed;
    else if (empty)
        shown = loading || !_boundWorkspaceId ? _loader->parentWidget() : _empty->parentWidget();
    if (_listStack->currentWidget() != shown)
        _listStack->setCurrentWidget(shown);
}

void ConversationScreen::_renderTyping()
{
    const std::optional<QString> label = _store->typingLabel.get();
    _typingLabel->setText(label.value_or(QString()));
    _typing->setVisible(label.has_value());
}

// Two kinds of cover are tested separately: a Qt modal widget anywhere in the application, and the
// application's own overlay in this window.
bool ConversationScreen::_isFrontmost() const
{
    if (!isVisible() || QApplication::activeModalWidget())
        return false;
    return !ModalOverlay::topmost(window());
}

QString ConversationScreen::titleText() const
{
    return _title->text();
}

QString ConversationScreen::statusText() const
{
    // isVisibleTo() asks whether the label would show if the screen did, so the answer is right
    // even while the screen itself is hidden. It takes a non-const widget, hence the cast.
    return _status->isVisibleTo(const_cast<ConversationScreen *>(this)) ? _status->text() : QString();
}

QString ConversationScreen::typingText() const
{
    return _typing->isVisibleTo(const_cast<ConversationScreen *>(this)) ? _typingLabel->text() : QString();
}

// Read back from the stack instead of being kept apart, so it matches what _renderList() last
// chose. The loader is what remains after the other three pages.
ConversationScreen::ListState ConversationScreen::listState() const
{
    if (_listStack->currentWidget() == _list)
        return ListState::messages;
    if (_listStack->currentWidget() == _failed)
        return ListState::failed;
    return _listStack->currentWidget() == _empty->parentWidget() ? ListState::empty : ListState::loading;
}

// Null once the destructor has deleted the composer.
QWidget *ConversationScreen::typingTarget() const
{
    return _composer ? _composer->field() : nullptr;
}

// The conversation the opener passed along, if any, is copied into the screen, so the title can
// show before the store has loaded. Only a context is given, and the constructor finds the stores
// through it.
VELTRANA_ROUTE_PAGE(conversation, [](const PageState &state, QWidget *context) -> QWidget * {
    const Conversation *known = state.extraAs<Conversation>();
    return new ConversationScreen(state.pathParameter(QStringLiteral("conversationId")),
                                  known ? std::optional<Conversation>(*known) : std::nullopt, context);
});

} // namespace veltrana
