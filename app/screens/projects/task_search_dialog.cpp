/*
 * Finds tasks by text in a modal dialog and opens the chosen one in the layout of the window it
 * was called from. Typing sets an observable query; the row model and the render binding each run
 * the same search on it, the first to fill the list, the second to choose between list, loader and
 * empty text. The first show also asks the mention store to load the tasks of the workspace's
 * projects. A click on a row and the Return key both end in openTask, which navigates and then
 * closes the dialog.
 */
#include "app/screens/projects/task_search_dialog.h"

#include "app/screens/shared/task_card.h"
#include "app/screens/shared/tile_list.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/layout_navigation.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/auth_store.h"
#include "app/stores/projects_store.h"
#include "app/stores/task_mention_store.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QAction>
#include <QLineEdit>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// Turns a task into a list row. A completion time alone decides the struck and muted title, the
// filled glyph and its colour; the flag at the end takes its colour from the priority.
TileListRow taskResultRow(const ProjectTask &task, const std::optional<QString> &projectName)
{
    const bool complete = task.completedAt.has_value();
    TileListRow row;
    row.kind = TileListRow::Kind::tile;
    row.key = task.id;
    row.title = task.title;
    row.strikeThrough = complete;
    row.mutedTitle = complete;
    QStringList parts;
    if (projectName)
        parts << *projectName;
    if (!task.assignees.empty()) {
        QStringList names;
        for (const auto &[uid, name] : task.assignees)
            names << name;
        parts << names.join(QStringLiteral(", "));
    }
    // Absent parts leave no stray separator: project "Site" with assignees Ann and Bo gives "Site
    // ·  Ann, Bo", without a project just "Ann, Bo", and with neither an empty subtitle.
    row.subtitle = parts.join(QStringLiteral("  ·  "));
    row.leading = TileListRow::Leading::glyph;
    row.glyphSize = 20;
    row.glyph = complete ? QStringLiteral("checkCircleFill") : QStringLiteral("checkCircle");
    if (complete)
        row.glyphColor = currentTheme().colorScheme.primary;
    else
        row.glyphColor = currentTheme().colorScheme.onSurface;
    row.trailingGlyph = QStringLiteral("flag");
    row.trailingGlyphColor = taskPriorityColor(task.priority);
    return row;
}

} // namespace

