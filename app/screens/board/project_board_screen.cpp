/*
 * Draws one project from a BoardStore that the screen creates for itself. The constructor builds
 * the widgets, binds the store to the active workspace and then starts two autoruns, one for the
 * app bar and one for the body, so a change in the store reaches the widgets without a direct
 * call. Buttons and menus go the other way: they change the store directly or start coroutines
 * that ask the user, call the store and report a failure in a snack bar. Those coroutines can
 * outlive the page, so they check a QPointer to it after an await. Archiving and both kinds of
 * deletion end in _leave(), and _deletingHere keeps a deletion from leaving twice.
 */
#include "app/screens/board/project_board_screen.h"

#include "app/core/models/shared_records.h"
#include "app/screens/board/board_hooks.h"
#include "app/screens/board/board_view.h"
#include "app/screens/board/project_calendar_view.h"
#include "app/screens/board/project_timeline_view.h"
#include "app/screens/shared/task_filter_sheet.h"
#include "app/screens/shared/task_list_view.h"
#include "app/shell/layout/collapsible_master_detail.h"
#include "app/shell/layout_breakpoints.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/page_app_bar.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/auth_store.h"
#include "app/stores/board_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/action_menu.h"
#include "app/ui/widgets/snack_bar.h"
#include "lib/async/spawn.h"
#include "lib/rx/action.h"

#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrana {

// The order in the body matters: the widgets come first, because the autoruns started at the end
// write to the bar, its buttons and the stacked body as soon as they run.
ProjectBoardScreen::ProjectBoardScreen(QString projectId, std::optional<Project> initialProject,
                                       std::optional<QString> openTaskId, QWidget *context, QWidget *parent)
    : QWidget(parent), _projectId(std::move(projectId)), _initialProject(std::move(initialProject)),
      _store(BoardStore::create())
{
    setObjectName(QStringLiteral("ProjectBoardScreen"));
    // The route at the end of the file passes a context but no parent, so the stores have to be
    // looked up from the context; the parent serves a caller that gives no context.
    QWidget *lookup = context ? context : parent;
    _workspaces = ScreenContext::of(lookup).store<WorkspaceStore>();
    _screen = ScreenContext::of(lookup);

    auto *page = new PageScaffold(this, QStringLiteral("…"));
    _bar = page->appBar();
    _buildAppBar();

    auto *bodyBox = new QWidget(page);
    _body = new QStackedLayout(bodyBox);
    auto *loaderBox = new QWidget(bodyBox);
    auto *loaderLayout = new QVBoxLayout(loaderBox);
    loaderLayout->addWidget(new Loader(24, loaderBox), 0, Qt::AlignCenter);
    _loader = loaderBox;
    _body->addWidget(loaderBox);
    page->setBody(bodyBox);

    // The store is bound before the autoruns start, so their first run already sees whatever
    // listen() has set. Until a project is there, _initialProject stands in for it.
    _watchStores(openTaskId);
    _barWatch = rx::autorun("ProjectBoardScreen.appBar", [this] { _renderAppBar(); });
    _bodyWatch = rx::autorun("ProjectBoardScreen.body", [this] { _renderBody(); });
}

// The app bar's leading widget and title, and its actions: the view, the filter, a new column and the project's menu.
void ProjectBoardScreen::_buildAppBar()
{
    _bar->setLeading(new DetailLeading(QStringLiteral("/projects")));
    _bar->title()->setObjectName(QStringLiteral("boardTitle"));
    _bar->title()->setElideMode(Qt::ElideRight);
    _viewButton = new IconButton(QStringLiteral("board"), QString(), IconButtonSize::large, _bar);
    _viewButton->setObjectName(QStringLiteral("viewButton"));
    connect(_viewButton, &QToolButton::clicked, this, &ProjectBoardScreen::openViewMenu);
    _bar->addAction(_viewButton);
    IconButton *filter = taskFilterButton(_bar);
    connect(filter, &QToolButton::clicked, this, &ProjectBoardScreen::openFilterSheet);
    // Held as a QToolButton although taskFilterButton() returns an IconButton. The casts back to
    // IconButton in _renderAppBar() and filterDotShown() rely on this assignment being the sole
    // source of the pointer.
    _filterButton = filter;
    _bar->addAction(_filterButton);
    _addColumnButton =
        new IconButton(QStringLiteral("newBoard"), QStringLiteral("Add column"), IconButtonSize::large, _bar);
    _addColumnButton->setObjectName(QStringLiteral("addColumnButton"));
    // A click handler cannot await, so the coroutine is handed to async::spawn() with a name for
    // it. The column and project actions below are started in the same way.
    connect(_addColumnButton, &QToolButton::clicked, this,
            [this] { async::spawn(addColumn(), "ProjectBoardScreen.addColumn"); });
    _bar->addAction(_addColumnButton);
    _projectMenuButton =
        new IconButton(QStringLiteral("more"), QStringLiteral("Project actions"), IconButtonSize::large, _bar);
    _projectMenuButton->setObjectName(QStringLiteral("projectMenuButton"));
    connect(_projectMenuButton, &QToolButton::clicked, this, &ProjectBoardScreen::openProjectMenu);
    _bar->addAction(_projectMenuButton);
}

