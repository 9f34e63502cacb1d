/*
 * Shows one task in full and lets the user edit it, from a draggable modal sheet or another host.
 * Data flows one way: an autorun calls _render, which looks the task up by id, fills the header
 * and field chips and hands the same state to the sections. Edits go back through coroutines that
 * take the current task, ask for input where needed, change a copy and await the board store; the
 * chips and title then change with the next render. The description editor keeps its own editing
 * state, so a render does not overwrite text being typed. The sheet host starts listening to the
 * task's comments before the view exists and stops once the sheet has closed.
 */
#include "app/screens/task_details/task_details_view.h"

#include "app/core/models/shared_records.h"
#include "app/screens/board/board_hooks.h"
#include "app/screens/shared/task_card.h"
#include "app/screens/task_details/task_attachments_section.h"
#include "app/screens/task_details/task_comments_section.h"
#include "app/screens/task_details/task_details_hooks.h"
#include "app/screens/task_details/task_details_sections.h"
#include "app/screens/task_details/task_details_widgets.h"
#include "app/screens/task_details/task_fields_sections.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/widgets/avatars.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/auth_store.h"
#include "app/stores/board_store.h"
#include "app/stores/display_names.h"
#include "app/stores/projects_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/multi_line_field.h"
#include "app/ui/kit/outlined_box.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/action_menu.h"
#include "app/ui/widgets/snack_bar.h"
#include "app/ui/widgets/wrap_layout.h"
#include "lib/async/spawn.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {


// The order is that of the rows in the priority chip, and an index maps both ways: _renderFields
// finds the current row from it, and a chosen row 2 becomes high. The loop and the range check
// that use it count to a literal 4, so a new priority has to change those as well.
constexpr TaskPriority kDetailsPriorities[] = {TaskPriority::low, TaskPriority::medium, TaskPriority::high,
                                               TaskPriority::urgent};

// The sheet host: a drag handle over the view; the sheet is a fraction of the window's
// height (0.85 at first), dragged between 0.5 and 0.95, closing when dragged to its smallest.
class TaskDetailsSheet final : public QWidget
{
public:
    // Fractions of the window's height. The minimum is also the closing threshold, so the sheet
    // never rests at it: a drag that reaches 0.5 closes the sheet instead of sizing it.
    static constexpr double kInitial = 0.85;
    static constexpr double kMinimum = 0.5;
    static constexpr double kMaximum = 0.95;

    TaskDetailsSheet(QWidget *context, TaskDetailsView *view) : _context(context)
    {
        setObjectName(QStringLiteral("TaskDetailsSheet"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(insets::none);
        column->setSpacing(space::none);
        _handle = new QWidget(this);
        _handle->setObjectName(QStringLiteral("sheetHandle"));
        _handle->setFixedHeight(space::xl);
        _handle->setCursor(Qt::SizeVerCursor);
        _handle->installEventFilter(this);
        column->addWidget(_handle);
        // The view arrives without a parent and is owned by the sheet from here on, so deleting
        // the sheet deletes the view too.
        view->setParent(this);
        column->addWidget(view, 1);
    }

    double fraction() const { return _fraction; }
    // The fraction reaches the host through this hint: 0.85 of a window 1000 high asks for 850.
    // The floor of 240 keeps a small window usable, as 0.85 of 200 would leave only 170.
    QSize sizeHint() const override { return {560, qMax(240, int(windowHeight() * _fraction))}; }
    bool hasHeightForWidth() const override { return false; }

protected:
    // The handle is a plain QWidget, so its painting and dragging are both done here. Returning
    // true ends the event, which also keeps the handle's own paint handler from running.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != _handle)
            return QWidget::eventFilter(watched, event);
        switch (event->type()) {
        case QEvent::Paint: {
            QPainter painter(_handle);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(currentTheme().colorScheme.onSurfaceVariant, 0.4));
            painter.drawRoundedRect(QRectF(_handle->width() / 2.0 - 16, (_handle->height() - 4) / 2.0, 32, 4), corner::xxs, corner::xxs);
            return true;
        }
        case QEvent::MouseButtonPress:
            // Global coordinates are needed because the handle moves as the sheet is resized; a
            // position relative to the handle would shift along with it and make the drag jitter.
            _dragFrom = static_cast<QMouseEvent *>(event)->globalPosition().y();
            _fractionFrom = _fraction;
            return true;
        case QEvent::MouseMove:
            // Each move is measured from the press, not from the previous move, so rounding does
            // not add up. In a window 1000 high, pressed at y 300 with 0.85: moving to 400 gives
            // 0.75, to 100 gives 1.05 and is held at 0.95, and to 660 gives 0.49 and closes.
            if (_dragFrom) {
                const double dy = static_cast<QMouseEvent *>(event)->globalPosition().y() - *_dragFrom;
                const double wanted = _fractionFrom - dy / qMax(1, windowHeight());
                if (wanted <= kMinimum) {
                    // Ends the drag before closing, so that further moves arriving while the sheet
                    // goes away do not ask to close it a second time.
                    _dragFrom.reset();
                    closeModal(this);
                    return true;
                }
                // Only the upper bound is left to apply, because the branch above has already
                // returned for anything at or below the minimum.
                _fraction = qMin(kMaximum, wanted);
                // Makes the surrounding layout ask for sizeHint() again, which now uses the new
                // fraction.
                updateGeometry();
            }
            return true;
        case QEvent::MouseButtonRelease:
            _dragFrom.reset();
            return true;
        default:
            return QWidget::eventFilter(watched, event);
        }
    }

private:
    int windowHeight() const
    {
        // Heights are taken from the window the sheet was opened from. The context is a guarded
        // pointer, so if that widget is deleted while the sheet is open, the sheet's own window is
        // used.
        const QWidget *window = _context ? _context->window() : this->window();
        return window ? window->height() : 800;
    }