TaskSearchDialog::TaskSearchDialog(QWidget *context, QWidget *parent)
    : QWidget(parent), _screen(ScreenContext::of(context))
{
    setObjectName(QStringLiteral("TaskSearchDialog"));
    setMaximumSize(kMaxSize, kMaxSize);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);

    auto *fieldRow = new QVBoxLayout;
    fieldRow->setContentsMargins(space::l, space::l, space::l, space::s);
    auto *field = new TextField(QStringLiteral("Find a ticket"), this);
    field->setObjectName(QStringLiteral("taskSearchField"));
    field->setPlaceholderText(QStringLiteral("Find a ticket…"));
    field->setLeadingGlyph(QStringLiteral("search"));
    _field = field;
    _clear = new IconButton(QStringLiteral("clear"), QStringLiteral("Clear"), IconButtonSize::medium, _field);
    _clear->setObjectName(QStringLiteral("clearSearch"));
    _clear->hide();
    // Keeps typed text from running under the clear button, which sits inside the field at its
    // right end.
    _field->setTextMargins(0, 0, 36, 0);
    fieldRow->addWidget(_field);
    column->addLayout(fieldRow);
    connect(_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        _query.set(text);
        _clear->setVisible(!text.isEmpty());
        // No layout manages the button, so it is placed by hand on each text change: 6 from the
        // right edge and centred in height. In a field of 400 by 48, a button of 32 by 32 lands at
        // 362, 8.
        _clear->move(_field->width() - _clear->width() - 6, (_field->height() - _clear->height()) / 2);
    });
    connect(_clear, &QToolButton::clicked, this, [this] {
        // Clearing the field emits textChanged, so the handler above resets the query and hides
        // the button; the focus then returns from the button to the field.
        _field->clear();
        _field->setFocus(Qt::OtherFocusReason);
    });
    connect(_field, &QLineEdit::returnPressed, this, &TaskSearchDialog::submit);

    auto *resultsBox = new QWidget(this);
    _stack = new QStackedLayout(resultsBox);
    _loaderBox = new QWidget(resultsBox);
    auto *loaderLayout = new QVBoxLayout(_loaderBox);
    loaderLayout->setContentsMargins(insets::all(space::xxl));
    loaderLayout->addWidget(new Loader(22, _loaderBox), 0, Qt::AlignCenter);
    _stack->addWidget(_loaderBox);
    auto *emptyBox = new QWidget(resultsBox);
    auto *emptyLayout = new QVBoxLayout(emptyBox);
    emptyLayout->setContentsMargins(insets::all(space::xxl));
    _empty = new TextLabel(TextRole::bodyMedium, QString(), emptyBox);
    _empty->setObjectName(QStringLiteral("taskSearchEmpty"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    _empty->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    emptyLayout->addWidget(_empty, 0, Qt::AlignCenter);
    _stack->addWidget(emptyBox);
    // Builds one row per task in search order and refills _shown in the same pass, so a row number
    // is also an index into _shown. The activation handler and shownTasks rely on this pairing; a
    // row added or skipped here would make a click open the wrong task.
    _model = new TileListModel("TaskSearchDialog.results",
                               [this] {
                                   std::vector<TileListRow> rows;
                                   _shown = _results();
                                   const auto projects = _screen.store<ProjectsStore>();
                                   for (const ProjectTask &task : _shown) {
                                       // Stays empty when there is no projects store or no project
                                       // has the task's id, and the row then leaves the name out.
                                       std::optional<QString> projectName;
                                       // The first project of the list with that id.
                                       if (projects)
                                           for (const Project &project : projects->projects.items())
                                               if (project.id == task.projectId) {
                                                   projectName = project.name;
                                                   break;
                                               }
                                       rows.push_back(taskResultRow(task, projectName));
                                   }
                                   return rows;
                               },
                               this);
    _list = new TileListView(_model, QStringLiteral("taskSearchResults"), QStringLiteral("Tasks"), resultsBox);
    _list->setPadding(QMargins(space::s, space::none, space::s, space::s));
    _stack->addWidget(_list);
    connect(_list, &TileListView::activated, this, [this](int row) {
        // Checked against _shown because the row number comes from the view and is used as a raw
        // index.
        if (row >= 0 && row < int(_shown.size()))
            openTask(_shown[std::size_t(row)]);
    });
    column->addWidget(resultsBox, 1);
    setFocusProxy(_field);
    // Bound once every widget exists, since _render switches the stack and writes the empty text.
    rx::bindRender(this, "TaskSearchDialog", [this] { _render(); });
}

TaskSearchDialog::~TaskSearchDialog()
{
    // Ends the render binding while the members that _render reads are still alive.
    rx::unbindRender(this);
}

// Shared by the row model and _render, so that the list and the choice of page follow the same
// query and limit. Without a mention store the result is simply empty.
std::vector<ProjectTask> TaskSearchDialog::_results() const
{
    const auto mentions = _screen.store<TaskMentionStore>();
    return mentions ? mentions->search(_query.get(), kResultLimit) : std::vector<ProjectTask>();
}

void TaskSearchDialog::_render()
{
    const auto mentions = _screen.store<TaskMentionStore>();
    const QString query = _query.get();
    const std::vector<ProjectTask> results = _results();
    // Read before the branches, so the render depends on the loading flag even while results are
    // showing.
    const bool loading = mentions && mentions->loading.get();
    // Results win over loading: matches found so far are shown while the rest still loads, and the
    // loader appears only when there are none.
    if (!results.empty()) {
        _stack->setCurrentWidget(_list);
    } else if (loading) {
        _stack->setCurrentWidget(_loaderBox);
    } else {
        // Trimming only picks the message, so a query of blanks counts as no query; the quoted
        // text is shown as typed.
        _empty->setText(query.trimmed().isEmpty()
                            ? QStringLiteral("No tickets in this workspace yet.")
                            : QStringLiteral("No ticket matches “") + query + QStringLiteral("”."));
        _stack->setCurrentWidget(_empty->parentWidget());
    }
    // The height hint depends on the page and rows now showing, so a render can change it.
    updateGeometry();
    // The overlay's own update waits for the next turn of the event loop. With the overlay as the
    // timer's context, the call is dropped if the overlay is destroyed first.
    if (ModalOverlay *overlay = ModalOverlay::of(this))
        QTimer::singleShot(0, overlay, [overlay] { overlay->updateGeometry(); });
}

QSize TaskSearchDialog::sizeHint() const
{
    // As high as the results need, up to the dialog's limit.
    int height = 16 + 48 + 8;
    // Rows are summed one by one, so they may differ in height. Three rows of 60 give 72 + 8 + 180
    // = 260; a long list stops at kMaxSize and the rest has to scroll.
    if (_stack->currentWidget() == _list) {
        int rows = 8;
        for (int i = 0; i < _model->rowCount(); ++i)
            rows += _list->sizeHintForRow(i);
        height += rows;
    } else {
        height += _stack->currentWidget()->sizeHint().height();
    }
    return {kMaxSize, std::min(kMaxSize, height)};
}

std::vector<ProjectTask> TaskSearchDialog::shownTasks() const
{
    return _shown;
}

QString TaskSearchDialog::emptyText() const
{
    // The label's parent is the stacked page, as the box itself is not kept in a member. The label
    // keeps its last text while another page shows, hence the test.
    return _stack->currentWidget() == _empty->parentWidget() ? _empty->text() : QString();
}

bool TaskSearchDialog::isLoading() const
{
    return _stack->currentWidget() == _loaderBox;
}

void TaskSearchDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _field->setFocus(Qt::OtherFocusReason);
    // Later shows take the focus again but do not ask for another load.
    if (_started)
        return;
    _started = true;
    // Once shown: load the tasks of every project of the workspace (the store does it once).
    QPointer<TaskSearchDialog> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        const auto projects = self->_screen.store<ProjectsStore>();
        const auto mentions = self->_screen.store<TaskMentionStore>();
        if (!projects || !mentions)
            return;
        QList<QString> ids;
        // Peeked, not tracked: the ids are a snapshot taken when the timer fires.
        for (const Project &project : projects->projects.peek())
            ids << project.id;
        async::spawn(mentions->ensureLoaded(ids), "TaskSearchDialog.ensureLoaded");
    });
}

