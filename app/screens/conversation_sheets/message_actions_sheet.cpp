/*
 * Puts up two modal sheets for a chat message: a menu of reactions and actions, and a form that
 * turns the message into a task. The menu copies its request when built, and its handlers close
 * the sheet before they act on the messages store, the clipboard or the second sheet. The form
 * takes one snapshot of the visible projects, proposes a title from the message, and keeps the
 * chosen project and column in step with its two boxes. Creation then runs as a coroutine: add the
 * task, post a reference to it, close the sheet, show a snackbar. Since the sheet or its opening
 * screen can disappear during an await, both are held by guarded pointers and tested again
 * afterwards. The menu is reached through a hook registered during static initialisation.
 */
#include "app/screens/conversation_sheets/message_actions_sheet.h"

#include "app/core/models/shared_records.h"
#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/shell/helpers/readable_messages.h"
#include "app/shell/markup/message_rich_text.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/auth_store.h"
#include "app/stores/display_names.h"
#include "app/stores/messages_store.h"
#include "app/stores/projects_store.h"
#include "app/stores/store_helpers.h"
#include "app/stores/task_mention_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/divider.h"
#include "app/ui/kit/list_row.h"
#include "app/ui/kit/multi_line_field.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/snack_bar.h"

#include "lib/async/spawn.h"
#include "lib/rx/action.h"

#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>

namespace veltrana {

namespace {

// Caps the proposed title only. Neither tidyTaskTitle() nor create() applies it again to what the
// user types.
constexpr qsizetype kTaskTitleSourceLimit = 120;

// One quick reaction: the emoji (24) in a circle of padding 8, filled with the primary
// container colour when it is the viewer's reaction.
class QuickReactionButton final : public QAbstractButton
{
public:
    // The chosen state is fixed for the button's lifetime: a click does not flip it, because the
    // sheet closes on that click and a new sheet reads the reaction afresh.
    QuickReactionButton(const QString &emoji, bool chosen, QWidget *parent) : QAbstractButton(parent), _chosen(chosen)
    {
        setText(emoji);
        setAccessibleName(emoji);
        setCheckable(false);
        setActingPointer(this);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint the button when the pointer enters or leaves, which the ink painted
        // from inkState() needs in order to follow the hover.
        setAttribute(Qt::WA_Hover);
        // A dynamic property, because MessageActionsSheet keeps these buttons as plain
        // QAbstractButton pointers and its eventFilter() reads "chosen" to find the viewer's own
        // reaction. Renaming it here alone would send Up to the first reaction instead.
        setProperty("chosen", chosen);
    }
    QSize sizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppTheme &theme = currentTheme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // One pixel is left free on each side so the antialiased edge is not clipped: at the
        // hinted 48 by 48 the circle is 46 across.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        QPainterPath circle;
        circle.addEllipse(box);
        // The viewer's own reaction gets a solid fill in place of the ink, so the two are not
        // painted over each other.
        if (_chosen)
            painter.fillPath(circle, theme.colorScheme.primaryContainer);
        else
            paintInk(painter, circle, theme.colorScheme.onSurface, inkState(*this));
        QFont font = painter.font();
        font.setPixelSize(24);
        painter.setFont(font);
        painter.setPen(theme.colorScheme.onSurface);
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (hasFocus())
            drawFocusRing(&painter, circle);
    }

private:
    bool _chosen;
};

// The glyph of an action row (20), in the error colour for a destructive one.
VGlyph *actionGlyph(const QString &glyph, bool destructive)
{
    auto *icon = new VGlyph(glyph, 20, std::nullopt, true);
    // The colour is passed as a function of the theme instead of a fixed value, so it can be
    // worked out for whichever theme it is called with.
    if (destructive)
        icon->setColorRole([](const AppTheme &theme) { return theme.colorScheme.error; });
    return icon;
}

} // namespace

const QStringList &quickReactions()
{
    // Built on the first call and kept, so the returned reference stays valid. These exact strings
    // go to toggleReaction() and are compared with the stored reaction; the heart includes its
    // variation selector, and a heart stored without it would not count as the same reaction.
    static const QStringList emoji = {QStringLiteral("👍"), QStringLiteral("❤️"), QStringLiteral("😂"),
                                      QStringLiteral("😮"), QStringLiteral("😢"), QStringLiteral("🙏")};
    return emoji;
}