// The reactions that follow the stores: the active workspace, the task the route names, the project deleted elsewhere.
void ProjectBoardScreen::_watchStores(const std::optional<QString> &openTaskId)
{
    // The store follows the active workspace.
    if (_workspaces) {
        // Reduces the live workspace to its id, so what reaches _bindTo() is the id alone. Firing
        // immediately covers a workspace that is already active when the page is built; otherwise
        // nothing would be bound until the next change.
        _workspaceBinding = rx::reaction(
            "ProjectBoardScreen.workspace",
            [this]() -> std::optional<QString> {
                const auto live = _workspaces->activeWorkspaceLive.get();
                return live ? std::optional<QString>(live->id) : std::nullopt;
            },
            [this](const std::optional<QString> &id) { _bindTo(id); },
            rx::ReactionOptions<std::optional<QString>>{.fireImmediately = true, .equals = {}});
    }
    // The task named by the route opens once, when it first arrives.
    if (openTaskId && !openTaskId->isEmpty()) {
        // The reaction waits for a yes or no: is the task in the store? Firing immediately handles
        // a task that is already loaded. In that case the effect can run before rx::reaction() has
        // returned and filled _openTaskWait, which is another reason why the queued call below
        // does the disposing.
        _openTaskWait = rx::reaction(
            "ProjectBoardScreen.openTask",
            [this, id = *openTaskId] {
                (void)_store->tasks.items();
                // The list is read just above for the sake of the dependency: the reaction runs
                // again when the items change, whatever taskById() itself tracks.
                return _store->taskById(id).has_value();
            },
            [this, id = *openTaskId](bool found) {
                if (!found)
                    return;
                QPointer<ProjectBoardScreen> self(this);
                // Not from inside the reaction: it ends itself first.
                QMetaObject::invokeMethod(
                    this,
                    [self, id] {
                        if (!self)
                            return;
                        // Disposing before opening makes this a one-time event. Should the task
                        // vanish from the list and come back later, its details do not open again.
                        self->_openTaskWait.dispose();
                        self->_openTask(id);
                    },
                    Qt::QueuedConnection);
            },
            rx::ReactionOptions<bool>{.fireImmediately = true, .equals = {}});
    }
    // A project deleted elsewhere (from the projects list, by another member) closes its
    // board as the board's own "Delete" does.
    _deletedWatch = rx::reaction(
        "ProjectBoardScreen.deleted", [this] { return _store->projectDeleted.get(); },
        [this](bool deleted) {
            // While this page's own deletion runs, confirmDeleteProject() does the leaving. The
            // flag is tested again in the queued call, because a deletion may have been started
            // here between the two moments.
            if (!deleted || _deletingHere)
                return;
            QPointer<ProjectBoardScreen> self(this);
            // Not from inside the reaction: leaving ends this page.
            QMetaObject::invokeMethod(
                this,
                [self] {
                    if (self && !self->_deletingHere)
                        self->_leave();
                },
                Qt::QueuedConnection);
        },
        rx::ReactionOptions<bool>{.fireImmediately = false, .equals = {}});
}

