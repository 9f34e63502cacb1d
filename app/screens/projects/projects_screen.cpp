/*
 * Shows the viewer's next tasks and the projects on one scrolling page, and places that page in
 * the master-detail layout. The screen's first show inside the app runs _bind(), which gives the
 * project list its model and starts _render(); from then on store changes reach the rows through
 * the model and the rest through _render(). Clicks and keys travel the other way, as signals from
 * the preview and the list that the screen turns into navigation, sheets or store calls. The shell
 * reads the selection from the location and pushes it into the existing screen.
 */
#include "app/screens/projects/projects_screen.h"

#include "app/core/models/shared_records.h"
#include "app/screens/projects/project_list.h"
#include "app/screens/projects/project_sheets.h"
#include "app/screens/projects/projects_widgets.h"
#include "app/screens/shared/task_card.h"
#include "app/screens/shared/task_list_view.h"
#include "app/shell/layout_breakpoints.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/layout_navigation.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/my_tasks_store.h"
#include "app/stores/projects_store.h"
#include "app/stores/task_filtering.h"
#include "app/stores/workspace_store.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/glyph_box.h"
#include "app/ui/kit/painted_text.h"
#include "app/ui/kit/section_header.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/action_menu.h"
#include "app/ui/widgets/floating_action_button.h"
#include "app/ui/widgets/snack_bar.h"
#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// A compact text button of a section header (visual density -2, horizontal padding 8).
QPushButton *sectionHeaderButton(const QString &text, const QString &name)
{
    auto *button = new TextButton(text, ButtonVariant::text);
    button->setObjectName(name);
    button->setFixedHeight(compactButtonHeight);
    button->setContentsMargins(insets::symmetric(space::s, space::none));
    return button;
}

constexpr int kPreviewRows = 3;

} // namespace

// --- my tasks preview ----------------------------------------------------------------------

MyTasksPreview::MyTasksPreview(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("myTasksPreview"));
    setAccessibleName(QStringLiteral("My tasks"));
    // Without tracking, move events arrive only while a button is held, and the hover shading
    // would not follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _loader = new Loader(20, this);
    _loader->hide();
}

// Measures each row at the width rowRect() gives it, 4 pixels in from either side: a preview of
// 308 measures at 300. Below that a floor of 120 applies, so a width of 100 measures at 120 rather
// than 92.
std::vector<int> MyTasksPreview::_heights(int width) const
{
    std::vector<int> heights;
    for (const TaskListTileData &row : _rows)
        heights.push_back(TaskListTile::heightFor(row, std::max(width - 8, 120)));
    return heights;
}

int MyTasksPreview::heightForWidth(int width) const
{
    // The loader's 20 pixels with 16 above and 16 below, 52 in all; setContent() and resizeEvent()
    // place it at that same 16.
    if (_loading)
        return 20 + 32;
    if (_rows.empty()) {
        const QFont font = currentTheme().textTheme.bodySmall().font();
        return QFontMetrics(font).height() + 8;
    }
    int height = 0;
    for (const int row : _heights(width))
        height += row;
    // One pixel between neighbouring rows for the divider: rows of 40, 40 and 56 need 136 + 2 =
    // 138. This must agree with the steps in rowRect(), or the last row is cut off or leaves a
    // gap.
    return height + int(_rows.size()) - 1;
}

QSize MyTasksPreview::sizeHint() const
{
    // The height depends on the width, so the hint is measured at the present one; a width of zero
    // falls back to 296.
    const int width = this->width() > 0 ? this->width() : 296;
    return {width, heightForWidth(width)};
}

void MyTasksPreview::setContent(std::vector<TaskListTileData> rows, bool loading)
{
    _rows = std::move(rows);
    // Loading counts only while there is nothing to show, so a refresh keeps the rows on screen
    // instead of swapping them for the loader.
    _loading = loading && _rows.empty();
    // Keeps the keyboard row valid when the list shrinks: row 2 with one task left becomes 0, and
    // an empty list also gives 0. keyPressEvent() indexes the rows with it and relies on this.
    _current = std::clamp(_current, 0, std::max(0, int(_rows.size()) - 1));
    _loader->setVisible(_loading);
    _loader->move((width() - _loader->width()) / 2, 16);
    // With no rows there is nothing for the keys to act on, so Tab skips the preview.
    setFocusPolicy(_rows.empty() ? Qt::NoFocus : Qt::StrongFocus);
    // The height follows from the content, so the layout has to ask for the size hint again.
    updateGeometry();
    update();
}