// Tries the content kinds in turn and returns at the first that fits. Text and captions go through
// MessageRichText::plainText() with the name resolver, while system texts and task titles are
// returned as stored.
QString messageCopyText(const Message &message, const MemberNameResolver &resolveName)
{
    if (const auto *text = message.content.as<TextMessageContent>())
        return MessageRichText::plainText(text->text, resolveName);
    if (const auto *files = message.content.as<FilesMessageContent>()) {
        // An empty caption counts as none. Two files without a caption therefore give two lines,
        // one URL on each; with the caption "Plans" the result is that caption alone, without
        // URLs.
        if (files->caption && !files->caption->isEmpty())
            return MessageRichText::plainText(*files->caption, resolveName);
        QStringList urls;
        for (const MessageFile &file : files->files)
            urls << file.url;
        return urls.join(QLatin1Char('\n'));
    }
    if (const auto *system = message.content.as<SystemMessageContent>())
        return system->text;
    if (const auto *task = message.content.as<TaskRefMessageContent>())
        return task->title;
    // Any other kind of content yields an empty string.
    return {};
}

QString taskTitleSource(const Message &message, const MemberNameResolver &names, const TaskTitleResolver &titles)
{
    // Deletion is tested before the content is read, so a deleted message's former text does not
    // turn up as a task title.
    const QString source = message.deletedAt ? QString::fromUtf8(kDeletedMessagePreview)
                                             : messageLine(message.content.preview().value_or(QString()), names, titles);
    // Trimmed before the cut, so surrounding blanks do not use up the limit. The cut itself can
    // still end on a blank, which create() trims again.
    return cutAtGraphemeBoundary(source.trimmed(), kTaskTitleSourceLimit);
}