ProjectBoardScreen::~ProjectBoardScreen()
{
    // The reactions end before anything they touch: their callbacks capture this, and the one in
    // _boardWatch also holds a plain pointer to the board deleted below. Leaving the view to
    // QWidget's destructor would be too late, since members such as _store are destroyed before
    // the base class deletes its children.
    _workspaceBinding.dispose();
    _openTaskWait.dispose();
    _barWatch.dispose();
    _bodyWatch.dispose();
    _boardWatch.dispose();
    _deletedWatch.dispose();
    // The views hold the store; they go first, then the store ends.
    delete _view;
    _view = nullptr;
    async::spawn(_store->dispose(), "ProjectBoardScreen.dispose");
}

// Points the store at the project within a workspace. An empty id is ignored, so losing the active
// workspace for a moment keeps the last binding, and a repeated id does not start listening again.
// For the ids A, none, A, B, listen() runs twice: for the first A and for B.
void ProjectBoardScreen::_bindTo(const std::optional<QString> &workspaceId)
{
    if (!workspaceId || workspaceId == _boundWorkspaceId)
        return;
    _boundWorkspaceId = workspaceId;
    _store->listen(*workspaceId, _projectId, _initialProject);
}

// The switch has no default case, so a compiler that warns about unhandled enumerators points here
// when a mode is added. The empty string after it covers a value outside the enumeration.
QString ProjectBoardScreen::viewModeLabel(BoardViewMode mode)
{
    switch (mode) {
    case BoardViewMode::board:
        return QStringLiteral("Board");
    case BoardViewMode::list:
        return QStringLiteral("List");
    case BoardViewMode::calendar:
        return QStringLiteral("Calendar");
    case BoardViewMode::timeline:
        return QStringLiteral("Timeline");
    }
    return {};
}

QString ProjectBoardScreen::viewModeGlyph(BoardViewMode mode)
{
    switch (mode) {
    case BoardViewMode::board:
        return QStringLiteral("board");
    case BoardViewMode::list:
        return QStringLiteral("list");
    case BoardViewMode::calendar:
        return QStringLiteral("calendar");
    // The glyph's name differs from the mode's here, so a glyph cannot be derived from the label
    // or the mode name.
    case BoardViewMode::timeline:
        return QStringLiteral("table");
    }
    return {};
}

QString ProjectBoardScreen::titleText() const
{
    return _bar->title()->text();
}

// Null while the loader shows and in the other three modes, so callers also use it as the test for
// whether the column board exists at this moment. Do not keep the result across an await: a mode
// change deletes the board.
BoardView *ProjectBoardScreen::boardView() const
{
    return qobject_cast<BoardView *>(_view);
}

// Runs as an autorun. The project, the mode and the filter state are read with get() on each run,
// with no early return before any of them, so a change in one of the three brings the bar up to
// date.
void ProjectBoardScreen::_renderAppBar()
{
    std::optional<Project> project = _store->project.get();
    if (!project)
        project = _initialProject;
    const BoardViewMode mode = _store->viewMode.get();
    _bar->title()->setText(project ? project->name : QStringLiteral("…"));
    const QString tip = QStringLiteral("Switch view (%1)").arg(viewModeLabel(mode));
    _viewButton->setGlyph(viewModeGlyph(mode));
    _viewButton->setTip(tip);
    // Columns can be seen in the board mode alone, so the button follows the mode. The two below
    // it depend on having a project, since their handlers return without one.
    _addColumnButton->setVisible(mode == BoardViewMode::board);
    _projectMenuButton->setVisible(project.has_value());
    _filterButton->setVisible(project.has_value());
    setTaskFilterDot(static_cast<IconButton *>(_filterButton), _store->hasActiveFilters.get());
}