// Painting and hit testing both go through here, so they agree on where a row is. Each row starts
// after the ones above it plus a divider pixel each: with heights 40, 40 and 56, row 2 starts at
// 82. An index out of range gives an empty rectangle.
QRect MyTasksPreview::rowRect(int row) const
{
    if (row < 0 || row >= int(_rows.size()))
        return {};
    const std::vector<int> heights = _heights(width());
    int top = 0;
    for (int i = 0; i < row; ++i)
        top += heights[std::size_t(i)] + 1;
    return QRect(4, top, width() - 8, heights[std::size_t(row)]);
}

void MyTasksPreview::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _loader->move((width() - _loader->width()) / 2, 16);
}

void MyTasksPreview::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = currentTheme();
    const ColorScheme &scheme = theme.colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The loader is a child widget and draws itself.
    if (_loading)
        return;
    if (_rows.empty()) {
        const QFont font = theme.textTheme.bodySmall().font();
        painter.setFont(font);
        painter.setPen(scheme.onSurfaceVariant);
        const QRect text = rect().adjusted(4, 4, -4, -4);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                         elidedLine(QStringLiteral("Nothing assigned to you right now."), font, text.width()));
        return;
    }
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), corner::m, corner::m);
    painter.fillPath(card, withAlphaFactor(scheme.surface, 0.9));
    // The clip holds for all that follows, so the shading of the first and last rows keeps to the
    // card's rounded corners.
    painter.setClipPath(card);
    // Read at paint time rather than stored, since the shading of the completion button depends on
    // the exact point and not just on the hovered row.
    const QPoint mouse = mapFromGlobal(QCursor::pos());
    for (int i = 0; i < int(_rows.size()); ++i) {
        const QRect row = rowRect(i);
        // The divider fills the pixel that rowRect() leaves between two rows; the first row has
        // none above it.
        if (i > 0)
            painter.fillRect(QRect(0, row.top() - 1, width(), 1), scheme.outlineVariant);
        const bool hovered = i == _hovered;
        TaskListTile::paint(painter, row, _rows[std::size_t(i)], hovered,
                            hovered && TaskListTile::completionButtonRect(row).contains(mouse));
        if (hasFocus() && i == _current) {
            QPainterPath ring;
            ring.addRoundedRect(QRectF(row).adjusted(-2, 1, 2, -1), corner::s, corner::s);
            drawFocusRing(&painter, ring);
        }
    }
}

void MyTasksPreview::mouseMoveEvent(QMouseEvent *event)
{
    int hovered = -1;
    // The row is widened by its 4 pixel margins and by the divider below it, so the card has no
    // dead strips: with a width of 308, a row from 4 to 304 answers from 0 to 308.
    // mouseReleaseEvent() uses the same area, so the row that is shaded is the one that is
    // clicked.
    for (int i = 0; i < int(_rows.size()); ++i)
        if (rowRect(i).adjusted(-4, 0, 4, 1).contains(event->position().toPoint()))
            hovered = i;
    if (hovered != _hovered) {
        _hovered = hovered;
        setActingPointer(this, hovered >= 0);
    }
    // Repaints even when the row is the same, because the pointer may have moved on or off its
    // completion button.
    update();
}

void MyTasksPreview::leaveEvent(QEvent *)
{
    _hovered = -1;
    update();
}

void MyTasksPreview::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The focus ring is painted by paintEvent(), so gaining focus needs a repaint.
    update();
}