// Works in a fixed order: trim, strip, capitalise, drop the full stop. "hey, can you fix the
// login." loses "hey, ", becomes "Can you fix the login." and ends as "Can you fix the login".
// Only the first opener goes, so "can you" stays until the function is run on the result.
QString tidyTaskTitle(const QString &text, const QString &source)
{
    // Compiled once and reused. The comma or blank required after the word keeps "hide the banner"
    // whole although it starts with "hi".
    static const QRegularExpression leading(QStringLiteral("^(hey|hi|hello|please|can you|could you|would you)[,\\s]+"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString title = text.trimmed();
    if (title.isEmpty())
        title = source.trimmed();
    const QRegularExpressionMatch match = leading.match(title);
    if (match.hasMatch())
        title = title.mid(match.capturedLength());
    // The text can be empty by now: "Hey," is matched completely, comma included. Indexing the
    // first character without this test would then be out of range.
    if (!title.isEmpty())
        title[0] = title[0].toUpper();
    // Drops a single full stop, so "Wait..." becomes "Wait..".
    if (title.endsWith(QLatin1Char('.')))
        title.chop(1);
    return title;
}

// --- the actions sheet ---------------------------------------------------------------------------

MessageActionsSheet::MessageActionsSheet(MessageActionsRequest request, QWidget *parent)
    : QWidget(parent), _request(std::move(request)), _context(_request.context)
{
    // The initialiser list reads _context out of _request after the parameter was moved into it,
    // so _request has to stay declared before _context in the class.
    setObjectName(QStringLiteral("MessageActionsSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::symmetric(space::none, space::s));
    column->setSpacing(space::none);

    auto *reactions = new QHBoxLayout;
    reactions->setContentsMargins(insets::symmetric(space::l, space::s));
    reactions->setSpacing(space::none);
    // Without a reaction of the viewer this is an empty optional, which equals none of the emoji
    // below, so no button is marked as chosen.
    const std::optional<QString> mine = _request.message.reactionOf(_request.myUid);
    reactions->addStretch(1);
    for (const QString &emoji : quickReactions()) {
        auto *button = new QuickReactionButton(emoji, mine == emoji, this);
        connect(button, &QAbstractButton::clicked, this, [this, emoji] { _react(emoji); });
        _reactions.push_back(button);
        // The focused button receives the key presses, not the sheet, so the arrow keys have to be
        // caught through a filter on the buttons.
        button->installEventFilter(this);
        reactions->addWidget(button);
        reactions->addStretch(1);
    }
    column->addLayout(reactions);

    // The test for an empty uid matters: without a known viewer, a message with an empty sender id
    // would otherwise count as the viewer's own and offer editing and deletion.
    const bool own = !_request.myUid.isEmpty() && _request.message.senderId == _request.myUid;
    const bool isText = _request.message.content.is<TextMessageContent>();
    // Read once while the sheet is built, so the pin row's glyph and label do not follow a change
    // made while the sheet is open. _pin() reads the state again when pressed.
    const std::optional<Conversation> conversation =
        _request.store ? _request.store->conversation.peek() : std::optional<Conversation>();
    const bool pinned = conversation && conversation->isPinned(_request.message.id);

    // Rows must be added from top to bottom, since _addAction() also appends them to _actions and
    // eventFilter() walks that list. The divider is not in the list, so the arrow keys pass over
    // it.
    column->addWidget(_addAction(QStringLiteral("reply"), QStringLiteral("Reply"), false, &MessageActionsSheet::_reply));
    column->addWidget(
        _addAction(QStringLiteral("stackAdd"), QStringLiteral("Create task"), false, &MessageActionsSheet::_createTask));
    column->addWidget(new Divider(this));
    if (own && isText)
        column->addWidget(
            _addAction(QStringLiteral("edit"), QStringLiteral("Edit message"), false, &MessageActionsSheet::_edit));
    column->addWidget(_addAction(QStringLiteral("copy"), QStringLiteral("Copy text"), false, &MessageActionsSheet::_copy));
    column->addWidget(_addAction(pinned ? QStringLiteral("pinFill") : QStringLiteral("pin"),
                                 pinned ? QStringLiteral("Unpin from channel") : QStringLiteral("Pin to channel"), false,
                                 &MessageActionsSheet::_pin));
    if (own)
        column->addWidget(
            _addAction(QStringLiteral("trash"), QStringLiteral("Delete message"), true, &MessageActionsSheet::_delete));
}

// Makes a row, wires it to the given member function and registers it for keyboard walking;
// placing it in the layout is left to the caller. The label doubles as object name and as the key
// that action() looks up, so rewording it changes both.
ListRow *MessageActionsSheet::_addAction(const QString &glyph, const QString &label, bool destructive,
                                          void (MessageActionsSheet::*run)())
{
    ListRow::Options options;
    options.horizontalPadding = 24;
    options.gap = 12;
    options.minimumHeight = 48;
    auto *row = new ListRow(actionGlyph(glyph, destructive), label, QString(), nullptr, options);
    row->setObjectName(label);
    if (destructive)
        row->titleLabel()->setColorRole([](const AppTheme &theme) { return theme.colorScheme.error; });
    connect(row, &QAbstractButton::clicked, this, [this, run] { (this->*run)(); });
    _actions.push_back(row);
    row->installEventFilter(this);
    return row;
}

// Takes plain Up and Down from the reaction buttons and action rows and passes everything else on,
// Left and Right included. A taken key is consumed even when there is nowhere to go, because Qt's
// buttons would otherwise move the focus on their own.
bool MessageActionsSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    // The keypad flag is masked out because some platforms, macOS among them, set it on ordinary
    // arrow keys. With Shift, Ctrl or another real modifier the key is left alone.
    if ((key->key() != Qt::Key_Up && key->key() != Qt::Key_Down)
        || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return QWidget::eventFilter(watched, event);
    const bool down = key->key() == Qt::Key_Down;
    QWidget *next = nullptr;
    // From any reaction, Down goes to the first action. Up leaves next null, so the focus stays
    // where it is.
    if (std::find(_reactions.begin(), _reactions.end(), watched) != _reactions.end()) {
        if (down && !_actions.empty())
            next = _actions.front();
    } else if (const auto at = std::find(_actions.begin(), _actions.end(), watched); at != _actions.end()) {
        // Steps one row at a time without wrapping: Down on the last row finds no target, and Up
        // on the first row leads to the reactions.
        if (down && at + 1 != _actions.end())
            next = *(at + 1);
        else if (!down && at != _actions.begin())
            next = *(at - 1);
        else if (!down && !_reactions.empty()) {
            // Back to the row of reactions: the viewer's own reaction, else the first.
            next = _reactions.front();
            for (QAbstractButton *reaction : _reactions)
                if (reaction->property("chosen").toBool())
                    next = reaction;
        }
    } else {
        return QWidget::eventFilter(watched, event);
    }
    if (next)
        next->setFocus(Qt::TabFocusReason);
    return true; // at either end the focus stays
}

// Compares the full label as shown. The pin row is therefore found under "Pin to channel" or
// "Unpin from channel", depending on the state when the sheet was built.
ListRow *MessageActionsSheet::action(const QString &label) const
{
    for (ListRow *row : _actions)
        if (row->text() == label)
            return row;
    return nullptr;
}

QStringList MessageActionsSheet::actionLabels() const
{
    QStringList labels;
    for (ListRow *row : _actions)
        labels << row->text();
    return labels;
}

void MessageActionsSheet::_react(const QString &emoji)
{
    // The request is still read after this call, here and in the other handlers, so they depend on
    // closeModal() not destroying the sheet before the handler returns.
    closeModal(this);
    if (_request.store && !_request.myUid.isEmpty())
        spawnReportingFailure(_context, _request.store->toggleReaction(_request.message, emoji, _request.myUid),
                              QStringLiteral("Could not update reaction"), "MessageActionsSheet.react");
}

// Only sets the reply target on the store; there is nothing to await and no snackbar.
void MessageActionsSheet::_reply()
{
    closeModal(this);
    if (_request.store)
        _request.store->setReplyingTo(_request.message);
}

// The second sheet opens on the same context as this one and takes its own copy of the message, so
// it does not depend on this sheet staying alive.
void MessageActionsSheet::_createTask()
{
    closeModal(this);
    if (_context && _request.store)
        showCreateTaskFromMessageSheet(_context, _request.message, _request.myUid, _request.store);
}

void MessageActionsSheet::_edit()
{
    closeModal(this);
    if (_request.store)
        _request.store->setEditing(_request.message);
}

// Needs no store. The clipboard is filled even if the opening screen is gone; only the snackbar
// depends on the screen.
void MessageActionsSheet::_copy()
{
    closeModal(this);
    const MemberNameResolver resolve = _request.resolveName;
    QGuiApplication::clipboard()->setText(messageCopyText(_request.message, resolve));
    if (_context)
        showSnackBar(_context, QStringLiteral("Copied to clipboard"), Sound::success);
}

void MessageActionsSheet::_pin()
{
    closeModal(this);
    const std::shared_ptr<MessagesStore> store = _request.store;
    if (!store)
        return;
    const std::optional<Conversation> conversation = store->conversation.peek();
    // Noted before the toggle, since the conversation may already hold the new state once the
    // await ends. A message that was pinned and toggles successfully reports "Unpinned". Without a
    // loaded conversation it counts as not pinned.
    const bool wasPinned = conversation && conversation->isPinned(_request.message.id);
    const QPointer<QWidget> context = _context;
    const QString messageId = _request.message.id;
    // The coroutine lambda captures nothing and receives everything as by-value parameters.
    // Parameters are copied into the coroutine frame, whereas captures would live in the temporary
    // lambda object, which is gone before the first await finishes.
    async::spawn(
        [](std::shared_ptr<MessagesStore> pinStore, QString id, bool was, QPointer<QWidget> where) -> QCoro::Task<> {
            const bool ok = co_await pinStore->togglePin(id);
            if (!where)
                co_return;
            if (ok)
                showSnackBar(where, was ? QStringLiteral("Unpinned") : QStringLiteral("Pinned"), Sound::success);
            else
                showSnackBar(where, QStringLiteral("Could not update pin"), Sound::fail);
        }(store, messageId, wasPinned, context),
        "MessageActionsSheet.pin");
}

// Only a failure is given a message here; a successful deletion brings no snackbar from this
// handler.
void MessageActionsSheet::_delete()
{
    closeModal(this);
    if (_request.store)
        spawnReportingFailure(_context, _request.store->deleteMessage(_request.message, _request.myUid),
                              QStringLiteral("Could not delete"), "MessageActionsSheet.delete");
}

// Returns null without a context, since there is then no widget to show the overlay on.
ModalOverlay *showMessageActionsSheet(const MessageActionsRequest &request)
{
    if (!request.context)
        return nullptr;
    auto *sheet = new MessageActionsSheet(request);
    return ModalOverlay::show(request.context, sheet,
                              ModalOptions{.kind = ModalKind::sheet,
                                           .maxWidth = 480,
                                           .accessibleName = QStringLiteral("Message actions"),
                                           .initialFocus = nullptr});
}

// --- the create-task sheet -----------------------------------------------------------------------

CreateTaskFromMessageSheet::CreateTaskFromMessageSheet(QWidget *context, Message message, QString viewerUid,
                                                       std::shared_ptr<MessagesStore> store, QWidget *parent)
    : QWidget(parent), _context(context), _message(std::move(message)), _uid(std::move(viewerUid)),
      _store(std::move(store))
{
    setObjectName(QStringLiteral("CreateTaskFromMessageSheet"));
    const auto workspaces = context ? ScreenContext::of(context).store<WorkspaceStore>() : nullptr;
    // Read a single time and untracked, so the constructor does not become dependent on the live
    // value. The names in the proposed title are those known when the sheet opens.
    const std::optional<Workspace> workspace =
        workspaces ? rx::untracked([&] { return workspaces->activeWorkspaceLive.get(); }) : std::nullopt;
    _source = taskTitleSource(_message, memberNamesOf(workspace),
                              taskTitlesOf(context ? ScreenContext::of(context).store<TaskMentionStore>() : nullptr));
    const auto projects = context ? ScreenContext::of(context).store<ProjectsStore>() : nullptr;
    // This snapshot feeds the project box and is what selectProject() searches, so the two agree.
    // A project that becomes visible later appears only in a newly opened sheet.
    if (projects)
        _projects = rx::untracked([&] { return projects->visibleProjects.get(); });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(space::xl, space::xl, space::xl, space::l);
    column->setSpacing(space::none);
    auto *heading = new TextLabel(TextRole::titleMedium, QStringLiteral("Create task from message"), this);
    heading->setWeight(700);
    column->addWidget(heading);
    column->addSpacing(space::l);

    // Returning here leaves the form's widget pointers null and _selected empty. That is why the
    // methods below test their widgets first, and why create() ends at once in this state.
    if (_projects.empty()) {
        column->addWidget(_buildNoProjects());
        return;
    }
    _buildTitleField(column);
    _buildPlacePickers(column);
    column->addWidget(_buildCreateButton());

    // Needs the column box made by _buildPlacePickers(), as _renderColumns() does nothing without
    // it. The first project is preselected, matching the entry the filled box shows.
    _selected = _projects.front();
    _renderColumns();
    // QComboBox emits activated only for a choice by the user, not for setCurrentIndex().
    // selectProject() and selectColumn() can thus set the box themselves without being called
    // again by it.
    connect(_project, &QComboBox::activated, this,
            [this](int index) { selectProject(_project->itemData(index).toString()); });
    connect(_column, &QComboBox::activated, this,
            [this](int index) { selectColumn(_column->itemData(index).toString()); });
}

// The line shown instead of the form when no project is visible.
QWidget *CreateTaskFromMessageSheet::_buildNoProjects()
{
    auto *none = new TextLabel(TextRole::bodyMedium,
                               QStringLiteral("Create a project first, then you can turn messages into tasks."), this);
    none->setObjectName(QStringLiteral("noProjects"));
    none->setWordWrap(true);
    none->setContentsMargins(insets::symmetric(space::none, space::xl));
    _noProjects = none;
    return none;
}

// The task title field, one to three lines, with "Tidy title" under it.
void CreateTaskFromMessageSheet::_buildTitleField(QVBoxLayout *column)
{
    column->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("Task title"), this));
    column->addSpacing(captionGap);
    auto *title = new MultiLineField(QStringLiteral("Task title"), this);
    title->setObjectName(QStringLiteral("taskTitle"));
    // The same _source is kept as the fallback that tidyTitle() uses once the field has been
    // emptied.
    title->setPlainText(_source);
    // One to three lines.
    title->setLineRange(1, 3);
    _title = title;
    column->addWidget(_title);

    auto *tidyRow = new QHBoxLayout;
    tidyRow->addStretch(1);
    auto *tidy = new TextButton(QStringLiteral("Tidy title"), ButtonVariant::text, this);
    tidy->setObjectName(QStringLiteral("tidyTitle"));
    tidy->setIcon(glyphIcon(QStringLiteral("edit")));
    tidy->setIconSize(QSize(buttonGlyphSize, buttonGlyphSize));
    connect(tidy, &QPushButton::clicked, this, [this] { tidyTitle(); });
    _tidy = tidy;
    tidyRow->addWidget(tidy);
    column->addLayout(tidyRow);
    column->addSpacing(space::s);
}

// The project and column boxes with their labels.
void CreateTaskFromMessageSheet::_buildPlacePickers(QVBoxLayout *column)
{
    column->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("Project"), this));
    column->addSpacing(captionGap);
    _project = new QComboBox(this);
    _project->setObjectName(QStringLiteral("taskProject"));
    _project->setAccessibleName(QStringLiteral("Project"));
    _project->setMinimumHeight(textFieldMinimumHeight);
    // Together with the minimum length below, this sizes the box by a fixed number of characters,
    // so a long project name does not widen the sheet.
    _project->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _project->setMinimumContentsLength(12);
    // The name is shown and the id stored as item data. Choices are read back by id, so two
    // projects sharing a name remain distinguishable.
    for (const Project &project : _projects)
        _project->addItem(project.name, project.id);
    column->addWidget(_project);
    column->addSpacing(space::m);

    column->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("Column"), this));
    column->addSpacing(captionGap);
    _column = new QComboBox(this);
    _column->setObjectName(QStringLiteral("taskColumn"));
    _column->setAccessibleName(QStringLiteral("Column"));
    _column->setMinimumHeight(textFieldMinimumHeight);
    _column->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _column->setMinimumContentsLength(12);
    // Left empty here; _renderColumns() fills it once a project is selected.
    column->addWidget(_column);
    column->addSpacing(space::xl);
}