// Runs as an autorun that picks what the stacked layout shows. Both the project and the mode are
// read before the first return, so a mode chosen while the loader is up is still tracked and the
// right view is built once the project arrives.
void ProjectBoardScreen::_renderBody()
{
    std::optional<Project> project = _store->project.get();
    if (!project)
        project = _initialProject;
    const BoardViewMode mode = _store->viewMode.get();
    if (!project) {
        _body->setCurrentWidget(_loader);
        return;
    }
    // The project is a dependency too, so renaming it, for instance, runs this again. Keeping the
    // view when the mode is unchanged spares it from being rebuilt, and with it what the user has
    // set up in it, such as the month chosen in the calendar.
    if (_view && _shownMode == mode) {
        _body->setCurrentWidget(_view);
        return;
    }
    // A new view for each mode change (each starts afresh).
    rx::untracked([&] {
        // The board's autorun must end before the view is deleted, because it captured the raw
        // board pointer. All of this is untracked: building a view reads the store (the calendar
        // renders in its constructor), and those reads must not become reasons to run
        // _renderBody() again.
        _boardWatch.dispose();
        delete _view;
        _view = nullptr;
        _shownMode = mode;
        switch (mode) {
        case BoardViewMode::board: {
            auto *board = new BoardView(_store, this);
            connect(board, &BoardView::taskActivated, this, &ProjectBoardScreen::_openTask);
            connect(board, &BoardView::addTaskRequested, this, [this](const QString &columnId) {
                async::spawn(quickAddTask(columnId), "ProjectBoardScreen.quickAddTask");
            });
            connect(board, &BoardView::columnMenuRequested, this, &ProjectBoardScreen::openColumnMenu);
            _view = board;
            // BoardView gets its content pushed from here, unlike the calendar, which watches the
            // store itself. This autorun takes changes of tasks and sorting straight to the
            // existing board without passing through _renderBody().
            _boardWatch = rx::autorun("ProjectBoardScreen.board", [this, board] {
                std::optional<Project> shown = _store->project.get();
                if (!shown)
                    shown = _initialProject;
                board->setContent(shown, _store->filteredSortedTasks.get(), _store->sortBy.get());
            });
            break;
        }
        case BoardViewMode::list: {
            auto *list = new TaskListView(_store, _initialProject, this);
            connect(list, &TaskListView::taskActivated, this, &ProjectBoardScreen::_openTask);
            _view = list;
            break;
        }
        case BoardViewMode::calendar: {
            auto *calendar = new ProjectCalendarView(_store, this);
            connect(calendar, &ProjectCalendarView::taskActivated, this, &ProjectBoardScreen::_openTask);
            _view = calendar;
            break;
        }
        case BoardViewMode::timeline: {
            auto *timeline = new ProjectTimelineView(_store, this);
            connect(timeline, &ProjectTimelineView::taskActivated, this, &ProjectBoardScreen::_openTask);
            _view = timeline;
            break;
        }
        }
        // The view was created with the screen as parent; adding it to the layout moves it into
        // the body box. The loader was there first and would stay in front, hence the explicit
        // choice of the current widget.
        _body->addWidget(_view);
        _body->setCurrentWidget(_view);
    });
}

// The common end of a tap in any of the four views and of the task named by the route. The details
// come from a hook, so without one installed a tap does nothing.
void ProjectBoardScreen::_openTask(const QString &taskId)
{
    if (const auto &open = BoardHooks::taskDetails())
        open(this, _store, taskId);
}

void ProjectBoardScreen::openViewMenu()
{
    auto *menu = new ActionMenu(_viewButton);
    menu->setObjectName(QStringLiteral("viewMenu"));
    // The mode is read once, with peek(), as the menu is built; the check marks are a snapshot.
    // Picking an item only sets the store's mode, and the two autoruns then change the button and
    // the body.
    const BoardViewMode current = _store->viewMode.peek();
    for (const BoardViewMode mode : {BoardViewMode::board, BoardViewMode::list, BoardViewMode::calendar,
                                     BoardViewMode::timeline}) {
        QAction *item = menu->addItem(viewModeGlyph(mode), viewModeLabel(mode), [this, mode] { _store->setViewMode(mode); });
        item->setCheckable(true);
        item->setChecked(mode == current);
    }
    menu->popupBelow(_viewButton);
}

