/*
 * Shows one task as a page whose title and body follow a board store made for this page alone. Two
 * reactive bindings drive it: one tells the store what to listen to as the active workspace
 * changes, the other sets the title and picks one of three stacked pages from what the store
 * holds. The details view is built on the first render that finds both the project and the task,
 * then kept until the page ends. Teardown stops both bindings before it touches the view or the
 * store.
 */
#include "app/screens/projects/task_screen.h"

#include "app/screens/task_details/task_details_view.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/page_app_bar.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/board_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "lib/async/spawn.h"
#include "lib/rx/action.h"

#include <QStackedLayout>
#include <QVBoxLayout>

namespace veltrana {

TaskScreen::TaskScreen(QString projectId, QString taskId, QWidget *context, QWidget *parent)
    : QWidget(parent), _projectId(std::move(projectId)), _taskId(std::move(taskId)), _store(BoardStore::create())
{
    setObjectName(QStringLiteral("TaskScreen"));
    // The route builder passes a context but no parent, so the context is tried first and the
    // parent only stands in for it.
    QWidget *lookup = context ? context : parent;
    _workspaces = ScreenContext::of(lookup).store<WorkspaceStore>();

    auto *page = new PageScaffold(this, QStringLiteral("…"));
    _bar = page->appBar();
    _bar->title()->setObjectName(QStringLiteral("taskTitle"));
    _bar->title()->setRole(TextRole::titleMedium);
    _bar->title()->setElideMode(Qt::ElideRight);
    // The back button is there on every layout: this page is pushed over the board or list.
    _bar->setLeading(new DetailBackButton(QStringLiteral("/project/") + _projectId));

    auto *bodyBox = new QWidget(page);
    _body = new QStackedLayout(bodyBox);
    _loader = new QWidget(bodyBox);
    auto *loaderLayout = new QVBoxLayout(_loader);
    loaderLayout->addWidget(new Loader(24, _loader), 0, Qt::AlignCenter);
    _body->addWidget(_loader);
    _missing = new QWidget(bodyBox);
    auto *missingLayout = new QVBoxLayout(_missing);
    missingLayout->setContentsMargins(insets::all(space::xxl));
    auto *missingText = new TextLabel(TextRole::bodyMedium, QStringLiteral("This task no longer exists."), _missing);
    missingText->setObjectName(QStringLiteral("taskMissing"));
    missingText->setAlignment(Qt::AlignCenter);
    missingLayout->addWidget(missingText, 0, Qt::AlignCenter);
    _body->addWidget(_missing);
    page->setBody(bodyBox);

    if (_workspaces) {
        // Fires at once too, so a workspace that is already active gets bound without waiting for
        // a change.
        _workspaceBinding = rx::reaction(
            "TaskScreen.workspace",
            [this]() -> std::optional<QString> {
                const auto live = _workspaces->activeWorkspaceLive.get();
                return live ? std::optional<QString>(live->id) : std::nullopt;
            },
            [this](const std::optional<QString> &id) { _bindTo(id); },
            rx::ReactionOptions<std::optional<QString>>{.fireImmediately = true, .equals = {}});
    }
    // Set up last because _render uses the app bar, the stack and its first two pages, which must
    // exist by then.
    _watch = rx::autorun("TaskScreen", [this] { _render(); });
}

TaskScreen::~TaskScreen()
{
    // Both bindings capture this, so they end before the members they use go away.
    _workspaceBinding.dispose();
    _watch.dispose();
    // The view holds the store; it goes first, then the comment stream, then the store.
    delete _details;
    _details = nullptr;
    _store->stopListeningToComments();
    // A destructor cannot wait for the store's asynchronous dispose, so it is spawned to finish on
    // its own.
    async::spawn(_store->dispose(), "TaskScreen.dispose");
}

void TaskScreen::_bindTo(const std::optional<QString> &workspaceId)
{
    // No workspace leaves the last binding in place and a repeated id changes nothing: for the ids
    // A, none, A, B the store is told to listen twice, once for A and once for B.
    if (!workspaceId || workspaceId == _boundWorkspaceId)
        return;
    _boundWorkspaceId = workspaceId;
    _store->listen(*workspaceId, _projectId);
    _store->listenToComments(_taskId);
}

void TaskScreen::_render()
{
    const bool hasProject = _store->project.get().has_value();
    (void)_store->tasks.items();
    const std::optional<ProjectTask> task = _store->taskById(_taskId);
    // A found task's title wins even while the project is absent, so the bar can name the task
    // while the body still shows the loader.
    _bar->title()->setText(task ? task->title : hasProject ? QStringLiteral("Task") : QStringLiteral("…"));
    if (!hasProject) {
        _body->setCurrentWidget(_loader);
        return;
    }
    if (!task) {
        _body->setCurrentWidget(_missing);
        return;
    }
    if (!_details) {
        // Untracked, so that observables read while the view is being built do not become reasons
        // for this page to render again.
        rx::untracked([&] {
            _details = new TaskDetailsView(_store, _taskId, nullptr, this);
            // On the page the details stand on the page's colour (in a sheet, on the sheet's).
            _details->setAutoFillBackground(true);
            _body->addWidget(_details);
        });
    }
    // A deleted task only hides the view behind the missing page; if the task comes back, the same
    // view is raised again.
    _body->setCurrentWidget(_details);
}

QString TaskScreen::titleText() const
{
    return _bar->title()->text();
}

QString TaskScreen::bodyState() const
{
    QWidget *current = _body->currentWidget();
    if (current == _loader)
        return QStringLiteral("loading");
    if (current == _missing)
        return QStringLiteral("missing");
    return QStringLiteral("details");
}

namespace {

// Both routes below name their parameters projectId and taskId, which lets them share this
// builder.
QWidget *buildTaskScreen(const PageState &state, QWidget *context)
{
    return new TaskScreen(state.pathParameter(QStringLiteral("projectId")),
                          state.pathParameter(QStringLiteral("taskId")), context);
}

} // namespace

VELTRANA_ROUTE_PAGE(projectTask, buildTaskScreen);
VELTRANA_ROUTE_PAGE(task, buildTaskScreen);

} // namespace veltrana