// "Create task", with the loader it shows while busy.
QPushButton *CreateTaskFromMessageSheet::_buildCreateButton()
{
    _create = new TextButton(QStringLiteral("Create task"), ButtonVariant::filled, this);
    _create->setObjectName(QStringLiteral("createTask"));
    _create->setIcon(glyphIcon(QStringLiteral("stackAdd")));
    _create->setMinimumHeight(mainButtonHeight);
    _loader = addButtonLoader(_create, 18);
    connect(_create, &QPushButton::clicked, this, [this] { async::spawn(create(), "CreateTaskFromMessageSheet.create"); });
    return _create;
}

QString CreateTaskFromMessageSheet::titleText() const
{
    return _title ? _title->toPlainText() : QString();
}

// Copies the project into _selected, moves the box to it and rebuilds the columns, which puts the
// column choice back to the first one, even when the same project is picked again. An id that is
// not in the snapshot changes nothing.
void CreateTaskFromMessageSheet::selectProject(const QString &projectId)
{
    for (const Project &project : _projects) {
        if (project.id != projectId)
            continue;
        _selected = project;
        if (_project)
            _project->setCurrentIndex(_project->findData(projectId));
        _renderColumns();
        return;
    }
}

// The id has to belong to a column of the selected project, as it is stored as given. For an id
// not in the box findData() returns -1, which leaves the box without a current entry.
void CreateTaskFromMessageSheet::selectColumn(const QString &columnId)
{
    _columnId = columnId;
    if (_column)
        _column->setCurrentIndex(_column->findData(columnId));
}

