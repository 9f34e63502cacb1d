/*
 * Builds the page once in the constructor, with a loader, an empty state and a list stacked in one
 * body, and afterwards only switches between them and refills them. The first show that finds the
 * app binds _render(), which reads MyTasksStore for tasks, filters and paging and ProjectsStore
 * for names and labels, then hands the tasks to the model. The model gets each row's tile data
 * from the lambda passed to it in the constructor. Clicks go the other way, to the store or to
 * navigation, and no handler here edits the rows itself.
 */
#include "app/screens/projects/my_tasks_screen.h"

#include "app/screens/projects/projects_widgets.h"
#include "app/screens/shared/task_card.h"
#include "app/screens/shared/task_filter_sheet.h"
#include "app/screens/shared/task_list_view.h"
#include "app/shell/layout/collapsible_master_detail.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/layout_navigation.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/page_app_bar.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/my_tasks_store.h"
#include "app/stores/projects_store.h"
#include "app/ui/kit/glyph_box.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/snack_bar.h"
#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QStackedLayout>
#include <QVBoxLayout>

namespace veltrana {

MyTasksScreen::MyTasksScreen(QWidget *context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(QStringLiteral("MyTasksScreen"));
    auto *page = new PageScaffold(this, QStringLiteral("My Tasks"));
    _bar = page->appBar();
    _bar->setTitleCentred(false);
    _bar->setLeading(new DetailLeading(QStringLiteral("/projects")));
    _filter = taskFilterButton(_bar);
    connect(_filter, &QToolButton::clicked, this, &MyTasksScreen::openFilterSheet);
    _bar->addAction(_filter);

    auto *bodyBox = new QWidget(page);
    // The loader, the empty state and the list share this stack, so one of them shows at a time.
    // bodyState() reads the state back from the current widget, so no separate flag has to be kept
    // in step.
    _body = new QStackedLayout(bodyBox);
    _loader = new QWidget(bodyBox);
    auto *loaderLayout = new QVBoxLayout(_loader);
    loaderLayout->addWidget(new Loader(24, _loader), 0, Qt::AlignCenter);
    _body->addWidget(_loader);

    _empty = new QWidget(bodyBox);
    _empty->setObjectName(QStringLiteral("emptyMyTasks"));
    auto *emptyLayout = new QVBoxLayout(_empty);
    emptyLayout->setContentsMargins(insets::all(space::xxl));
    emptyLayout->setSpacing(space::none);
    emptyLayout->addStretch(1);
    auto *picture = new GlyphBox(QStringLiteral("checkCircle"), 36, GlyphBoxTone::secondary, _empty);
    picture->setEdge(72);
    picture->setRadius(20);
    emptyLayout->addWidget(picture, 0, Qt::AlignHCenter);
    emptyLayout->addSpacing(space::l);
    _emptyTitle = new TextLabel(TextRole::titleLarge, QString(), _empty);
    _emptyTitle->setWeight(700);
    _emptyTitle->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(_emptyTitle);
    emptyLayout->addSpacing(space::s);
    _emptyMessage = new TextLabel(TextRole::bodyMedium, QString(), _empty);
    _emptyMessage->setAlignment(Qt::AlignCenter);
    _emptyMessage->setWordWrap(true);
    _emptyMessage->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    emptyLayout->addWidget(_emptyMessage);
    emptyLayout->addStretch(1);
    _body->addWidget(_empty);

    _model = new TaskListModel(
        [this](const SharedTask &task) {
            // The context given to the constructor is preferred for the lookup, and the widget
            // itself is used when there is none. A project the store does not hold still gives a
            // row, just without a project name.
            const auto projects = _context ? ScreenContext::of(_context).store<ProjectsStore>()
                                           : ScreenContext::of(this).store<ProjectsStore>();
            const std::optional<Project> project = projects ? projects->byId(task->projectId) : std::nullopt;
            return TaskListTileData{.task = task,
                                    .labels = resolvedTaskLabels(*task, project),
                                    .projectName = project ? std::optional<QString>(project->name) : std::nullopt};
        },
        this);
    _list = new TaskRowsView(_model, bodyBox);
    _list->setObjectName(QStringLiteral("myTasksList"));
    _list->setAccessibleName(QStringLiteral("My Tasks"));
    _list->setContentsMargins(space::s, space::xs, space::s, space::xl);
    _body->addWidget(_list);
    connect(_list, &TaskRowsView::taskActivated, this, [this](const ProjectTask &task) {
        openTaskForLayout(this, task.projectId, task.id, task);
    });
    connect(_list, &TaskRowsView::completionToggled, this, [this](const ProjectTask &task) {
        // A failed toggle leaves the task as it was.
        if (const auto store = ScreenContext::of(this).store<MyTasksStore>())
            spawnReportingFailure(this, store->toggleTaskComplete(task), QStringLiteral("Could not update task"),
                                  "MyTasksScreen.toggle");
    });
    // As with the toggle above, the store is looked up on each click instead of being captured, so
    // a click while there is no store does nothing.
    connect(_list, &TaskRowsView::footerActivated, this, [this] {
        if (const auto store = ScreenContext::of(this).store<MyTasksStore>())
            store->fetchMore();
    });
    page->setBody(bodyBox);
}

// The bound render captures this, so it has to be unbound before the members it uses are
// destroyed.
MyTasksScreen::~MyTasksScreen()
{
    rx::unbindRender(this);
}

void MyTasksScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _bind();
}