    QPointer<QWidget> _context;
    QWidget *_handle;
    double _fraction = kInitial;
    double _fractionFrom = kInitial;
    // Holds the y of the press and is set only while a drag is under way; moves are swallowed
    // without effect when it is empty.
    std::optional<double> _dragFrom;
};

// The variable exists for its initialiser, which installs the opener during static initialisation.
// Code that goes through BoardHooks can then open the sheet without depending on this view.
const bool taskDetailsSheetRegistered = BoardHooks::setTaskDetails(
    [](QWidget *context, const std::shared_ptr<BoardStore> &store, const QString &taskId) {
        async::spawn(showTaskDetailsSheet(context, store, taskId), "showTaskDetailsSheet");
    });

} // namespace

// --- InlineDescription -------------------------------------------------------------------

InlineDescription::InlineDescription(SaveCallback onSave, QWidget *parent)
    : QWidget(parent), _saveCallback(std::move(onSave))
{
    // Builds both faces of the widget, the reading box and the editor, side by side in one column.
    // _show() decides which of the two is visible.
    setObjectName(QStringLiteral("InlineDescription"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);

    // The description while reading: 8 of padding in the kit's outlined box.
    _box = new OutlinedBox(corner::m, this);
    _box->setObjectName(QStringLiteral("descriptionBox"));
    _box->setAccessibleName(QStringLiteral("Description"));
    auto *boxLayout = new QVBoxLayout(_box);
    boxLayout->setContentsMargins(insets::all(space::s));
    _text = new TextLabel(TextRole::bodyMedium, QString(), _box);
    _text->setWordWrap(true);
    // The label covers most of the box, so it has to let mouse events through for a click on the
    // text to count as a click on the box and start editing.
    _text->setAttribute(Qt::WA_TransparentForMouseEvents);
    boxLayout->addWidget(_text);
    column->addWidget(_box);
    connect(_box, &QAbstractButton::clicked, this, &InlineDescription::startEditing);

    _editor = new QWidget(this);
    auto *editorLayout = new QVBoxLayout(_editor);
    editorLayout->setContentsMargins(insets::none);
    editorLayout->setSpacing(space::s);
    auto *field = new MultiLineField(QStringLiteral("Description"), _editor);
    field->setObjectName(QStringLiteral("descriptionField"));
    field->setPlaceholderText(QStringLiteral("Describe this task…"));
    field->setLineRange(3, 10);
    _field = field;
    editorLayout->addWidget(_field);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(space::s);
    actions->addStretch(1);
    _cancel = new TextButton(QStringLiteral("Cancel"), ButtonVariant::text, _editor);
    _cancel->setObjectName(QStringLiteral("descriptionCancel"));
    _save = new TextButton(QStringLiteral("Save"), ButtonVariant::filled, _editor);
    _save->setObjectName(QStringLiteral("descriptionSave"));
    // The loader is a child of the button but in no layout, so _show() places it by hand.
    _saveLoader = new Loader(16, _save);
    _saveLoader->hide();
    actions->addWidget(_cancel);
    actions->addWidget(_save);
    editorLayout->addLayout(actions);
    column->addWidget(_editor);
    connect(_cancel, &QPushButton::clicked, this, &InlineDescription::cancel);
    connect(_save, &QPushButton::clicked, this, [this] { async::spawn(save(), "InlineDescription.save"); });
    _show();
}

// Called on every render that shows a task. The stored text is kept as it is for the editor, while
// the reading box shows it trimmed; a missing, empty or blank description gives the prompt in the
// fainter ink.
void InlineDescription::setDescription(const std::optional<QString> &description)
{
    _stored = description.value_or(QString());
    const QString trimmed = _stored.trimmed();
    _text->setText(trimmed.isEmpty() ? QStringLiteral("Add a description…") : trimmed);
    _text->setColorRole([empty = trimmed.isEmpty()](const AppTheme &theme) {
        return empty ? theme.colorScheme.onSurfaceVariant : theme.colorScheme.onSurface;
    });
    // While the user edits, the field is left alone so that an unrelated change to the task does
    // not replace the typed text. The comparison avoids setting equal text again, which would
    // reset the cursor and the undo history.
    if (!_editing && _field->toPlainText() != _stored)
        _field->setPlainText(_stored);
}

void InlineDescription::startEditing()
{
    // The editor is made visible before the focus call, since a hidden field cannot hold the
    // keyboard focus. The field needs no filling here, as setDescription keeps it equal to the
    // stored text outside editing.
    _editing = true;
    _show();
    _field->setFocus(Qt::OtherFocusReason);
    _field->moveCursor(QTextCursor::End);
}

void InlineDescription::cancel()
{
    // Goes back to the latest stored text, which may be newer than what the user started from,
    // because setDescription keeps updating _stored during editing.
    _field->setPlainText(_stored);
    _editing = false;
    _show();
    _box->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> InlineDescription::save()
{
    // One save at a time. The button is disabled while saving, but a direct call to save() would
    // get past that.
    if (_saving)
        co_return;
    // The widget can be deleted while the save is awaited, for example when the sheet is closed.
    // Members may be used after the await only once this guarded pointer has been checked.
    QPointer<InlineDescription> self(this);
    _saving = true;
    _show();
    const QString text = _field->toPlainText();
    // A copy in the coroutine's frame, so the callable outlives the widget if that is deleted
    // before the save ends.
    SaveCallback callback = _saveCallback;
    try {
        QCoro::Task<> saving = callback(text);
        co_await std::move(saving);
    } catch (...) {
        // The store reports its own failures; the editor closes either way.
    }
    if (!self)
        co_return;
    // Both flags change before _show(), which derives the whole display from them. The reading box
    // is not given the new text here; it gets it from setDescription on a render.
    _editing = false;
    _saving = false;
    _show();
    _box->setFocus(Qt::OtherFocusReason);
}

// The one place that turns _editing and _saving into what is visible and enabled. Change the flags
// first and then call it; calling it again with the same flags does no harm.
void InlineDescription::_show()
{
    _box->setVisible(!_editing);
    _editor->setVisible(_editing);
    _cancel->setEnabled(!_saving);
    _save->setEnabled(!_saving);
    // While it saves, the button keeps the width it has with its label and shows the loader.
    _save->setText(QStringLiteral("Save"));
    // Measured while the label is set, because the text is cleared right after for the loader.
    // Outside saving the minimum goes back to 0 so the button can take its natural width.
    const int labelledWidth = _save->sizeHint().width();
    _save->setText(_saving ? QString() : QStringLiteral("Save"));
    _save->setMinimumWidth(_saving ? labelledWidth : 0);
    _saveLoader->setVisible(_saving);
    // Centres the 16 by 16 loader: in a button 80 wide and 36 high it goes to (32, 10).
    if (_saving)
        _saveLoader->move((_save->width() - 16) / 2, (_save->height() - 16) / 2);
}

// --- TaskDetailsView ---------------------------------------------------------------------

TaskDetailsView::TaskDetailsView(std::shared_ptr<BoardStore> store, QString taskId, QWidget *hostContext,
                                 QWidget *parent)
    : QWidget(parent), _store(std::move(store)), _taskId(std::move(taskId)), _hostContext(hostContext)
{
    setObjectName(QStringLiteral("TaskDetailsView"));
    // The sheet host builds the view with no parent, so the screen's stores are looked up through
    // the host context. With neither a context nor a parent the workspace and project stores stay
    // null, which is why their uses check for null.
    QWidget *lookup = hostContext ? hostContext : parent;
    if (lookup) {
        _workspaces = ScreenContext::of(lookup).store<WorkspaceStore>();
        _projects = ScreenContext::of(lookup).store<ProjectsStore>();
        _screen = ScreenContext::of(lookup);
    }
    _build();
    // Comes after _build() because _render writes to the widgets made there.
    _watch = rx::autorun("TaskDetailsView.render", [this] { _render(); });
}

TaskDetailsView::~TaskDetailsView()
{
    // Stops the autorun before the members and child widgets are destroyed, so that no render can
    // run against a view that is half gone.
    _watch.dispose();
}

QWidget *TaskDetailsView::lookupContext() const
{
    // Dialogs, snack bars and failure reports start from this widget. The view stands in for the
    // host context when there is none.
    return _hostContext ? _hostContext.data() : const_cast<TaskDetailsView *>(this);
}

std::optional<ProjectTask> TaskDetailsView::currentTask() const
{
    // Looks the task up by id on each call instead of holding on to it, and gives nullopt once the
    // store no longer has it. Actions therefore check the result, and those that edit after a
    // dialog call it again.
    return _store->taskById(_taskId);
}

std::optional<Workspace> TaskDetailsView::workspace() const
{
    return _workspaces ? _workspaces->activeWorkspaceLive.get() : std::nullopt;
}

std::vector<Project> TaskDetailsView::knownProjects() const
{
    return _projects ? _projects->projects.peek() : std::vector<Project>{};
}

bool TaskDetailsView::showsTask() const
{
    return _stack->currentWidget() == _scroll;
}

QDate TaskDetailsView::firstPickableDay()
{
    // With lastPickableDay this bounds the date picker: 365 days back and 1095, which is 3 × 365,
    // forward. These are day counts, so a leap day in between makes them fall one day short of
    // whole calendar years.
    return appToday().addDays(-365);
}

QDate TaskDetailsView::lastPickableDay()
{
    return appToday().addDays(1095);
}

QString TaskDetailsView::shortDate(const QDateTime &moment)
{
    // Converts to local time before taking the day, as the two can differ: 23:30 UTC is already
    // the next day at UTC+2.
    return shortDay(moment.toLocalTime().date());
}

void TaskDetailsView::_build()
{
    _stack = new QStackedLayout(this);
    _stack->setStackingMode(QStackedLayout::StackOne);
    // The first page added to an empty stacked layout becomes the current one, so the not-found
    // page is what the stack holds until _render picks a page.
    _stack->addWidget(_buildNotFound());

    _content = new QWidget;
    _content->setObjectName(QStringLiteral("taskDetailsContent"));
    _scroll = makePageScrollArea(_content);
    _scroll->setObjectName(QStringLiteral("taskDetailsScroll"));
    _stack->addWidget(_scroll);

    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(space::xl, space::none, space::xl, space::xl);
    column->setSpacing(space::none);
    _buildHeader(column);
    column->addSpacing(space::s);
    _buildTitleRow(column);
    column->addSpacing(space::s);
    _buildCreatedByLine(column);
    column->addSpacing(space::l);
    // The callback hands back the saving coroutine itself, so the editor can await it and show its
    // loader until the store has answered.
    _description = new InlineDescription([this](QString text) { return saveDescription(std::move(text)); }, _content);
    column->addWidget(_description);
    column->addSpacing(space::l);
    column->addWidget(_buildFieldChips());
    _buildSections(column);
    column->addStretch(1);
}

// "Task no longer exists", shown in place of the details once the task is gone.
QWidget *TaskDetailsView::_buildNotFound()
{
    auto *notFoundBox = new QWidget(this);
    auto *notFoundLayout = new QVBoxLayout(notFoundBox);
    notFoundLayout->setContentsMargins(insets::all(space::xxl));
    _notFound = new TextLabel(TextRole::bodyLarge, QStringLiteral("Task no longer exists"), notFoundBox);
    _notFound->setObjectName(QStringLiteral("taskNotFound"));
    _notFound->setAlignment(Qt::AlignCenter);
    _notFound->setWordWrap(true);
    notFoundLayout->addWidget(_notFound, 0, Qt::AlignCenter);
    return notFoundBox;
}

// The header: the completion button, then the menu at the end.
void TaskDetailsView::_buildHeader(QVBoxLayout *column)
{
    auto *header = new QHBoxLayout;
    header->setContentsMargins(space::none, space::s, space::none, space::none);
    auto *complete = new TextButton(QString(), ButtonVariant::outlined, _content);
    complete->setObjectName(QStringLiteral("completeButton"));
    complete->setIconSize(QSize(buttonGlyphSize, buttonGlyphSize));
    _complete = complete;
    connect(complete, &QPushButton::clicked, this, [this] {
        // Reads the task at the time of the click, so the toggle acts on its present state and
        // does nothing if the task has gone.
        if (const std::optional<ProjectTask> task = currentTask())
            spawnReportingFailure(lookupContext(), _store->toggleTaskComplete(*task),
                                  QStringLiteral("Could not update task"), "TaskDetailsView.complete");
    });
    header->addWidget(complete);
    header->addStretch(1);
    _menuButton =
        new IconButton(QStringLiteral("more"), QStringLiteral("More actions"), IconButtonSize::medium, _content);
    _menuButton->setObjectName(QStringLiteral("moreActions"));
    connect(_menuButton, &QToolButton::clicked, this, &TaskDetailsView::openMenu);
    header->addWidget(_menuButton);
    column->addLayout(header);
}

// The title, selectable, and the button that renames the task.
void TaskDetailsView::_buildTitleRow(QVBoxLayout *column)
{
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(space::s);
    _title = new TextLabel(TextRole::titleLarge, QString(), _content);
    _title->setObjectName(QStringLiteral("taskTitle"));
    _title->setWeight(700);
    _title->setWordWrap(true);
    _title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titleRow->addWidget(_title, 1);
    _renameButton =
        new IconButton(QStringLiteral("edit"), QStringLiteral("Rename task"), IconButtonSize::medium, _content);
    _renameButton->setObjectName(QStringLiteral("renameButton"));
    connect(_renameButton, &QToolButton::clicked, this, [this] { async::spawn(rename(), "TaskDetailsView.rename"); });
    titleRow->addWidget(_renameButton, 0, Qt::AlignTop);
    column->addLayout(titleRow);
}

// Who created the task: the avatar and the line beside it.
void TaskDetailsView::_buildCreatedByLine(QVBoxLayout *column)
{
    auto *createdRow = new QHBoxLayout;
    createdRow->setSpacing(space::s);
    _createdByAvatarBox = new QWidget(_content);
    // The box has a fixed size and outlives the avatars put in it. _renderHeader can swap the
    // avatar without the line beside it moving.
    _createdByAvatarBox->setFixedSize(taskAvatarSize, taskAvatarSize);
    auto *avatarLayout = new QHBoxLayout(_createdByAvatarBox);
    avatarLayout->setContentsMargins(insets::none);
    createdRow->addWidget(_createdByAvatarBox);
    _createdBy = new TextLabel(TextRole::labelSmall, QString(), _content);
    _createdBy->setObjectName(QStringLiteral("createdBy"));
    _createdBy->setElideMode(Qt::ElideRight);
    _createdBy->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    createdRow->addWidget(_createdBy, 1);
    column->addLayout(createdRow);
}

// The chips of the task's fields: column, priority, start and due dates, score.
QWidget *TaskDetailsView::_buildFieldChips()
{
    auto *chips = new QWidget(_content);
    chips->setObjectName(QStringLiteral("fieldChips"));
    auto *chipsLayout = new WrapLayout(chips, 8, 8);
    _columnChip = new DropdownChip(QStringLiteral("Column"), QStringLiteral("board"), chips);
    _columnChip->setObjectName(QStringLiteral("columnChip"));
    connect(_columnChip, &DropdownChip::chosen, this, [this](int index) {
        // The index refers to the list last given to the chip; _renderFields fills _columnIds in
        // the same order. The check rejects an index outside it, such as -1 for no choice.
        if (index >= 0 && index < _columnIds.size())
            async::spawn(chooseColumn(_columnIds[index]), "TaskDetailsView.column");
    });
    chipsLayout->addWidget(_columnChip);
    _priorityChip = new DropdownChip(QStringLiteral("Priority"), QStringLiteral("flag"), chips);
    _priorityChip->setObjectName(QStringLiteral("priorityChip"));
    connect(_priorityChip, &DropdownChip::chosen, this, [this](int index) {
        if (index >= 0 && index < 4)
            async::spawn(choosePriority(kDetailsPriorities[index]), "TaskDetailsView.priority");
    });
    chipsLayout->addWidget(_priorityChip);
    _startChip = new DetailsChip(QStringLiteral("Start date"), chips);
    _startChip->setObjectName(QStringLiteral("startDateChip"));
    _startChip->setLeadingGlyph(QStringLiteral("calendar"));
    connect(_startChip, &QAbstractButton::clicked, this,
            [this] { async::spawn(pickDate(false), "TaskDetailsView.startDate"); });
    chipsLayout->addWidget(_startChip);
    _dueChip = new DetailsChip(QStringLiteral("Due date"), chips);
    _dueChip->setObjectName(QStringLiteral("dueDateChip"));
    _dueChip->setLeadingGlyph(QStringLiteral("calendar"));
    connect(_dueChip, &QAbstractButton::clicked, this,
            [this] { async::spawn(pickDate(true), "TaskDetailsView.dueDate"); });
    chipsLayout->addWidget(_dueChip);
    _scoreChip = new DetailsChip(QStringLiteral("Score"), chips);
    _scoreChip->setObjectName(QStringLiteral("scoreChip"));
    _scoreChip->setLeadingGlyph(QStringLiteral("speedometer"));
    connect(_scoreChip, &QAbstractButton::clicked, this,
            [this] { async::spawn(editScore(), "TaskDetailsView.score"); });
    chipsLayout->addWidget(_scoreChip);
    return chips;
}

// The sections under the chips, each after a gap of the scale's l step.
void TaskDetailsView::_buildSections(QVBoxLayout *column)
{
    _boards = new BoardsSection(this, _content);
    _assignees = new AssigneesSection(this, _content);
    _labels = new LabelsSection(this, _content);
    _subtasks = new SubtasksSection(this, _content);
    _dependencies = new DependenciesSection(this, _content);
    _customFields = new CustomFieldsSection(this, _content);
    _attachments = new AttachmentsSection(this, _content);
    _comments = new CommentsSection(this, _content);
    // The order of this list is the order on the page.
    for (QWidget *section : std::initializer_list<QWidget *>{_boards, _assignees, _labels, _subtasks, _dependencies,
                                                            _customFields, _attachments, _comments}) {
        // The gap is a margin inside the section and not spacing in the column, so a section that
        // hides itself takes its gap with it.
        section->setContentsMargins(space::none, space::l, space::none, space::none);
        column->addWidget(section);
    }
}

void TaskDetailsView::_render()
{
    (void)_store->tasks.items();
    // The task, project, workspace and project list are all read before the early return below, so
    // the autorun still follows them while the not-found page is showing and can bring the details
    // back.
    const std::optional<ProjectTask> task = _store->taskById(_taskId);
    const std::optional<Project> &project = _store->project.get();
    const std::optional<Workspace> workspace = _workspaces ? _workspaces->activeWorkspaceLive.get() : std::nullopt;
    // Static so that the reference on the next line has a lasting empty list to bind to when there
    // is no projects store.
    static const std::vector<Project> noProjects;
    const std::vector<Project> &projects = _projects ? _projects->projects.items() : noProjects;
    (void)_screen.session();
    // The project is needed as much as the task, since the column chip is filled from its columns.
    // Without either one the sections are not rendered and keep their last content out of sight.
    if (!task || !project) {
        // _notFound is the label; the page in the stack is the box around it.
        _stack->setCurrentWidget(_notFound->parentWidget());
        return;
    }
    _stack->setCurrentWidget(_scroll);
    // The workspace goes in as a pointer to this function's local copy, so the state is good for
    // this render only. A section that needs the data later has to copy it or ask the view again.
    const TaskDetailsState state{*task, *project, workspace ? &*workspace : nullptr, projects};
    _renderHeader(state);
    _renderFields(state);
    _boards->render(state);
    _assignees->render(state);
    _labels->render(state);
    _subtasks->render(state);
    _dependencies->render(state);
    _customFields->render(state);
    _attachments->render(state);
    // The comments are not part of the task: they come from the store's list for the active task,
    // which showTaskDetailsSheet has the store listen to.
    _comments->render(state, _store->activeTaskComments.items());
}

void TaskDetailsView::_renderHeader(const TaskDetailsState &state)
{
    const ProjectTask &task = state.task;
    // The cast holds because _buildHeader always creates this button as a TextButton.
    auto *complete = static_cast<TextButton *>(_complete);
    const bool done = task.completedAt.has_value();
    complete->setText(done ? QStringLiteral("Completed") : QStringLiteral("Mark complete"));
    complete->setIcon(glyphIcon(done ? QStringLiteral("checkCircleFill") : QStringLiteral("circle")));
    complete->setVariant(done ? ButtonVariant::tonal : ButtonVariant::outlined);
    complete->setAccessibleName(complete->text());
    _title->setText(task.title);

    // Created by: avatar, name and day.
    const QString name = resolveDisplayName(task.createdBy, state.workspace, _screen.authStore().get());
    const std::optional<QString> photo = resolvePhotoUrl(_screen.authStore().get(), task.createdBy, state.workspace);
    // Name and photo address joined by a newline identify the avatar. As long as the key is
    // unchanged the existing avatar stays, so an unrelated change to the task does not load the
    // photo again.
    const QString key = name + QLatin1Char('\n') + photo.value_or(QString());
    if (key != _creatorKey) {
        _creatorKey = key;
        // A deleted widget leaves its layout by itself, so the box is empty again before the new
        // avatar goes in.
        qDeleteAll(_createdByAvatarBox->findChildren<MemberAvatar *>(Qt::FindDirectChildrenOnly));
        auto *avatar = new MemberAvatar(initialOf(name), taskAvatarSize / 2.0, _createdByAvatarBox);
        avatar->setPhotoUrl(photo);
        _createdByAvatarBox->layout()->addWidget(avatar);
    }
    _createdBy->setText(QStringLiteral("Created by ") + name + QStringLiteral(" · ") + shortDate(task.createdAt));
}

void TaskDetailsView::_renderFields(const TaskDetailsState &state)
{
    const ProjectTask &task = state.task;
    _description->setDescription(task.description);

    QStringList columnTitles;
    _columnIds.clear();
    int currentColumn = -1;
    // A task can be on several boards with a column on each, so the lookup asks for the one on the
    // project being shown.
    const std::optional<QString> columnId = task.columnIdOn(state.project.id);
    for (const KanbanColumn &column : state.project.columns) {
        // The size before the append is this column's index: if the task is in the second of three
        // columns, one id is already in the list and the result is 1. It stays -1, for no
        // selection, when no column matches.
        if (columnId && column.id == *columnId)
            currentColumn = int(_columnIds.size());
        _columnIds << column.id;
        columnTitles << column.title;
    }
    _columnChip->setItems(columnTitles, currentColumn);

    QStringList priorities;
    int currentPriority = -1;
    for (int i = 0; i < 4; ++i) {
        priorities << taskPriorityLabel(kDetailsPriorities[i]);
        if (kDetailsPriorities[i] == task.priority)
            currentPriority = i;
    }
    _priorityChip->setItems(priorities, currentPriority);
    _priorityChip->setGlyphInk(taskPriorityColor(task.priority));

    _startChip->setLabel(task.startDate ? shortDate(*task.startDate) : QStringLiteral("Start date"));
    _dueChip->setLabel(task.dueDate ? shortDate(*task.dueDate) : QStringLiteral("Due date"));
    _scoreChip->setLabel(task.score ? QString::number(*task.score) + QStringLiteral(" pts") : QStringLiteral("Score"));
}

// --- Actions -----------------------------------------------------------------------------

// The coroutines below start each awaited call on its own line and await the task after: the
// compiler destroys by-value arguments made inside a co_await operand twice.

QCoro::Task<bool> TaskDetailsView::saveTask(ProjectTask changed, ProjectTask base)
{
    // The local shared pointer keeps the store alive until the update ends, even if the view is
    // deleted meanwhile. Nothing after the await touches the view.
    const std::shared_ptr<BoardStore> store = _store;
    QCoro::Task<bool> saving = store->updateTask(std::move(changed), std::move(base));
    co_return co_await std::move(saving);
}

// The common end of the field edits made here: takes the changed copy and the task it was made
// from, and shows a message if the store reports failure. The context for that message is looked
// up before anything is awaited.
QCoro::Task<> TaskDetailsView::saveEdit(ProjectTask changed, ProjectTask base)
{
    QCoro::Task<bool> saving = saveTask(std::move(changed), std::move(base));
    QCoro::Task<bool> reporting =
        reportFailure(lookupContext(), std::move(saving), QStringLiteral("Could not update task"));
    co_await std::move(reporting);
}

void TaskDetailsView::openMenu()
{
    // The menu is built anew on each opening, so the share entry appears only if a share hook is
    // installed at that moment.
    auto *menu = new ActionMenu(_menuButton);
    menu->setObjectName(QStringLiteral("taskMenu"));
    if (TaskDetailsHooks::shareTask())
        menu->addItem(QStringLiteral("forward"), QStringLiteral("Share to channel"),
                      [this] { async::spawn(shareToConversation(), "TaskDetailsView.share"); });
    menu->addItem(QStringLiteral("trash"), QStringLiteral("Delete task"),
                  [this] { async::spawn(confirmDelete(), "TaskDetailsView.delete"); }, true);
    menu->popupBelow(_menuButton);
}

QCoro::Task<> TaskDetailsView::rename()
{
    const std::optional<ProjectTask> before = currentTask();
    if (!before)
        co_return;
    QPointer<TaskDetailsView> self(this);
    QCoro::Task<std::optional<QString>> asking =
        askForText(lookupContext(), {.title = QStringLiteral("Rename task"),
                                     .initial = before->title,
                                     .confirmLabel = QStringLiteral("Save"),
                                     .label = QStringLiteral("Title")});
    const std::optional<QString> entered = co_await std::move(asking);
    if (!self || !entered)
        co_return;
    const QString title = entered->trimmed();
    // The task is read again after the dialog. The earlier copy served only to fill in the field;
    // building the change on the present task keeps edits that arrived while the dialog was open.
    // A blank title is dropped without saving.
    const std::optional<ProjectTask> base = currentTask();
    if (title.isEmpty() || !base)
        co_return;
    ProjectTask changed = *base;
    changed.title = title;
    QCoro::Task<> saving = saveEdit(std::move(changed), *base);
    co_await std::move(saving);
}

QCoro::Task<> TaskDetailsView::shareToConversation()
{
    const TaskDetailsHooks::ShareTask open = TaskDetailsHooks::shareTask();
    const std::optional<ProjectTask> task = currentTask();
    const QString uid = _screen.peekViewerId();
    if (!open || !task || uid.isEmpty())
        co_return;
    // A copy that lives in the coroutine's frame. The pointer taken from it after the dialog
    // therefore stays valid even if the active workspace has changed by then.
    const std::optional<Workspace> active = workspace();
    QPointer<TaskDetailsView> self(this);
    const TaskDetailsHooks::Members members = active ? active->members : TaskDetailsHooks::Members{};
    QCoro::Task<std::optional<ShareTaskTarget>> asking = open(this, task->title, uid, members);
    const std::optional<ShareTaskTarget> target = co_await std::move(asking);
    if (!self || !target)
        co_return;
    const Workspace *ws = active ? &*active : nullptr;
    const QString senderName = resolveDisplayName(uid, ws, _screen.authStore().get());
    const std::optional<QString> senderPhoto = resolvePhotoUrl(_screen.authStore().get(), uid, ws);
    // Shares the task as it is after the dialog, or the copy taken before it if the task has since
    // gone from the store.
    const std::optional<ProjectTask> latest = currentTask();
    const std::shared_ptr<BoardStore> store = _store;
    QCoro::Task<bool> sharing = store->shareTaskToConversation(target->note.value_or(QString()),
                                                               target->conversation.id, uid, senderName, senderPhoto,
                                                               latest ? *latest : *task);
    const bool shared = co_await std::move(sharing);
    if (!self)
        co_return;
    if (shared)
        showSnackBar(lookupContext(), QStringLiteral("Shared to ") + target->conversation.titleFor(uid), Sound::success);
    else
        showSnackBar(lookupContext(), QStringLiteral("Could not share task"));
}

QCoro::Task<> TaskDetailsView::confirmDelete()
{
    const std::optional<ProjectTask> task = currentTask();
    if (!task)
        co_return;
    QPointer<TaskDetailsView> self(this);
    QCoro::Task<bool> asking = showConfirmDialog(
        lookupContext(), {.title = QStringLiteral("Delete task?"),
                          .message = QLatin1Char('"') + task->title + QStringLiteral("\" will be permanently removed."),
                          .confirmLabel = QStringLiteral("Delete"),
                          .destructive = false});
    const bool confirmed = co_await std::move(asking);
    // The view may have been closed with the dialog still open, so the guarded pointer is checked
    // after each of the two awaits.
    if (!self || !confirmed)
        co_return;
    const std::shared_ptr<BoardStore> store = _store;
    QCoro::Task<bool> deleting = store->deleteTask(*task);
    const bool deleted = co_await std::move(deleting);
    if (!self)
        co_return;
    // The host closes only after the store confirms the deletion. On failure the view stays open
    // with the message.
    if (deleted)
        closeHost();
    else
        showSnackBar(lookupContext(), QStringLiteral("Could not delete task"));
}

QCoro::Task<> TaskDetailsView::saveDescription(QString text)
{
    const std::optional<ProjectTask> base = currentTask();
    if (!base)
        co_return;
    const QString trimmed = text.trimmed();
    // Both sides are trimmed, so adding or removing only surrounding blanks saves nothing, and a
    // blank text on a task without a description counts as unchanged.
    if (trimmed == base->description.value_or(QString()).trimmed())
        co_return;
    ProjectTask changed = *base;
    // Clearing the text stores an empty string, not a missing description; setDescription shows
    // the two alike.
    changed.description = trimmed;
    QCoro::Task<> saving = saveEdit(std::move(changed), *base);
    co_await std::move(saving);
}

QCoro::Task<> TaskDetailsView::chooseColumn(QString columnId)
{
    const std::optional<ProjectTask> task = currentTask();
    // A reference into the store, used only before the first await. Code added after the await
    // should read the project again.
    const std::optional<Project> &project = _store->project.peek();
    // Choosing the column the task is already in does nothing. A task with no column on this
    // project compares as different, so the move goes ahead.
    if (!task || !project || task->columnIdOn(project->id) == columnId)
        co_return;
    const std::shared_ptr<BoardStore> store = _store;
    // A column change goes through moveTask and not through saveEdit like the other fields.
    QCoro::Task<bool> moving = store->moveTask(*task, columnId);
    QCoro::Task<bool> reporting =
        reportFailure(lookupContext(), std::move(moving), QStringLiteral("Could not move task"));
    co_await std::move(reporting);
}

QCoro::Task<> TaskDetailsView::choosePriority(TaskPriority priority)
{
    const std::optional<ProjectTask> base = currentTask();
    // Picking the priority already set is not saved.
    if (!base || base->priority == priority)
        co_return;
    ProjectTask changed = *base;
    changed.priority = priority;
    QCoro::Task<> saving = saveEdit(std::move(changed), *base);
    co_await std::move(saving);
}

QCoro::Task<> TaskDetailsView::pickDate(bool due)
{
    const std::optional<ProjectTask> before = currentTask();
    if (!before)
        co_return;
    // Refers into the copy above, which lives in the coroutine's frame, and serves only to choose
    // the picker's first day. Today is used when the date is not set.
    const std::optional<QDateTime> &current = due ? before->dueDate : before->startDate;
    const QDate initial = current ? current->toLocalTime().date() : appToday();
    QPointer<TaskDetailsView> self(this);
    QCoro::Task<std::optional<QDate>> picking =
        pickTaskDate(lookupContext(), initial, firstPickableDay(), lastPickableDay());
    const std::optional<QDate> day = co_await std::move(picking);
    // The view must be known to exist before currentTask() is called, as that reads its members;
    // hence the check inside this expression as well as below.
    const std::optional<ProjectTask> base = self ? currentTask() : std::nullopt;
    if (!self || !day || !base)
        co_return;
    ProjectTask changed = *base;
    // Midnight in local time on the chosen day. shortDate converts to local time as well, so in
    // the same time zone the chip shows the day that was picked.
    const QDateTime moment(*day, QTime(0, 0));
    (due ? changed.dueDate : changed.startDate) = moment;
    QCoro::Task<> saving = saveEdit(std::move(changed), *base);
    co_await std::move(saving);
}

QCoro::Task<> TaskDetailsView::editScore()
{
    const std::optional<ProjectTask> before = currentTask();
    if (!before)
        co_return;
    QPointer<TaskDetailsView> self(this);
    QCoro::Task<std::optional<QString>> asking =
        askForText(lookupContext(), {.title = QStringLiteral("Task score"),
                                     .hint = QStringLiteral("e.g. 3, 5, 8 (empty to clear)"),
                                     .initial = before->score ? QString::number(*before->score) : QString(),
                                     .confirmLabel = QStringLiteral("Save"),
                                     .numeric = true});
    const std::optional<QString> entered = co_await std::move(asking);
    const std::optional<ProjectTask> base = self ? currentTask() : std::nullopt;
    if (!self || !entered || !base)
        co_return;
    bool ok = false;
    // "8" gives 8 and sets the score. The empty string does not parse, so ok stays false and the
    // score is cleared, as the dialog's hint promises.
    const qlonglong value = entered->trimmed().toLongLong(&ok);
    ProjectTask changed = *base;
    changed.score = ok ? std::optional<std::int64_t>(value) : std::nullopt;
    QCoro::Task<> saving = saveEdit(std::move(changed), *base);
    co_await std::move(saving);
}

void TaskDetailsView::closeHost()
{
    // A view inside a modal overlay closes that overlay and leaves the router alone; otherwise the
    // view is taken to be a route. The canPop() check avoids popping when there is nothing to go
    // back to.
    if (ModalOverlay::of(this)) {
        closeModal(this);
        return;
    }
    GoRouterService *router = GoRouterService::maybeInstance();
    if (router && router->isInitialized() && router->canPop())
        router->pop();
}

// --- The sheet host ----------------------------------------------------------------------

QCoro::Task<> showTaskDetailsSheet(QWidget *context, std::shared_ptr<BoardStore> store, QString taskId)
{
    // Listening starts before the view is made, so its first render already reads the comment list
    // of this task. It is stopped again both when the overlay cannot be shown and after the sheet
    // has closed.
    store->listenToComments(taskId);
    // Built without a parent, since the sheet adopts it on the next line. The context is passed as
    // the host so that the view can find its stores in the constructor.
    auto *view = new TaskDetailsView(store, taskId, context);
    auto *sheet = new TaskDetailsSheet(context, view);
    ModalOverlay *overlay = ModalOverlay::show(context, sheet,
                                               {.kind = ModalKind::sheet, .maxWidth = 720, .dismissible = true,
                                                .accessibleName = QStringLiteral("Task details")});
    // With no overlay nothing else owns the sheet, so it is deleted here together with the view
    // inside it.
    if (!overlay) {
        delete sheet;
        store->stopListeningToComments();
        co_return;
    }
    // Waits until the sheet has closed. After this only the store is used, which the by-value
    // shared pointer keeps alive; the view and sheet may already be gone.
    co_await overlay->result();
    store->stopListeningToComments();
}

} // namespace veltrana