void CreateTaskFromMessageSheet::_renderColumns()
{
    if (!_column)
        return;
    // Box and stored id are cleared first, so a column of the previously selected project cannot
    // remain chosen.
    _column->clear();
    _columnId.reset();
    if (!_selected)
        return;
    for (const KanbanColumn &kanbanColumn : _selected->columns)
        _column->addItem(kanbanColumn.title, kanbanColumn.id);
    // Matches what the box shows by itself, since Qt makes the first item added to an empty box
    // current. With columns A and B, the box shows A and _columnId holds the id of A.
    if (!_selected->columns.isEmpty())
        _columnId = _selected->columns.front().id;
    // A project without columns leaves the box disabled and _columnId empty, and create() then
    // returns without doing anything.
    _column->setEnabled(!_selected->columns.isEmpty());
}

// Works on the current text, so repeated presses can strip further openers: "Hey, can you check
// it" becomes "Can you check it", then "Check it".
void CreateTaskFromMessageSheet::tidyTitle()
{
    if (!_title)
        return;
    _title->setPlainText(tidyTaskTitle(_title->toPlainText(), _source));
    // setPlainText() puts the cursor at the start; it is moved to the end so that typing continues
    // after the title.
    QTextCursor cursor = _title->textCursor();
    cursor.movePosition(QTextCursor::End);
    _title->setTextCursor(cursor);
}