void ProjectBoardScreen::openProjectMenu()
{
    // Falls back to the project handed over by the route, so the menu works before the store has
    // loaded its own copy.
    const std::optional<Project> project = _store->project.peek() ? _store->project.peek() : _initialProject;
    if (!project)
        return;
    auto *menu = new ActionMenu(_projectMenuButton);
    menu->setObjectName(QStringLiteral("projectMenu"));
    // The item exists only if an edit hook is installed. The lambda takes copies of the hook and
    // of the project, because it runs after this function has returned.
    if (const auto &edit = BoardHooks::editProject())
        menu->addItem(QStringLiteral("edit"), QStringLiteral("Rename & edit"), [this, edit, project] { edit(this, *project); });
    // One flag decides the glyph, the label and the request. With archivedAt set, archived is
    // true, the item reads "Unarchive" and calls toggleProjectArchive(false).
    const bool archived = project->archivedAt.has_value();
    menu->addItem(archived ? QStringLiteral("trayUp") : QStringLiteral("archive"),
                  archived ? QStringLiteral("Unarchive") : QStringLiteral("Archive"), [this, archived] {
                      async::spawn(toggleProjectArchive(!archived), "ProjectBoardScreen.archive");
                  });
    // Deletion is offered to the project's creator alone. The test for an empty id matters:
    // without a viewer, an empty id would equal an empty createdBy and the item would appear.
    if (const QString userId = _screen.peekViewerId(); !userId.isEmpty() && userId == project->createdBy)
        menu->addItem(QStringLiteral("trash"), QStringLiteral("Delete"),
                      [this] { async::spawn(confirmDeleteProject(), "ProjectBoardScreen.delete"); }, true);
    menu->popupBelow(_projectMenuButton);
}

void ProjectBoardScreen::openColumnMenu(const QString &columnId, QWidget *anchor)
{
    auto *menu = new ActionMenu(anchor);
    menu->setObjectName(QStringLiteral("columnMenu"));
    menu->addItem(QStringLiteral("edit"), QStringLiteral("Rename"),
                  [this, columnId] { async::spawn(renameColumn(columnId), "ProjectBoardScreen.renameColumn"); });
    // A column moves only where there is room: not left from the first place, nor right
    // from the last.
    const QList<KanbanColumn> columns = _store->project.peek() ? _store->project.peek()->columns : QList<KanbanColumn>();
    // The emptiness tests come first because front() and back() are invalid on an empty list. With
    // a single column both flags are true, so neither move is enabled.
    const bool first = !columns.isEmpty() && columns.front().id == columnId;
    const bool last = !columns.isEmpty() && columns.back().id == columnId;
    QAction *left = menu->addItem(QStringLiteral("back"), QStringLiteral("Move left"), [this, columnId] {
        spawnReportingFailure(this, _store->moveColumn(columnId, -1), QStringLiteral("Could not move column"),
                              "ProjectBoardScreen.moveColumn");
    });
    left->setEnabled(!first);
    QAction *right = menu->addItem(QStringLiteral("arrowRight"), QStringLiteral("Move right"), [this, columnId] {
        spawnReportingFailure(this, _store->moveColumn(columnId, 1), QStringLiteral("Could not move column"),
                              "ProjectBoardScreen.moveColumn");
    });
    right->setEnabled(!last);
    QAction *remove = menu->addItem(
        QStringLiteral("trash"), QStringLiteral("Delete"),
        [this, columnId] { async::spawn(deleteColumn(columnId), "ProjectBoardScreen.deleteColumn"); }, true);
    // Reflects the state at the time the menu opens. deleteColumn() asks the store again, as it is
    // public and the columns may have changed by the time the item is picked.
    remove->setEnabled(_store->canDeleteColumn());
    menu->popupBelow(anchor);
}

// The coroutines below start each awaited call on its own line and await the task after: the
// compiler destroys by-value arguments made inside a co_await operand twice.
QCoro::Task<> ProjectBoardScreen::quickAddTask(QString columnId)
{
    // Without a viewer there is nobody to create the task for, so the dialog is not even shown.
    // The column id is a by-value parameter because the coroutine goes on after its caller's
    // string may be gone.
    const QString userId = _screen.peekViewerId();
    if (userId.isEmpty())
        co_return;
    // The page can be destroyed while the dialog is open. The QPointer then reads null, and it has
    // to be tested after the await before any member is used.
    QPointer<ProjectBoardScreen> self(this);
    QCoro::Task<std::optional<QString>> asking = askForText(
        this, {.title = QStringLiteral("New task"), .hint = QStringLiteral("Task title"),
               .confirmLabel = QStringLiteral("Create")});
    const std::optional<QString> entered = co_await std::move(asking);
    if (!self || !entered)
        co_return;
    const QString title = entered->trimmed();
    if (title.isEmpty())
        co_return;
    // A local owner keeps the store alive during the await even if the page ends and gives up its
    // own. Success shows no message, since the new task reaches the views through the store.
    const std::shared_ptr<BoardStore> store = _store;
    QCoro::Task<bool> creating = store->createTask(columnId, title, userId);
    const bool created = co_await std::move(creating);
    if (self && !created)
        showSnackBar(self, QStringLiteral("Could not create task"));
}