void MyTasksPreview::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    for (int i = 0; i < int(_rows.size()); ++i) {
        const QRect row = rowRect(i);
        if (!row.adjusted(-4, 0, 4, 1).contains(event->position().toPoint()))
            continue;
        // Copied before the signals go out: a slot may change the store and bring on setContent(),
        // which replaces _rows.
        const ProjectTask task = _rows[std::size_t(i)].task;
        // The button lies inside the row, so it is tested first; the rest of the row opens the
        // task.
        if (TaskListTile::completionButtonRect(row).contains(event->position().toPoint()))
            emit completionToggled(task);
        else
            emit taskOpened(task);
        return;
    }
}

// Up and Down stop at the ends instead of wrapping, and are consumed there too. Enter opens the
// current task and Space toggles it, matching the two click areas. Other keys, and every key when
// there are no rows, go to the base class.
void MyTasksPreview::keyPressEvent(QKeyEvent *event)
{
    if (_rows.empty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Up:
        _current = std::max(0, _current - 1);
        update();
        return;
    case Qt::Key_Down:
        _current = std::min(int(_rows.size()) - 1, _current + 1);
        update();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit taskOpened(_rows[std::size_t(_current)].task);
        return;
    case Qt::Key_Space:
        emit completionToggled(_rows[std::size_t(_current)].task);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// --- screen --------------------------------------------------------------------------------

ProjectsScreen::ProjectsScreen(std::optional<QString> selectedProjectId, bool myTasksSelected, QWidget *parent)
    : QWidget(parent), _selectedProjectId(std::move(selectedProjectId)), _myTasksSelected(myTasksSelected)
{
    setObjectName(QStringLiteral("ProjectsScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(insets::none);
    // The lists scroll as one page on the window's colour, with room under them for the button.
    const PageColumnParts page =
        makePageColumn({.padding = QMargins(space::m, space::xs, space::m, floatingButtonClearance), .windowColoured = true});
    page.widget->setObjectName(QStringLiteral("projectsScroll"));
    outer->addWidget(page.widget);
    QWidget *content = page.column;
    QVBoxLayout *column = page.layout;

    // The order of these calls is the order on the page.
    _buildMyTasks(column, content);
    _projectsHeader = new SectionHeader(QStringLiteral("Projects"), content);
    _projectsHeader->setContentsMargins(space::xs, space::s, space::none, space::xs);
    _projectsHeader->setObjectName(QStringLiteral("projectsHeader"));
    column->addWidget(_projectsHeader);

    auto *projectsBox = new QWidget(content);
    _projectsStack = new QStackedLayout(projectsBox);
    _loaderBox = new QWidget(projectsBox);
    auto *loaderColumn = new QVBoxLayout(_loaderBox);
    loaderColumn->setContentsMargins(insets::symmetric(space::none, space::xxl));
    loaderColumn->addWidget(new Loader(24, _loaderBox), 0, Qt::AlignCenter);
    // The first page added to a stacked layout becomes its current one, so the loader is what
    // shows until _render() chooses.
    _projectsStack->addWidget(_loaderBox);

    _projectsStack->addWidget(_buildNoProjects(projectsBox));
    _projectsStack->addWidget(_buildProjectList(projectsBox));
    column->addWidget(projectsBox);
    column->addStretch(1);

    // A child of the screen and not of the scrolled column, so it stays in place while the page
    // scrolls under it. No layout manages it, hence placeInCorner() on each show and resize.
    _fab = new FloatingActionButton(QStringLiteral("add"), QStringLiteral("New project"), this);
    _fab->setObjectName(QStringLiteral("newProjectButton"));
    connect(_fab, &QToolButton::clicked, this, [this] { showCreateProjectSheet(this); });
}

// "My tasks" with its "See more", and the preview of the viewer's tasks.
void ProjectsScreen::_buildMyTasks(QVBoxLayout *column, QWidget *content)
{
    _myTasksHeader = new SectionHeader(QStringLiteral("My tasks"), content);
    _myTasksHeader->setContentsMargins(space::xs, space::s, space::none, space::xs);
    _myTasksHeader->setObjectName(QStringLiteral("myTasksHeader"));
    _seeMore = sectionHeaderButton(QStringLiteral("See more"), QStringLiteral("seeMore"));
    _myTasksHeader->setTrailing(_seeMore);
    connect(_seeMore, &QPushButton::clicked, this,
            [this] { openDetailForLayout(this, QStringLiteral("/my-tasks")); });
    column->addWidget(_myTasksHeader);

    _preview = new MyTasksPreview(content);
    column->addWidget(_preview);
    connect(_preview, &MyTasksPreview::taskOpened, this, [this](const ProjectTask &task) {
        openTaskForLayout(this, task.projectId, task.id, task);
    });
    connect(_preview, &MyTasksPreview::completionToggled, this, [this](const ProjectTask &task) {
        // The store is looked up at the click and not kept, since it may not be there; without it
        // the click does nothing.
        if (const auto myTasks = ScreenContext::of(this).store<MyTasksStore>())
            spawnReportingFailure(this, myTasks->toggleTaskComplete(task), QStringLiteral("Could not update task"),
                                  "ProjectsScreen.toggleTask");
    });
    column->addSpacing(space::m);
}

// What shows when there are no projects: a glyph, a title and a message.
QWidget *ProjectsScreen::_buildNoProjects(QWidget *projectsBox)
{
    _emptyBox = new QWidget(projectsBox);
    _emptyBox->setObjectName(QStringLiteral("emptyProjects"));
    auto *emptyColumn = new QVBoxLayout(_emptyBox);
    emptyColumn->setContentsMargins(insets::all(space::xl));
    emptyColumn->setSpacing(space::none);
    _emptyGlyph = new GlyphBox(QStringLiteral("boardFill"), 26, GlyphBoxTone::secondary, _emptyBox);
    _emptyGlyph->setObjectName(QStringLiteral("emptyProjectsBadge"));
    _emptyGlyph->setEdge(56);
    _emptyGlyph->setRadius(16);
    emptyColumn->addWidget(_emptyGlyph, 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(space::m);
    // Title and message start empty; _render() fills them, with the glyph, before it turns to this
    // page, as they differ between active and archived projects.
    _emptyTitle = new TextLabel(TextRole::titleSmall, QString(), _emptyBox);
    _emptyTitle->setWeight(700);
    _emptyTitle->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(_emptyTitle);
    emptyColumn->addSpacing(space::xs);
    _emptyMessage = new TextLabel(TextRole::bodySmall, QString(), _emptyBox);
    _emptyMessage->setAlignment(Qt::AlignCenter);
    _emptyMessage->setWordWrap(true);
    _emptyMessage->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    emptyColumn->addWidget(_emptyMessage);
    return _emptyBox;
}

// The projects, packed at the top, with what their menus ask for.
QWidget *ProjectsScreen::_buildProjectList(QWidget *projectsBox)
{
    _cardsBox = new QWidget(projectsBox);
    auto *cardsColumn = new QVBoxLayout(_cardsBox);
    cardsColumn->setContentsMargins(insets::none);
    cardsColumn->setSpacing(space::none);
    // The stack is as tall as its tallest page (the empty state); a short list packs at the top.
    cardsColumn->setAlignment(Qt::AlignTop);
    // The list only reports what was asked for; the screen carries it out.
    _projectList = new ProjectListView(_cardsBox);
    cardsColumn->addWidget(_projectList);
    _projectList->setSelectedId(_selectedProjectId);
    connect(_projectList, &ProjectListView::opened, this, &ProjectsScreen::openBoard);
    // The signals pass a reference, but the coroutines behind these three take the project by
    // value, so it survives an await during which the row may change or go.
    connect(_projectList, &ProjectListView::editRequested, this, [this](const Project &project) {
        async::spawn(showEditProjectSheet(this, project), "ProjectsScreen.edit");
    });
    connect(_projectList, &ProjectListView::archiveToggleRequested, this, [this](const Project &project) {
        async::spawn(toggleArchive(project), "ProjectsScreen.archive");
    });
    connect(_projectList, &ProjectListView::deleteRequested, this, [this](const Project &project) {
        async::spawn(confirmDelete(project), "ProjectsScreen.delete");
    });
    return _cardsBox;
}

// Binding waits for a show because it needs the app around the widget, which the constructor
// cannot count on.
void ProjectsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _bind();
    _fab->placeInCorner();
}

void ProjectsScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _fab->placeInCorner();
}

// Both values are kept as well as applied: _render() sets the header's highlight again from the
// member on each run, so a change made to the header alone would be undone by the next store
// change.
void ProjectsScreen::setSelection(const std::optional<QString> &projectId, bool myTasksSelected)
{
    _selectedProjectId = projectId;
    _myTasksSelected = myTasksSelected;
    _myTasksHeader->setHighlighted(myTasksSelected);
    _projectList->setSelectedId(projectId);
}

void ProjectsScreen::_bind()
{
    // Outside the app this returns with _bound still false, so a later show tries again. Once
    // bound it must not run twice, or a second model and a second render would be added.
    if (_bound || !VeltranaApp::of(this))
        return;
    _bound = true;
    // The cards follow the projects shown, row by row, keyed by project id.
    _projectModel = new ProjectListModel(
        [this] {
            std::vector<ProjectListRow> rows;
            const auto projects = ScreenContext::of(this).store<ProjectsStore>();
            // The same test as the loading case in _render(): until the first projects arrive the
            // list has no rows. A reload with projects present keeps them.
            if (!projects || (projects->loading.get() && projects->projects.items().empty()))
                return rows;
            const QString userId = ScreenContext::of(this).viewerId();
            // Only the project's creator is offered "Delete". The check for an empty id keeps a
            // signed-out viewer from matching a project whose creator is empty too.
            for (const Project &project : projects->visibleProjects.get())
                rows.push_back({.project = project, .deletable = !userId.isEmpty() && userId == project.createdBy});
            return rows;
        },
        this);
    _projectList->setListModel(_projectModel);
    rx::bindRender(this, "ProjectsScreen", [this] { _render(); });
}

// Brings everything but the project rows in line with the stores: the preview, both headers, the
// archive toggle and the page of the stack. The values it reads with get() are what make it run
// again. A missing store counts as empty, not as an error.
void ProjectsScreen::_render()
{
    const auto projects = ScreenContext::of(this).store<ProjectsStore>();
    const auto myTasks = ScreenContext::of(this).store<MyTasksStore>();
    const auto workspaces = ScreenContext::of(this).store<WorkspaceStore>();
    const std::optional<Workspace> workspace = workspaces ? workspaces->activeWorkspaceLive.get() : std::nullopt;
    (void)workspace; // the rows carry their assignees' names themselves

    // My tasks: the open ones, soonest due first, at most three.
    std::vector<TaskListTileData> rows;
    bool previewLoading = false;
    if (myTasks) {
        const std::vector<ProjectTask> &all = myTasks->tasks.items();
        previewLoading = myTasks->loading.get() && all.empty();
        std::vector<ProjectTask> open = filterAndSortTasks(all, false, TaskSort::dueDate);
        // Cut after sorting, so that the tasks kept are those due soonest and not merely the first
        // ones stored.
        if (open.size() > std::size_t(kPreviewRows))
            open.resize(std::size_t(kPreviewRows));
        for (const ProjectTask &task : open) {
            // A task can belong to a project that the store does not have; it is then shown
            // without a project name.
            const std::optional<Project> project = projects ? projects->byId(task.projectId) : std::nullopt;
            rows.push_back(TaskListTileData{.task = SharedTask(task),
                                            .labels = resolvedTaskLabels(task, project),
                                            .projectName = project ? std::optional<QString>(project->name)
                                                                   : std::nullopt});
        }
    }
    _preview->setContent(std::move(rows), previewLoading);
    _myTasksHeader->setHighlighted(_myTasksSelected);

    // Projects.
    const bool showArchived = projects && projects->showArchived.get();
    const int archivedCount = projects ? projects->archivedCount.get() : 0;
    _projectsHeader->setTitle(showArchived ? QStringLiteral("Archived projects") : QStringLiteral("Projects"));
    // While archived projects are shown the button stays even at a count of zero; otherwise
    // unarchiving the last one would leave no way back to the active ones.
    if (archivedCount > 0 || showArchived) {
        // Built once and then updated in place, so repeated renders do not add a further click
        // handler each time.
        if (!_archiveToggle) {
            _archiveToggle = sectionHeaderButton(QString(), QStringLiteral("archiveToggle"));
            _archiveToggle->setIconSize(QSize(buttonGlyphSize, buttonGlyphSize));
            connect(_archiveToggle, &QPushButton::clicked, this, [this] {
                if (const auto store = ScreenContext::of(this).store<ProjectsStore>())
                    store->toggleShowArchived();
            });
            _projectsHeader->setTrailing(_archiveToggle);
        }
        _archiveToggle->setIcon(glyphIcon(showArchived ? QStringLiteral("board") : QStringLiteral("archive")));
        // Names what a click will do, not the present state: with 2 archived projects out of view
        // it reads "Show archived (2)".
        _archiveToggle->setText(showArchived ? QStringLiteral("Show active")
                                             : QStringLiteral("Show archived (%1)").arg(archivedCount));
        _archiveToggle->setAccessibleName(_archiveToggle->text());
    } else if (_archiveToggle) {
        _projectsHeader->setTrailing(nullptr);
        // Forgotten once it has left the header, so the next archived project gets a new button
        // with its own connection.
        _archiveToggle = nullptr;
    }

    const std::vector<Project> visible = projects ? projects->visibleProjects.get() : std::vector<Project>();
    // Tested before the empty case, so a first load does not flash "No projects yet". Without a
    // store this is false and the empty page shows.
    const bool loading = projects && projects->loading.get() && projects->projects.items().empty();
    if (loading) {
        _projectsStack->setCurrentWidget(_loaderBox);
    } else if (visible.empty()) {
        _emptyGlyph->setGlyph(showArchived ? QStringLiteral("archive") : QStringLiteral("boardFill"));
        _emptyTitle->setText(showArchived ? QStringLiteral("No archived projects") : QStringLiteral("No projects yet"));
        _emptyMessage->setText(showArchived ? QStringLiteral("Archived boards will appear here.")
                                            : QStringLiteral("Create a Kanban board to organize the team's work."));
        _projectsStack->setCurrentWidget(_emptyBox);
    } else {
        // Nothing is filled in here: the cards come from the model, which reads the same
        // visibleProjects.
        _projectsStack->setCurrentWidget(_cardsBox);
    }
}

std::vector<Project> ProjectsScreen::shownProjects() const
{
    return _projectList->projects();
}

std::optional<Project> ProjectsScreen::shownProject(const QString &projectId) const
{
    return _projectList->project(projectId);
}

QRect ProjectsScreen::cardRect(const QString &projectId) const
{
    return _projectList->rowRect(projectId);
}

bool ProjectsScreen::isSelected(const QString &projectId) const
{
    // The selected id comes from the location and may name a project that is not listed, such as
    // an archived one while active ones show; that does not count as selected.
    return _projectList->rowOf(projectId) >= 0 && _projectList->isSelected(projectId);
}

ActionMenu *ProjectsScreen::openMenu(const QString &projectId)
{
    // A project that is not listed gives row -1, for which the list returns null.
    return _projectList->openMenu(_projectList->rowOf(projectId));
}

QString ProjectsScreen::projectsState() const
{
    QWidget *current = _projectsStack->currentWidget();
    if (current == _loaderBox)
        return QStringLiteral("loading");
    if (current == _emptyBox)
        return QStringLiteral("empty");
    return QStringLiteral("cards");
}

QStringList ProjectsScreen::emptyTexts() const
{
    // The labels keep their last texts while another page is up, so they are reported only when
    // the empty page is current.
    if (_projectsStack->currentWidget() != _emptyBox)
        return {};
    return {_emptyTitle->text(), _emptyMessage->text()};
}

void ProjectsScreen::openBoard(const Project &project)
{
    // The project goes along with the path, so its board has it from the start.
    openDetailForLayout(this, QStringLiteral("/project/") + project.id, project);
}

QCoro::Task<> ProjectsScreen::toggleArchive(Project project)
{
    const auto projects = ScreenContext::of(this).store<ProjectsStore>();
    if (!projects)
        co_return;
    // The direction comes from the project as the menu had it: with an archive time set, archive
    // is false and success reads "Project unarchived". It is fixed before the await so that the
    // message matches what was asked.
    const bool archive = !project.archivedAt.has_value();
    const QPointer<ProjectsScreen> self(this);
    QCoro::Task<bool> archiving = projects->setArchived(project, archive);
    const bool done = co_await std::move(archiving);
    // The screen may have gone during the await. The change in the store stands either way; there
    // is just nothing left to show the message on.
    if (!self)
        co_return;
    if (done)
        showSnackBar(self, archive ? QStringLiteral("Project archived") : QStringLiteral("Project unarchived"),
                     Sound::success);
    else
        showSnackBar(self, QStringLiteral("Could not update project"));
}

// Waits twice, for the answer and then for the store, and checks after each wait that the screen
// still exists. Declining ends it without a message.
QCoro::Task<> ProjectsScreen::confirmDelete(Project project)
{
    const QPointer<ProjectsScreen> self(this);
    QCoro::Task<bool> asking = showConfirmDialog(
        this, {.title = QStringLiteral("Delete project?"),
               .message = QStringLiteral("“%1” and its board will be permanently deleted. This cannot be undone.")
                              .arg(project.name),
               .confirmLabel = QStringLiteral("Delete"),
               .destructive = true});
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed)
        co_return;
    // Looked up after the dialog, which can stay open for long, so that the store is the one in
    // use when the deletion starts.
    const auto projects = ScreenContext::of(self).store<ProjectsStore>();
    if (!projects)
        co_return;
    QCoro::Task<bool> deleting = projects->deleteProject(project);
    const bool deleted = co_await std::move(deleting);
    if (!self)
        co_return;
    if (deleted)
        showSnackBar(self, QStringLiteral("Project deleted"), Sound::success);
    else
        showSnackBar(self, QStringLiteral("Could not delete project"));
}

// --- index page ----------------------------------------------------------------------------

ProjectsIndexPage::ProjectsIndexPage(QWidget *parent)
    : MasterDetailIndexPage(QStringLiteral("board"), QStringLiteral("Pick a project to open its board."), parent)
{
    setObjectName(QStringLiteral("ProjectsIndexPage"));
}

QWidget *ProjectsIndexPage::createList()
{
    // The index has no project in its location, so this list starts without a selection, unlike
    // the shell's below.
    return new ProjectsScreen;
}

// --- shell ---------------------------------------------------------------------------------

ProjectsShell::ProjectsShell(const QString &location, QWidget *child, QWidget *parent)
    : MasterDetailShell(QStringLiteral("projects"), location, child, parent)
{
    setObjectName(QStringLiteral("ProjectsShell"));
}

std::optional<QString> ProjectsShell::projectIdIn(const QString &location)
{
    return locationSegmentAfter(location, QStringLiteral("/project/"));
}

// A prefix test, so a query or a deeper path after "/my-tasks" still highlights the header.
bool ProjectsShell::isMyTasks(const QString &location)
{
    return location.startsWith(QStringLiteral("/my-tasks"));
}

QWidget *ProjectsShell::createList(const QString &location)
{
    return new ProjectsScreen(projectIdIn(location), isMyTasks(location));
}

// The list stays the same widget from one location to the next, which keeps its bindings and
// scroll position; only the selection moves. The cast relies on createList() above returning a
// ProjectsScreen, so the two must change together.
void ProjectsShell::locationChanged(QWidget *list, const QString &location)
{
    static_cast<ProjectsScreen *>(list)->setSelection(projectIdIn(location), isMyTasks(location));
}

VELTRANA_ROUTE_SHELL(projects, [](const PageState &state, QWidget *, QWidget *child) -> QWidget * {
    // The path is preferred, with the full URI for a state that has none, so the shell gets a
    // location to read its first selection from.
    return new ProjectsShell(state.path.isEmpty() ? state.uri : state.path, child);
});

VELTRANA_ROUTE_PAGE(projects, [](const PageState &, QWidget *) -> QWidget * { return new ProjectsIndexPage; });

} // namespace veltrana