void TaskSearchDialog::submit()
{
    const auto mentions = _screen.store<TaskMentionStore>();
    if (!mentions)
        return;
    // Searches the field's current text afresh with a limit of one, so Return opens the
    // best-placed match without relying on the rows on screen. With no match the dialog stays
    // open.
    const std::vector<ProjectTask> first = mentions->search(_field->text(), 1);
    if (!first.empty())
        openTask(first.front());
}

void TaskSearchDialog::openTask(const ProjectTask &task)
{
    // The dialog's window is the opener's: it tells the layout the task opens in.
    openTaskForLayout(this, task.projectId, task.id, task);
    // Closed only after navigating, because the call above still needs this widget to find its
    // window.
    closeModal(this);
}

ModalOverlay *showTaskSearchDialog(QWidget *context)
{
    // Callers must expect null: without a context there is nothing to show the dialog over, and
    // none is built.
    if (!context)
        return nullptr;
    auto *dialog = new TaskSearchDialog(context);
    // The dialog is made without a parent and handed to the overlay here, with the search field
    // named to take the first focus.
    return ModalOverlay::show(context, dialog,
                              ModalOptions{.kind = ModalKind::dialog, .maxWidth = TaskSearchDialog::kMaxSize,
                                           .accessibleName = QStringLiteral("Find a ticket"),
                                           .initialFocus = dialog->field()});
}

// The application's shortcut opens the dialog through this entry point.
static const bool taskSearchEntryPoint = ScreenEntryPoints::setAction(QStringLiteral("taskSearch"), [](QWidget *context) {
    // The returned overlay is dropped, as the dialog closes itself through closeModal.
    showTaskSearchDialog(context);
});

} // namespace veltrana