QCoro::Task<> ProjectBoardScreen::addColumn()
{
    QPointer<ProjectBoardScreen> self(this);
    QCoro::Task<std::optional<QString>> asking = askForText(
        this, {.title = QStringLiteral("Add column"), .hint = QStringLiteral("e.g. Review, Blocked"),
               .confirmLabel = QStringLiteral("Add")});
    const std::optional<QString> entered = co_await std::move(asking);
    if (!self || !entered)
        co_return;
    const QString title = entered->trimmed();
    if (title.isEmpty())
        co_return;
    const std::shared_ptr<BoardStore> store = _store;
    // The board is told beforehand, because the new column may reach it through the store before
    // addColumn() has finished.
    if (BoardView *board = boardView())
        board->revealNextNewColumn();
    QCoro::Task<bool> adding = store->addColumn(title);
    const bool added = co_await std::move(adding);
    if (self && !added) {
        // Withdraws the request made above, so that a later column from elsewhere is not revealed
        // in place of the one that failed. The board is looked up afresh, as a mode change during
        // the await would have deleted the earlier one.
        if (BoardView *board = boardView())
            board->revealNextNewColumn(false);
        showSnackBar(self, QStringLiteral("Could not add column"));
    }
}

QCoro::Task<> ProjectBoardScreen::renameColumn(QString columnId)
{
    // A reference into the store, which is read only before the first await; the title needed
    // later is copied into current.
    const std::optional<Project> &project = _store->project.peek();
    if (!project)
        co_return;
    QString current;
    for (const KanbanColumn &column : project->columns)
        if (column.id == columnId)
            current = column.title;
    QPointer<ProjectBoardScreen> self(this);
    QCoro::Task<std::optional<QString>> asking = askForText(
        this, {.title = QStringLiteral("Rename column"), .initial = current, .confirmLabel = QStringLiteral("Save")});
    const std::optional<QString> entered = co_await std::move(asking);
    if (!self || !entered)
        co_return;
    const QString title = entered->trimmed();
    // Compares the trimmed text, so " Review " entered for a column called "Review" counts as
    // unchanged and causes no write.
    if (title.isEmpty() || title == current)
        co_return;
    const std::shared_ptr<BoardStore> store = _store;
    QCoro::Task<bool> renaming = store->renameColumn(columnId, title);
    const bool renamed = co_await std::move(renaming);
    if (self && !renamed)
        showSnackBar(self, QStringLiteral("Could not rename column"));
}

QCoro::Task<> ProjectBoardScreen::deleteColumn(QString columnId)
{
    if (!_store->canDeleteColumn()) {
        showSnackBar(this, QStringLiteral("A board needs at least one column"));
        co_return;
    }
    // The reference is used up before the dialog opens: the message is a finished string by then,
    // so columns changing while the user decides cannot affect it.
    const QList<KanbanColumn> &columns = _store->project.peek()->columns;
    QString title;
    for (const KanbanColumn &column : columns)
        if (column.id == columnId)
            title = column.title;
    // The tasks go to the first column that stays: for the first column itself, the next one,
    // which is named.
    const bool first = columns.front().id == columnId;
    // An empty column is tested first, as then no tasks move. With "To do" and "Doing" that both
    // hold tasks, deleting "To do" names "Doing", which is columns.at(1), while deleting "Doing"
    // gives the general text about the first column.
    const QString message =
        _store->tasksIn(columnId).empty()
            ? QStringLiteral("Delete the empty column “%1”?").arg(title)
        : first ? QStringLiteral("Tasks in “%1” will be moved to “%2”.").arg(title, columns.at(1).title)
                : QStringLiteral("Tasks in “%1” will be moved to the first column.").arg(title);
    QPointer<ProjectBoardScreen> self(this);
    QCoro::Task<bool> asking = showConfirmDialog(this, {.title = QStringLiteral("Delete column?"),
                                                        .message = message,
                                                        .confirmLabel = QStringLiteral("Delete"),
                                                        .destructive = true});
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed)
        co_return;
    const std::shared_ptr<BoardStore> store = _store;
    QCoro::Task<bool> deleting = store->deleteColumn(columnId);
    const bool deleted = co_await std::move(deleting);
    if (self && !deleted)
        showSnackBar(self, QStringLiteral("Could not delete column"));
}

