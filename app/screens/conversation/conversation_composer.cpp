/*
 * Runs the line where a message is written: it turns typing into suggestions, drafts and typing
 * notices, and sends, schedules or edits the result through the MessagesStore. The field holds
 * plain names, while two maps remember which of them stand for members or tasks; tokenize joins
 * both again just before a send or a save. State in the store drives the banners and the edit mode
 * through reactions, whereas the mention flags and the upload state are plain values whose changes
 * are followed by explicit render calls. The flag _settingText separates text set by the program
 * from text the user typed.
 */
#include "app/screens/conversation/conversation_composer.h"

#include "app/core/models/date_only.h"
#include "app/data/models/message_names.h"
#include "app/screens/conversation/composer_attachments.h"
#include "app/screens/conversation/composer_widgets.h"
#include "app/screens/conversation/conversation_hooks.h"
#include "app/screens/conversation/schedule_sheet.h"
#include "app/screens/conversation/scheduled_sending.h"
#include "app/screens/shared/composer_input.h"
#include "app/shell/helpers/readable_messages.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/auth_store.h"
#include "app/stores/display_names.h"
#include "app/stores/messages_store.h"
#include "app/stores/projects_store.h"
#include "app/stores/session_preferences.h"
#include "app/stores/task_mention_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/chip.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/snack_bar.h"
#include "app/ui/widgets/wrap_layout.h"
#include "lib/async/spawn.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>