// One null test covers button and loader, as _buildCreateButton() makes both. Disabling the button
// stops further clicks, while the _busy flag also stops direct calls to create().
void CreateTaskFromMessageSheet::_setBusy(bool busy)
{
    _busy = busy;
    if (!_create)
        return;
    _create->setEnabled(!busy);
    _loader->setVisible(busy);
    _create->setIcon(busy ? QIcon() : glyphIcon(QStringLiteral("stackAdd")));
}

QCoro::Task<> CreateTaskFromMessageSheet::create()
{
    const QString title = titleText().trimmed();
    // No await lies between this test and _setBusy(true), so on the single thread a second call
    // cannot slip in between them. A title of blanks only is treated as empty.
    if (title.isEmpty() || !_selected || !_columnId || _busy)
        co_return;
    const QPointer<QWidget> context = _context;
    const auto projects = context ? ScreenContext::of(context).store<ProjectsStore>() : nullptr;
    if (!projects)
        co_return;
    _setBusy(true);
    // What is needed after the awaits is copied into locals, which live in the coroutine frame.
    // The sheet may be destroyed meanwhile, so from the first await on its members are reached
    // only through self.
    const QPointer<CreateTaskFromMessageSheet> self(this);
    const std::shared_ptr<MessagesStore> store = _store;
    const Project project = *_selected;
    const QString columnId = *_columnId;
    const QString uid = _uid;
    const std::optional<QString> conversationId = _message.conversationId;
    const std::optional<QString> messageId = _message.id;
    auto creating = projects->createTaskFromMessage(columnId, project, title, uid, conversationId, messageId);
    const std::optional<ProjectTask> task = co_await std::move(creating);
    if (!task) {
        // The sheet stays open with its title and choices, and the button is enabled again for
        // another try. The snackbar depends on the opening screen alone, so it appears even if the
        // sheet was closed in the meantime.
        if (self)
            self->_setBusy(false);
        if (context)
            showSnackBar(context, QStringLiteral("Could not create task"), Sound::fail);
        co_return;
    }
    // Tests the screen and not the sheet: once the task exists, its reference is still posted if
    // the user has closed the sheet while waiting.
    if (store && context) {
        const ScreenContext screen = ScreenContext::of(context);
        // Asked for again at this point instead of being kept from the constructor, so the
        // sender's name and photo come from the workspace that is active now.
        const std::optional<Workspace> workspace = screen.activeWorkspace();
        const std::shared_ptr<AuthStore> auth = screen.authStore();
        const QString name = resolveDisplayName(uid, workspace ? &*workspace : nullptr, auth.get());
        const std::optional<QString> photo = resolvePhotoUrl(auth.get(), uid, workspace ? &*workspace : nullptr);
        auto sending = store->sendTaskRef(task->projectId, project.name, uid, name, photo, task->id, task->title);
        co_await std::move(sending);
    }
    // If the sheet was closed during the awaits, the task remains but no success message is shown.
    // On the way through to the end the busy state is not reset, because the sheet closes.
    if (!self)
        co_return;
    closeModal(self);
    if (context)
        showSnackBar(context, QStringLiteral("Task added to ") + project.name, Sound::success);
}

// The field named as initial focus is null when the sheet holds only the line about missing
// projects.
ModalOverlay *showCreateTaskFromMessageSheet(QWidget *context, const Message &message, const QString &viewerUid,
                                             std::shared_ptr<MessagesStore> store)
{
    if (!context)
        return nullptr;
    auto *sheet = new CreateTaskFromMessageSheet(context, message, viewerUid, std::move(store));
    return ModalOverlay::show(context, sheet,
                              ModalOptions{.kind = ModalKind::sheet,
                                           .accessibleName = QStringLiteral("Create task from message"),
                                           .initialFocus = sheet->titleField()});
}

namespace {

// The registration is a side effect of initialising this constant, whose value is not read here.
// In a static library the linker must be made to keep this object file, or the initialiser does
// not run and the hook stays unset.
const bool kMessageActionsRegistered = ConversationHooks::setMessageActions(
    [](const MessageActionsRequest &request) { showMessageActionsSheet(request); });

} // namespace

} // namespace veltrana