QCoro::Task<> ProjectBoardScreen::toggleProjectArchive(bool archive)
{
    QPointer<ProjectBoardScreen> self(this);
    const std::shared_ptr<BoardStore> store = _store;
    QCoro::Task<bool> archiving = store->setProjectArchived(archive);
    const bool done = co_await std::move(archiving);
    if (!self)
        co_return;
    if (!done) {
        showSnackBar(self, QStringLiteral("Could not update project"));
        co_return;
    }
    // Shown before leaving, while the page passed to the snack bar still exists. Unarchiving stays
    // on the board; archiving goes on to _leave().
    showSnackBar(self, archive ? QStringLiteral("Project archived") : QStringLiteral("Project unarchived"),
                 Sound::success);
    if (archive)
        _leave();
}

QCoro::Task<> ProjectBoardScreen::confirmDeleteProject()
{
    const std::optional<Project> project = _store->project.peek() ? _store->project.peek() : _initialProject;
    if (!project)
        co_return;
    QPointer<ProjectBoardScreen> self(this);
    QCoro::Task<bool> asking = showConfirmDialog(
        this, {.title = QStringLiteral("Delete project?"),
               .message = QStringLiteral("“%1” and its board will be permanently deleted. This cannot be undone.")
                              .arg(project->name),
               .confirmLabel = QStringLiteral("Delete"),
               .destructive = true});
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed)
        co_return;
    const std::shared_ptr<BoardStore> store = _store;
    // Set before the request starts, because the store may report the project as deleted while the
    // await is still pending. Without it, _deletedWatch would leave the page as well, and on a
    // narrow window that could pop a second page.
    _deletingHere = true;
    QCoro::Task<bool> deleting = store->deleteProject();
    const bool deleted = co_await std::move(deleting);
    if (!self)
        co_return;
    if (!deleted) {
        // Cleared on failure so that a deletion made elsewhere later on still closes the page.
        // After a success it stays set, which also stops a leave that is already queued.
        _deletingHere = false;
        showSnackBar(self, QStringLiteral("Could not delete project"));
        co_return;
    }
    showSnackBar(self, QStringLiteral("Project deleted"), Sound::success);
    _leave();
}

// The sheet offers the project's columns and labels, so it does not open without a project.
// Members come from the workspace instead; with none active the list is empty and the sheet still
// opens.
void ProjectBoardScreen::openFilterSheet()
{
    const std::optional<Project> project = _store->project.peek() ? _store->project.peek() : _initialProject;
    if (!project)
        return;
    const std::optional<Workspace> workspace = _workspaces ? _workspaces->activeWorkspaceLive.get() : std::nullopt;
    async::spawn(showTaskFilterSheet(this, project->columns, TaskFilterTarget::of(_store), project->labels,
                                     workspace ? workspace->sortedMembers() : std::vector<WorkspaceMember>()),
                 "ProjectBoardScreen.filter");
}

bool ProjectBoardScreen::filterDotShown() const
{
    return taskFilterDotShown(static_cast<IconButton *>(_filterButton));
}

void ProjectBoardScreen::_leave()
{
    // With no router, or one that is not initialized, the page stays where it is.
    GoRouterService *router = GoRouterService::maybeInstance();
    if (!router || !router->isInitialized())
        return;
    // On a wide window the board is the detail pane: the tab goes back to its list with
    // nothing selected rather than keeping a board that is gone.
    if (!LayoutBreakpoints::isWideLayout(this) && router->canPop()) {
        router->pop();
        return;
    }
    // Reached on a wide window, and on a narrow one with nothing to pop, for instance when the
    // board is the first page opened.
    router->go(QStringLiteral("/projects"));
}

// A project passed along with the navigation is copied into the screen and gives it a title and
// columns at once. If there is none, the screen starts with the loader and waits for the store.
VELTRANA_ROUTE_PAGE(projectBoard, [](const PageState &state, QWidget *context) -> QWidget * {
    const Project *known = state.extraAs<Project>();
    return new ProjectBoardScreen(state.pathParameter(QStringLiteral("projectId")),
                                  known ? std::optional<Project>(*known) : std::nullopt,
                                  state.queryParameter(QStringLiteral("openTaskId")), context);
});

} // namespace veltrana