namespace veltrana {

namespace {

// Matches a # at the start or after white space, with up to 30 characters after it that are
// neither # nor white space. It is run on the text before the caret: "see #fix" gives "fix" as the
// second capture, "a#fix" gives no match, and a bare # gives an empty query. Inserting a task
// replaces what this same expression finds.
const QRegularExpression &trailingTaskQuery()
{
    static const QRegularExpression re(QStringLiteral("(^|\\s)#([^#\\s]{0,30})$"));
    return re;
}

void clearLayout(QLayout *layout)
{
    // takeAt hands the item over to the caller, so it is deleted here. The widget goes by
    // deleteLater instead, because this can run inside the click of one of these very chips: the
    // click calls insertMention, which renders the candidates anew and clears the row.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

} // namespace

// ---- composer ---------------------------------------------------------------------------------

WorkspaceMember ConversationComposer::aiTeammate()
{
    // Made up here and not part of the workspace's member list; memberCandidates adds it by hand,
    // and once chosen its uid is recorded in _mentions like that of any member.
    WorkspaceMember member;
    member.uid = QString::fromLatin1(VeltranaAiBot::kBotId);
    member.displayName = QStringLiteral("veltrana");
    member.role = WorkspaceRole::member;
    return member;
}

// The order of the steps matters. _watchStore comes after the stores, the rows and the field's
// connections, because it may restore a draft at once; that sets the field's text and so runs
// _onTextChanged, which uses all of them. The stores are looked up from the given context, or from
// the parent when there is none.
ConversationComposer::ConversationComposer(std::shared_ptr<MessagesStore> store, QWidget *parent,
                                           const QWidget *context)
    : QWidget(parent), _store(std::move(store))
{
    setObjectName(QStringLiteral("ConversationComposer"));
    _findStores(context ? context : parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(space::s, space::xs, space::s, space::s);
    column->setSpacing(space::none);

    _buildBanners(column);
    _attachments = new ComposerAttachments(this);
    _attachments->setComposerEntries({
        .scheduleSubtitle = [this] { return scheduleEntrySubtitle(); },
        .schedule = [this] { return openScheduleSheet(); },
        .link = [this] { return insertLink(); },
        .gif = [this] { return pickGif(); },
    });
    column->addWidget(_attachments);

    _buildSuggestionRows(column);
    ComposerInputFrame *frame = _buildInputFrame();
    // A banner never lies over the composer, where a click meant for typing would open it and
    // where it would hide the staged files, the suggestions and the reply being written.
    SnackBarHost::keepClear(this);
    column->addWidget(frame);
    _connectField(frame);
    _watchStore();
    _renderAttachButton();
}

// Over the field: the scheduled messages, the chosen send time, and the edit and reply banners.
void ConversationComposer::_buildBanners(QVBoxLayout *column)
{
    _strips = new ScheduledStrips(_store, this);
    column->addWidget(_strips);
    _chip = new ScheduledChip(this);
    _chip->setContentsMargins(insets::none);
    _chip->hide();
    // Goes through setScheduledAt so that the stored time and the chip vanish together; otherwise
    // the next send would still be scheduled with no chip to show it.
    connect(_chip, &ScheduledChip::cleared, this, [this] { setScheduledAt(std::nullopt); });
    column->addWidget(_chip);
    column->addSpacing(space::none);

    _editBanner = new ComposerBanner(
        QStringLiteral("edit"), [] { return withOpacity(currentTheme().colorScheme.tertiaryContainer, 0.6); }, this);
    _editBanner->setObjectName(QStringLiteral("editBanner"));
    _editBanner->label()->setText(QStringLiteral("Editing message"));
    // The button changes the store and not the banner: _renderBanners hides the banner, and
    // _onEditingChanged empties the field, once the store has no message to edit. The reply
    // banner's button works the same way, but leaves the field's text alone.
    connect(_editBanner, &ComposerBanner::closed, this, [this] { _store->setEditing(std::nullopt); });
    _editBanner->hide();
    column->addWidget(_editBanner);
    column->addSpacing(space::none);
    _replyBanner = new ComposerBanner(
        QStringLiteral("reply"), [] { return withOpacity(currentTheme().colorScheme.surfaceContainerHighest, 0.6); },
        this);
    _replyBanner->setObjectName(QStringLiteral("replyBanner"));
    connect(_replyBanner, &ComposerBanner::closed, this, [this] { _store->setReplyingTo(std::nullopt); });
    _replyBanner->hide();
    column->addWidget(_replyBanner);
}

// The rows of member and task suggestions while a mention is typed (hidden until then).
void ConversationComposer::_buildSuggestionRows(QVBoxLayout *column)
{
    _memberChips = new QWidget(this);
    _memberChips->setObjectName(QStringLiteral("memberCandidates"));
    // _renderCandidates reaches this layout and the one of the task row through layout(), so both
    // are set before anything can render.
    auto *memberWrap = new WrapLayout(_memberChips, 6, 0);
    memberWrap->setContentsMargins(space::none, space::none, space::none, space::xs);
    _memberChips->hide();
    column->addWidget(_memberChips);
    _taskChips = new QWidget(this);
    _taskChips->setObjectName(QStringLiteral("taskCandidates"));
    auto *taskWrap = new WrapLayout(_taskChips, 6, 0);
    taskWrap->setContentsMargins(space::none, space::none, space::none, space::xs);
    _taskChips->hide();
    column->addWidget(_taskChips);
}

// The rounded frame: the attach button, the field and the send button.
ComposerInputFrame *ConversationComposer::_buildInputFrame()
{
    auto *frame = new ComposerInputFrame(this);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(insets::all(space::xs));
    row->setSpacing(space::none);
    // As large as the send button at the other end.
    auto *attach = new IconButton(QStringLiteral("addCircle"), QStringLiteral("Attach"), IconButtonSize::large, frame);
    attach->setObjectName(QStringLiteral("attachButton"));
    _attach = attach;
    row->addWidget(_attach, 0, Qt::AlignBottom);
    _field = new ComposerField(frame);
    frame->setFocusTarget(_field);
    auto *fieldBox = new QVBoxLayout;
    fieldBox->setContentsMargins(insets::symmetric(space::xs, space::s));
    fieldBox->addWidget(_field);
    row->addLayout(fieldBox, 1);
    row->addSpacing(space::xs);
    _send = new IconButton(QStringLiteral("send"), QStringLiteral("Send"), IconButtonSize::large, frame);
    _send->setVariant(IconButtonVariant::filled);
    _send->setObjectName(QStringLiteral("sendButton"));
    row->addWidget(_send, 0, Qt::AlignBottom);
    return frame;
}

// What typing, submitting and the frame's buttons do.
void ConversationComposer::_connectField(ComposerInputFrame *frame)
{
    _field->setSuggestionRows({_memberChips, _taskChips});
    // Closing only lowers the two flags; the typed @ or # stays in the field. The next edit or
    // caret move that still finds a query before the caret raises the flag again and shows the
    // row.
    connect(_field, &ComposerField::suggestionsClosed, this, [this] {
        _mentionActive = false;
        _taskMentionActive = false;
        _renderCandidates();
    });
    connect(_field, &QPlainTextEdit::textChanged, this, &ConversationComposer::_onTextChanged);
    // A caret move alone can enter or leave a query, since only the text before the caret counts.
    // One keystroke may therefore run _onTextChanged twice, which is why that method compares
    // before it renders. Moves caused by the program's own changes are skipped.
    connect(_field, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (!_settingText)
            _onTextChanged();
    });
    connect(_field, &ComposerField::submitted, this, [this] { async::spawn(send(), "ConversationComposer.send"); });
    connect(_send, &QAbstractButton::clicked, this, [this] { async::spawn(send(), "ConversationComposer.send"); });
    connect(_field, &QPlainTextEdit::textChanged, frame, [frame] { frame->update(); });
    connect(_attach, &QAbstractButton::clicked, this,
            [this] { async::spawn(_runAttachMenu(), "ConversationComposer.attach"); });
    // isUploading is a plain value that the send button's autorun cannot observe, so both buttons
    // are brought up to date by hand here.
    connect(_attachments, &ComposerAttachments::uploadingChanged, this, [this] {
        _renderSendButton();
        _renderAttachButton();
    });
}

// The attach menu and what was chosen in it (a file dialog, a sheet); then the keyboard is back
// in the field, unless a sheet or dialog is still open.
QCoro::Task<> ConversationComposer::_runAttachMenu()
{
    // The composer may be destroyed while a sheet or file dialog is open. The pointer is then null
    // and must be tested before a member is touched after the wait; the other coroutines here do
    // the same.
    const QPointer<ConversationComposer> self(this);
    auto choosing = _attachments->showAttachMenu();
    co_await std::move(choosing);
    if (!self || !_field->isVisible() || ModalOverlay::topmost(window()))
        co_return;
    _field->setFocus(Qt::OtherFocusReason);
}

// The reactions to the store: the message being edited or replied to, the conversation's draft, and the banners, send button and suggestions.
void ConversationComposer::_watchStore()
{
    _editingReaction = rx::reaction(
        "ConversationComposer.editing", [this] { return _store->editingMessage.get(); },
        [this](const std::optional<Message> &message) { _onEditingChanged(message); });
    // Replying means typing: the field takes the keyboard (as it does for an edit).
    _replyReaction = rx::reaction(
        "ConversationComposer.replying",
        [this]() -> std::optional<QString> {
            const auto &replying = _store->replyingTo.get();
            // Reduced to the id, so that a change inside the message being replied to leaves the
            // value equal, while choosing another message gives a new one.
            return replying ? std::optional<QString>(replying->id) : std::nullopt;
        },
        [this](const std::optional<QString> &id) {
            if (id)
                _field->setFocus(Qt::OtherFocusReason);
        });
    _conversationReaction = rx::reaction(
        "ConversationComposer.conversation",
        [this]() -> std::optional<QString> {
            const auto &conversation = _store->conversation.get();
            return conversation ? std::optional<QString>(conversation->id) : std::nullopt;
        },
        [this](const std::optional<QString> &id) {
            // Text already in the field stays when the conversation changes; a draft comes in only
            // where nothing was written.
            if (id && _field->toPlainText().isEmpty())
                _restoreDraftFor(*id);
        });
    // The conversation may have been set before this composer existed, so its draft is fetched
    // directly as well. _restoreDraftFor checks for an empty field again, so it cannot overwrite
    // text by being called twice.
    if (const auto &conversation = _store->conversation.peek())
        _restoreDraftFor(conversation->id);
    _bannerWatch = rx::autorun("ConversationComposer.banners", [this] { _renderBanners(); });
    _sendWatch = rx::autorun("ConversationComposer.send", [this] { _renderSendButton(); });
    _candidateWatch = rx::autorun("ConversationComposer.candidates", [this] { _renderCandidates(); });
}

ConversationComposer::~ConversationComposer()
{
    // The callbacks hold a bare pointer to this composer and use its child widgets. They are
    // stopped before members and children are destroyed, so that no late change in a store runs
    // one of them on a half-destroyed object.
    _editingReaction.dispose();
    _replyReaction.dispose();
    _conversationReaction.dispose();
    _bannerWatch.dispose();
    _sendWatch.dispose();
    _candidateWatch.dispose();
}

void ConversationComposer::_findStores(const QWidget *context)
{
    // These three stores may be absent; the methods here test them before calling them. Without a
    // task store, for example, taskCandidates returns an empty list.
    _workspaces = ScreenContext::of(context).store<WorkspaceStore>();
    _tasks = ScreenContext::of(context).store<TaskMentionStore>();
    _projects = ScreenContext::of(context).store<ProjectsStore>();
    _screen = ScreenContext::of(context);
}

QString ConversationComposer::text() const
{
    return _field->toPlainText();
}

// setPlainText leaves the caret at the start, hence the move to the end. The change is signalled
// like typing, so _onTextChanged also saves the text as a draft, unless the caller has raised
// _settingText first.
void ConversationComposer::setText(const QString &text)
{
    _field->setPlainText(text);
    QTextCursor cursor = _field->textCursor();
    cursor.movePosition(QTextCursor::End);
    _field->setTextCursor(cursor);
}

std::optional<Workspace> ConversationComposer::_workspace() const
{
    return _workspaces ? _workspaces->activeWorkspaceLive.get() : std::nullopt;
}

std::optional<QString> ConversationComposer::_resolveName(const QString &uid) const
{
    // Looks in the conversation's own names first and then among the workspace's members; an empty
    // name counts as missing. With neither, the result is none and the caller picks the wording,
    // as _renderBanners does with "someone".
    if (const auto &conversation = _store->conversation.peek())
        if (const QString *name = conversation->memberNames.find(uid); name && !name->isEmpty())
            return *name;
    const std::optional<Workspace> workspace = _workspaces ? _workspaces->activeWorkspaceLive.get() : std::nullopt;
    if (workspace)
        if (const WorkspaceMember *member = workspace->members.find(uid))
            return member->displayLabel();
    return std::nullopt;
}

void ConversationComposer::_restoreDraftFor(const QString &conversationId)
{
    const std::shared_ptr<QSettings> preferences = maybeSharedPreferences();
    if (!preferences)
        return;
    const std::optional<std::string> draft = getConversationDraft(*preferences, conversationId.toStdString());
    // The field is tested here too, since not every caller has done so: a draft must not replace
    // what is already written.
    if (draft && !draft->empty() && _field->toPlainText().isEmpty())
        setText(QString::fromStdString(*draft));
}

// Works in two halves. The first finds the mention or task query that ends at the caret and runs
// for every change; with the caret right after "#fix" in "Hi #fixed" the task query is "fix". The
// second, behind the _settingText test, keeps the draft and the typing notice and is meant for the
// user's own changes only.
void ConversationComposer::_onTextChanged()
{
    const QString text = _field->toPlainText();
    const QTextCursor cursor = _field->textCursor();
    const QString beforeCaret = text.left(cursor.position());
    const QRegularExpressionMatch member = memberMentionQuery().match(beforeCaret);
    const QRegularExpressionMatch task = trailingTaskQuery().match(beforeCaret);
    const bool mentionActive = member.hasMatch();
    const QString mentionQuery = mentionActive ? member.captured(2).toLower() : QString();
    const bool taskActive = task.hasMatch();
    const QString taskQuery = taskActive ? task.captured(2).toLower() : QString();
    // Most keystrokes and caret moves leave all four values as they were. Rendering only on a
    // difference matters because the task row is torn down and rebuilt on each render.
    if (mentionActive != _mentionActive || mentionQuery != _mentionQuery || taskActive != _taskMentionActive
        || taskQuery != _taskQuery) {
        _mentionActive = mentionActive;
        _mentionQuery = mentionQuery;
        _taskMentionActive = taskActive;
        _taskQuery = taskQuery;
        _renderCandidates();
    }
    // Loading is started and not awaited. The candidates' autorun reads the store's loading flag,
    // so the row changes from the loader to the tasks without help from here.
    if (taskActive && _tasks && _projects) {
        QList<QString> ids;
        for (const Project &project : _projects->projects.peek())
            ids.push_back(project.id);
        async::spawn(_tasks->ensureLoaded(ids), "ConversationComposer.tasks");
    }
    // Text set by the program stops here. Without this, emptying the field for a send would reach
    // the code below and erase the draft that still backs up the sent text.
    if (_settingText)
        return;
    const bool editing = _store->editingMessage.peek().has_value();
    const std::optional<QString> conversationId = _store->conversationId();
    // During an edit the field holds an existing message, which must not become the conversation's
    // draft. White space alone counts as no text and removes the draft instead of storing it.
    if (conversationId && !editing) {
        if (const std::shared_ptr<QSettings> preferences = maybeSharedPreferences()) {
            if (text.trimmed().isEmpty())
                clearConversationDraft(*preferences, conversationId->toStdString());
            else
                setConversationDraft(*preferences, conversationId->toStdString(), text.toStdString());
        }
    }
    // An emptied field ends the typing notice even during an edit, whereas a new notice is given
    // only for a message being written.
    if (text.trimmed().isEmpty()) {
        _store->clearTyping();
    } else if (!editing) {
        if (const QString uid = _screen.peekViewerId(); !uid.isEmpty()) {
            const std::optional<Workspace> workspace = _workspaces ? _workspaces->activeWorkspaceLive.get() : std::nullopt;
            _store->noteTyping(resolveDisplayName(uid, workspace ? &*workspace : nullptr, _screen.authStore().get()));
        }
    }
}

// Builds at most kMaxCandidates entries with the AI teammate first, so it takes one of the places.
// The query was put in lower case by _onTextChanged, which is why the labels are lowered before
// they are compared.
std::vector<WorkspaceMember> ConversationComposer::memberCandidates() const
{
    std::vector<WorkspaceMember> candidates;
    if (!_mentionActive)
        return candidates;
    const std::optional<Workspace> workspace = _workspace();
    std::vector<WorkspaceMember> members = workspace ? workspace->sortedMembers() : std::vector<WorkspaceMember>();
    const std::optional<Conversation> conversation = _store->conversation.get();
    // A direct message offers only its own members, the other conversation types the whole
    // workspace.
    if (conversation && conversation->type == ConversationType::directMessage)
        std::erase_if(members, [&](const WorkspaceMember &m) { return !conversation->memberIds.contains(m.uid); });
    const QString &query = _mentionQuery;
    // The AI teammate is matched by the start of either word: "ve" and "a" find it, "el" does not.
    // Members are matched anywhere in their label, so "ann" also finds "Joanna".
    if (query.isEmpty() || QStringLiteral("veltrana").startsWith(query) || QStringLiteral("ai").startsWith(query))
        candidates.push_back(aiTeammate());
    const QString me = _screen.peekViewerId();
    for (const WorkspaceMember &member : members) {
        if (int(candidates.size()) >= kMaxCandidates)
            break;
        // Users are not offered themselves; while the viewer's id is unknown nobody is left out.
        if (!me.isEmpty() && member.uid == me)
            continue;
        if (query.isEmpty() || member.displayLabel().toLower().contains(query))
            candidates.push_back(member);
    }
    if (int(candidates.size()) > kMaxCandidates)
        candidates.resize(kMaxCandidates);
    return candidates;
}

std::vector<ProjectTask> ConversationComposer::taskCandidates() const
{
    if (!_taskMentionActive || !_tasks)
        return {};
    return _tasks->search(_taskQuery, kMaxCandidates);
}

// Called by the candidates' autorun when a store changes, and directly wherever a mention flag or
// query changes, because those are plain members no autorun can see. A new place that changes them
// has to call it too.
void ConversationComposer::_renderCandidates()
{
    // Members.
    const std::vector<WorkspaceMember> members = memberCandidates();
    auto *memberLayout = _memberChips->layout();
    // The sizes are compared first because std::equal is given only the start of the second range:
    // with three members now and one shown before, it would read past the end. An unchanged row
    // keeps its chips.
    const bool membersChanged = members.size() != _shownMembers.size()
                                || !std::equal(members.begin(), members.end(), _shownMembers.begin(),
                                               [](const auto &a, const auto &b) { return a.uid == b.uid; });
    if (membersChanged) {
        clearLayout(memberLayout);
        for (const WorkspaceMember &member : members) {
            auto *chip = candidateChip(QStringLiteral("at"), mentionChipLabel(member), _memberChips);
            // The member is captured by value, since the chip lives on after the local list is
            // gone.
            connect(chip, &QAbstractButton::clicked, this, [this, member] { insertMention(member); });
            memberLayout->addWidget(chip);
        }
        _shownMembers = members;
    }
    _memberChips->setVisible(_mentionActive && !members.empty());

    // Tasks.
    const std::vector<ProjectTask> tasks = taskCandidates();
    const bool loading = _tasks && _tasks->loading.get();
    auto *taskLayout = _taskChips->layout();
    clearLayout(taskLayout);
    if (_taskMentionActive) {
        // The loader stands in only while there is nothing to show; matches already known are
        // listed even if loading still goes on.
        if (tasks.empty() && loading) {
            // As high as the candidate chips it stands for.
            auto *loader = new Loader(space::l, _taskChips);
            // Half of the height difference goes above the loader and half below: a chip 32 high
            // and a loader of 24 would give 4 + 24 + 4 = 32.
            const int room = (chipMetrics(ChipSize::medium).height - space::l) / 2;
            loader->setContentsMargins(insets::symmetric(space::none, room));
            taskLayout->addWidget(loader);
        } else if (tasks.empty()) {
            auto *none = new TextLabel(TextRole::labelSmall, QStringLiteral("No matching tasks"), _taskChips);
            none->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
            taskLayout->addWidget(none);
        } else {
            for (const ProjectTask &task : tasks) {
                auto *chip = candidateChip(
                    task.completedAt ? QStringLiteral("checkCircleFill") : QStringLiteral("checkCircle"), task.title,
                    _taskChips);
                connect(chip, &QAbstractButton::clicked, this, [this, task] { insertTaskMention(task); });
                taskLayout->addWidget(chip);
            }
        }
    }
    _shownTasks = tasks;
    // Unlike the member row, which hides when nobody matches, this one stays while a task query is
    // typed, so that the loader or "No matching tasks" can be seen.
    _taskChips->setVisible(_taskMentionActive);
}


void ConversationComposer::insertMention(const WorkspaceMember &member)
{
    const QString label = member.displayLabel();
    // Fails when no query stands before the caret any more. Nothing is recorded then, so _mentions
    // gains no name that was not put into the text.
    if (!replaceTrailingQuery(_field, memberMentionQuery(), QLatin1Char('@'), label))
        return;
    _mentions.set(label, member.uid);
    _mentionActive = false;
    _renderCandidates();
    _field->setFocus();
}

void ConversationComposer::insertTaskMention(const ProjectTask &task)
{
    const QString title = task.title.trimmed();
    // The title is what ties the text to the task later on, so a task with a blank title cannot be
    // mentioned. The trimmed title serves both as the inserted text and as the key.
    if (title.isEmpty())
        return;
    if (!replaceTrailingQuery(_field, trailingTaskQuery(), QLatin1Char('#'), title))
        return;
    _taskMentions.set(title, TaskMention{task.id, task.projectId, title});
    _taskMentionActive = false;
    _renderCandidates();
    _field->setFocus();
}

TokenizedText ConversationComposer::tokenize(const QString &text) const
{
    // The result depends on the two maps as they are now, so this has to run before _clearMentions
    // and, in a send or a save, before the first wait.
    return tokenizeMentions(text, _mentions, _taskMentions);
}

void ConversationComposer::_clearMentions()
{
    _mentions = {};
    _taskMentions = {};
}

// An open edit is passed to _saveEdit. Otherwise the checks come first, and each of them returns
// with the field untouched. Text, mentions, sender, send time and conversation are then all copied
// before the first wait, because the user may type on, switch conversations or close the composer
// while the backend works.
QCoro::Task<> ConversationComposer::send()
{
    // Every Enter sends what the field holds then, also while earlier sends still wait for
    // the backend: the sent text leaves the field at once, so an Enter meanwhile finds either
    // the next message or nothing to send, and each message is written in the order of the
    // Enters (the database client queues them while the backend is away).
    if (_store->editingMessage.peek()) {
        co_await _saveEdit();
        co_return;
    }
    // Staged files stay in the list until their message is sent, so a second send during the
    // upload would take the same files again.
    if (_attachments->isUploading())
        co_return;
    const QString uid = _screen.peekViewerId();
    const std::optional<Workspace> workspace = _workspaces ? _workspaces->activeWorkspaceLive.get() : std::nullopt;
    if (uid.isEmpty() || !workspace || !_store->conversation.peek())
        co_return;
    // Kept as typed, with its outer white space, for putting back after a failure; the trimmed
    // form is what gets sent.
    const QString written = _field->toPlainText();
    const QString trimmed = written.trimmed();
    const bool withFiles = !_attachments->isEmpty();
    if (trimmed.isEmpty() && !withFiles)
        co_return;
    const QString senderName = resolveDisplayName(uid, &*workspace, _screen.authStore().get());
    const std::optional<QString> photo = resolvePhotoUrl(_screen.authStore().get(), uid, &*workspace);
    const TokenizedText tokens = tokenize(trimmed);
    const QList<MessageMention> mentions(tokens.mentions.begin(), tokens.mentions.end());
    const QList<TaskMention> taskMentions(tokens.taskMentions.begin(), tokens.taskMentions.end());
    const QPointer<ConversationComposer> self(this);
    // A shared copy keeps the store alive until the send has ended, even if the composer is
    // destroyed meanwhile.
    const std::shared_ptr<MessagesStore> store = _store;
    // A chosen send time applies to files and text alike; it goes as chosen, even when it
    // passed while the user was typing.
    const std::optional<QDateTime> scheduledAt = _scheduledAt;
    // A failed text has to return to the conversation it was written in, which may no longer be
    // the one shown.
    const std::optional<QString> sentFrom = _store->conversationId();
    // Counts the sends still waiting. Each way out on which the composer still exists must lower
    // it again, or the draft and the mentions would never be cleared after a send.
    ++_sendsRunning;
    // The sent text leaves the field at once (the message shows in the list meanwhile), so
    // that what the user types next is a new message even while the backend is away; a
    // failed send puts it back in front of that.
    _takeSentText();
    bool sent = false;
    // The files of this send: any picked while it uploads stay for the next one.
    QStringList sentFiles;
    for (const PendingAttachment &attachment : _attachments->pending())
        sentFiles << attachment.storageName;
    if (withFiles) {
        const QString workspaceId = workspace->id;
        // The conversation was checked above and nothing has been awaited since, so it is still
        // there to read.
        const QString conversationId = _store->conversation.peek()->id;
        auto uploading = _attachments->uploadAll(workspaceId, conversationId, !trimmed.isEmpty());
        const std::optional<QList<MessageFile>> files = co_await std::move(uploading);
        if (!self)
            co_return;
        // The count is lowered before the text is put back, since _putBackSentText reads it to
        // learn whether other sends can still fail. The same order is kept after a failed send
        // below.
        if (!files) {
            --_sendsRunning; // the upload's failure was told; everything stays for another try
            _putBackSentText(written, sentFrom);
            co_return;
        }
        MessageFilesExtras extras;
        // Files sent without text carry no caption at all, not an empty one.
        if (!tokens.text.isEmpty())
            extras.caption = tokens.text;
        extras.mentions = mentions;
        extras.senderPhotoUrl = photo;
        extras.taskMentions = taskMentions;
        if (scheduledAt) {
            auto scheduling = store->scheduleFiles(*scheduledAt, *files, extras.caption, mentions, taskMentions, uid,
                                                   senderName, photo);
            sent = co_await std::move(scheduling);
        } else {
            auto sending = store->sendFiles(*files, uid, senderName, extras);
            sent = co_await std::move(sending);
        }
    } else if (scheduledAt) {
        auto scheduling = store->scheduleText(*scheduledAt, tokens.text, mentions, taskMentions, uid, senderName, photo);
        sent = co_await std::move(scheduling);
    } else {
        auto sending = store->sendText(tokens.text, mentions, taskMentions, uid, senderName, photo);
        sent = co_await std::move(sending);
    }
    if (!self)
        co_return;
    --_sendsRunning;
    // Returns before the files are removed and the send time is cleared, so another try goes out
    // with the same files and at the same time.
    if (!sent) {
        _putBackSentText(written, sentFrom);
        showSnackBar(this, QStringLiteral("Could not send message"));
        co_return;
    }
    if (withFiles)
        for (const QString &name : std::as_const(sentFiles))
            _attachments->remove(name);
    // A chosen time serves one send; the next message goes at once unless a time is chosen again.
    if (scheduledAt) {
        setScheduledAt(std::nullopt);
        showSnackBar(this, QStringLiteral("Scheduled. It will send at the time you chose."));
    }
    // What the user went on typing meanwhile stays in the field (and stays its draft); so
    // does the draft while a later send still waits.
    const QString rest = _field->toPlainText();
    // With two sends under way, the first to succeed finds the count at 1 and leaves the mentions
    // alone: if the second fails, its text comes back and needs them to be tokenized again. The
    // last one to end clears them.
    if (rest.trimmed().isEmpty() && _sendsRunning == 0) {
        _clearMentions();
        _store->clearTyping();
        if (sentFrom)
            if (const std::shared_ptr<QSettings> preferences = maybeSharedPreferences())
                clearConversationDraft(*preferences, sentFrom->toStdString());
    }
    emit messageSent();
}

void ConversationComposer::_takeSentText()
{
    // The draft keeps the text until the send ends (or the user types the next message), so
    // that a program closed meanwhile still has it.
    _settingText = true;
    // clear() signals a text change. With the flag raised, _onTextChanged stops before the part
    // that would remove the draft of an empty field; the typing notice, which that part would also
    // have ended, is ended by hand below.
    _field->clear();
    _settingText = false;
    _store->clearTyping();
}

// Say "A" and "B" are being sent and the user has typed "C". When "A" fails, the field becomes
// "A", "C" on two lines and _returnedText is "A". When "B" fails, the field starts with "A", the
// rest is the line break and "C", and the result is "A", "B", "C" on three lines.
void ConversationComposer::_putBackSentText(const QString &written, const std::optional<QString> &conversationId)
{
    // Sends fail in the order they were made: a later failed text goes after the ones put
    // back before it (while they still lead the field), and all of them before what was
    // typed since.
    const QString field = _field->toPlainText();
    // If the user has changed the returned text meanwhile, the field no longer starts with it. The
    // whole field then counts as typed, and the failed text goes in front of it.
    const QString returned = !_returnedText.isEmpty() && field.startsWith(_returnedText) ? _returnedText : QString();
    const QString typed = field.mid(returned.size());
    QString text = returned.isEmpty() ? written : returned + QLatin1Char('\n') + written;
    // Remembered only while another send may still fail. Once none is left it is forgotten, so
    // that a later, unrelated failure is not joined to old text.
    if (_sendsRunning > 0)
        _returnedText = text;
    else
        _returnedText.clear();
    // What was typed is set off by exactly one added line break, or by none if it already begins
    // with one; white space alone is dropped.
    if (!typed.trimmed().isEmpty())
        text += (typed.startsWith(QLatin1Char('\n')) ? QString() : QString(QLatin1Char('\n'))) + typed;
    if (conversationId == _store->conversationId() && !_store->editingMessage.peek()) {
        // Runs without _settingText, so the joined text is stored as the conversation's draft just
        // as typing would be.
        setText(text);
        return;
    }
    // The field shows another message now: the text waits as its conversation's draft.
    if (conversationId)
        if (const std::shared_ptr<QSettings> preferences = maybeSharedPreferences())
            setConversationDraft(*preferences, conversationId->toStdString(), text.toStdString());
}

void ConversationComposer::setScheduledAt(std::optional<QDateTime> at)
{
    // The value is moved first, so the lines below read _scheduledAt and not the emptied
    // parameter. Changing the time through this method keeps the chip in step with what send()
    // will use.
    _scheduledAt = std::move(at);
    if (_scheduledAt)
        _chip->setMoment(*_scheduledAt);
    _chip->setVisible(_scheduledAt.has_value());
}

QCoro::Task<> ConversationComposer::openScheduleSheet()
{
    const QPointer<ConversationComposer> self(this);
    auto choosing = chooseScheduleTime(this);
    const std::optional<QDateTime> chosen = co_await std::move(choosing);
    // Closing the sheet without a choice keeps an earlier time; taking the time away is done with
    // the chip.
    if (self && chosen)
        setScheduledAt(chosen);
}

QString ConversationComposer::scheduleEntrySubtitle() const
{
    return _scheduledAt ? QStringLiteral("Scheduled: ") + timeOfDay(*_scheduledAt)
                        : QStringLiteral("Deliver message at a specified time");
}

QCoro::Task<> ConversationComposer::_saveEdit()
{
    const QString trimmed = _field->toPlainText().trimmed();
    if (trimmed.isEmpty())
        co_return; // the edit stays open
    const TokenizedText tokens = tokenize(trimmed);
    const QPointer<ConversationComposer> self(this);
    const std::shared_ptr<MessagesStore> store = _store;
    // One save at a time: the edited text stays in the field until it is saved.
    if (std::exchange(_savingEdit, true))
        co_return;
    const bool saved = co_await store->editText(QList<MessageMention>(tokens.mentions.begin(), tokens.mentions.end()),
                                                QList<TaskMention>(tokens.taskMentions.begin(), tokens.taskMentions.end()),
                                                tokens.text);
    if (!self)
        co_return;
    // Lowered after success and failure alike. After a failure the text is still in the field for
    // another try; the field is emptied by _onEditingChanged once the store has no message to
    // edit.
    _savingEdit = false;
    if (!saved)
        showSnackBar(this, QStringLiteral("Could not edit message"));
}

void ConversationComposer::_onEditingChanged(const std::optional<Message> &message)
{
    // Runs when an edit starts and when it ends. The recorded names belong to the text that is
    // being replaced, and staged files have no place in an edit, so both are dropped first.
    _clearMentions();
    _attachments->clear();
    _renderAttachButton();
    const std::optional<QString> conversationId = _store->conversationId();
    if (message) {
        QString shown;
        if (const auto *text = message->content.as<TextMessageContent>()) {
            for (const MessageMention &mention : text->mentions) {
                // Refills the map from the message, so that names left unchanged in the text
                // become mentions again on saving. The name stored with the mention comes first,
                // then a looked-up one; a mention without either is not recorded.
                std::optional<QString> name = mention.displayName && !mention.displayName->isEmpty()
                                                  ? mention.displayName
                                                  : _resolveName(mention.userId);
                if (name && !name->isEmpty())
                    _mentions.set(*name, mention.userId);
            }
            for (const TaskMention &task : text->taskMentions)
                if (task.title && !task.title->trimmed().isEmpty())
                    _taskMentions.set(task.title->trimmed(),
                                      TaskMention{task.taskId, task.projectId, task.title->trimmed()});
            const QList<TaskMention> taskMentions = text->taskMentions;
            shown = markupEditText(
                text->text, [this](const QString &uid) { return _resolveName(uid); },
                [taskMentions](const QString &, const QString &taskId) -> std::optional<QString> {
                    for (const TaskMention &task : taskMentions)
                        if (task.taskId == taskId && task.title)
                            return task.title->trimmed();
                    return std::nullopt;
                });
        }
        // Loading the message must not count as typing, but the suggestions are still worked out
        // from it: a text that ends in a mention would open the member row. The flag is therefore
        // lowered and the rows rendered again right after.
        _settingText = true;
        setText(shown);
        _settingText = false;
        _mentionActive = false;
        _renderCandidates();
        _field->setFocus();
    } else {
        _settingText = true;
        _field->clear();
        _settingText = false;
        if (conversationId)
            if (const std::shared_ptr<QSettings> preferences = maybeSharedPreferences())
                clearConversationDraft(*preferences, conversationId->toStdString());
        _mentionActive = false;
        _renderCandidates();
    }
}

void ConversationComposer::_renderBanners()
{
    const std::optional<Message> editing = _store->editingMessage.get();
    _editBanner->setVisible(editing.has_value());
    const std::optional<Message> replying = _store->replyingTo.get();
    if (replying) {
        // The sender's name comes from _resolveName, then from the message itself, then falls back
        // to "someone". A deleted message shows a fixed text in place of its content.
        const QString name = _resolveName(replying->senderId)
                                 .value_or(replying->senderName && !replying->senderName->isEmpty()
                                               ? *replying->senderName
                                               : QStringLiteral("someone"));
        const QString preview =
            replying->deletedAt
                ? QString::fromLatin1(kDeletedMessagePreview)
                : messageLine(replying->preview().value_or(QString()),
                              [this](const QString &uid) { return _resolveName(uid); }, taskTitlesOf(_tasks));
        _replyBanner->label()->setText(QStringLiteral("Replying to ") + name + QStringLiteral(": ") + preview);
    }
    _replyBanner->setVisible(replying.has_value());
}

void ConversationComposer::_renderSendButton()
{
    // send() tests the upload but neither of the store's two flags, so Enter still sends the next
    // message while the button shows busy.
    const bool busy = _store->sending.get() || _store->busy.get() || _attachments->isUploading();
    const bool editing = _store->editingMessage.get().has_value();
    _send->setBusy(busy);
    _send->setGlyph(editing ? QStringLiteral("check") : QStringLiteral("send"));
    _send->setTip(editing ? QStringLiteral("Save") : QStringLiteral("Send"));
}

void ConversationComposer::_renderAttachButton()
{
    // Neither condition is tracked here, so nothing runs this again by itself: the constructor,
    // _onEditingChanged and the upload signal call it.
    _attach->setEnabled(!_attachments->isUploading() && !_store->editingMessage.peek());
}

void ConversationComposer::addDroppedFiles(std::vector<DroppedFile> files)
{
    if (files.empty())
        return;
    // A drop does not pass through the attach button, which is disabled during an edit, so the
    // same rule is applied here. A drop during an upload is answered by ComposerAttachments.
    if (_store->editingMessage.peek()) {
        showSnackBar(this, QStringLiteral("Finish editing before attaching files"));
        return;
    }
    async::spawn(_attachments->addDroppedFiles(std::move(files)), "ConversationComposer.drop");
}

void ConversationComposer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(currentTheme().colorScheme.surface, 0.92));
}

} // namespace veltrana