// _bound is set only after the app is found: a show without one leaves the screen unbound and the
// next show tries again. Once it is set, hiding and showing the screen does not bind a second
// time.
void MyTasksScreen::_bind()
{
    if (_bound || !VeltranaApp::of(this))
        return;
    _bound = true;
    rx::bindRender(this, "MyTasksScreen", [this] { _render(); });
}

void MyTasksScreen::_render()
{
    const auto store = ScreenContext::of(this).store<MyTasksStore>();
    const auto projects = ScreenContext::of(this).store<ProjectsStore>();
    if (!store) {
        _body->setCurrentWidget(_loader);
        return;
    }
    // Project names and labels come from the projects store: a change there redraws every row.
    const std::vector<Project> knownProjects = projects ? projects->projects.items() : std::vector<Project>();
    // Compared with the list kept from the previous run, because a render may also come from a
    // change in tasks or filters, which gives no reason to rebuild every row.
    const bool projectsChanged = knownProjects != _projectsSeen;
    _projectsSeen = knownProjects;
    const std::vector<ProjectTask> &tasks = store->filteredSortedTasks.get();
    const bool filtered = store->hasActiveFilters.get();
    setTaskFilterDot(_filter, filtered);
    // Tests the store's unfiltered tasks, so the loader shows only while there is nothing at all
    // to show. With 20 tasks held and a reload running, the list stays; if filters hide all 20,
    // the empty state appears instead of the loader.
    if (store->loading.get() && store->tasks.items().empty()) {
        _body->setCurrentWidget(_loader);
        return;
    }
    if (tasks.empty()) {
        _emptyTitle->setText(filtered ? QStringLiteral("No matching tasks") : QStringLiteral("Nothing assigned to you"));
        _emptyMessage->setText(filtered ? QStringLiteral("Try clearing some filters.")
                                        : QStringLiteral("Tasks assigned to you across this workspace will appear here."));
        // The model is emptied along with the page switch, so shownTaskIds() does not go on
        // reporting rows that are no longer visible.
        _model->setTasks(std::vector<ProjectTask>{});
        _model->setFooter(QString());
        _body->setCurrentWidget(_empty);
        return;
    }
    if (projectsChanged)
        _model->refreshAll();
    _model->setTasks(tasks);
    // An empty footer text means no footer row, which is what showsLoadMore() detects.
    _model->setFooter(store->hasMore.get() ? QString::fromLatin1(kLoadMore) : QString());
    _body->setCurrentWidget(_list);
}

void MyTasksScreen::openFilterSheet()
{
    const auto store = ScreenContext::of(this).store<MyTasksStore>();
    if (!store)
        return;
    async::spawn(showTaskFilterSheet(this, {}, TaskFilterTarget::of(store), {}, {}, false), "MyTasksScreen.filter");
}

// Anything that is neither the loader nor the empty state counts as the list, so a fourth page in
// the stack would need its own case here.
QString MyTasksScreen::bodyState() const
{
    QWidget *current = _body->currentWidget();
    if (current == _loader)
        return QStringLiteral("loading");
    if (current == _empty)
        return QStringLiteral("empty");
    return QStringLiteral("list");
}

QStringList MyTasksScreen::emptyTexts() const
{
    return {_emptyTitle->text(), _emptyMessage->text()};
}

QStringList MyTasksScreen::shownTaskIds() const
{
    QStringList ids;
    // Runs to taskCount(), not rowCount(), because the footer is a row without a task.
    for (int row = 0; row < _model->taskCount(); ++row)
        ids << _model->tile(row).task->id;
    return ids;
}

// The footer is the one row that is not a task: 20 tasks with "Load more" give 21 rows against 20
// tasks, and without it both are 20.
bool MyTasksScreen::showsLoadMore() const
{
    return _model->rowCount() > _model->taskCount();
}

VELTRANA_ROUTE_PAGE(myTasks, [](const PageState &, QWidget *context) -> QWidget * { return new MyTasksScreen(context); });

} // namespace veltrana
