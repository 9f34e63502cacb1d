#pragma once

// The page of one project ("/project/:projectId", the detail pane of the projects tab on wide
// windows) over the screen's own BoardStore: the app bar (the project's name, the view menu,
// the filter button, "Add column" in the board mode and the project menu) and the project's
// tasks in one of four views: the column board, the list, the month calendar and the
// timeline.
//
// The store is bound to the active workspace once there is one and follows it when it
// changes. A route with "openTaskId" opens that task's details once it first arrives.
// Archiving or deleting the project leaves the page: on a wide window the projects tab goes
// back to its list with nothing selected, on a narrow one the page is popped.
//
// Stores are found from the context the router builds the page in; without a session
// nothing is bound and the page shows its loader. Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/project.h"
#include "app/shell/root/screen_context.h"
#include "app/stores/task_filtering.h"
#include "app/ui/kit/icon_button.h"
#include "lib/rx/reaction.h"

#include <QCoro/QCoroTask>
#endif

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QStackedLayout;
class QToolButton;

namespace veltrana {

class BoardStore;
class BoardView;
class PageAppBar;
class WorkspaceStore;

class ProjectBoardScreen : public QWidget
{
    Q_OBJECT

public:
    ProjectBoardScreen(QString projectId, std::optional<Project> initialProject, std::optional<QString> openTaskId,
                       QWidget *context = nullptr, QWidget *parent = nullptr);
    ~ProjectBoardScreen() override;

    const QString &projectId() const { return _projectId; }
    const std::shared_ptr<BoardStore> &store() const { return _store; }
    PageAppBar *appBar() const { return _bar; }
    QToolButton *viewButton() const { return _viewButton; }
    QToolButton *filterButton() const { return _filterButton; }
    bool filterDotShown() const;
    QToolButton *addColumnButton() const { return _addColumnButton; }
    QToolButton *projectMenuButton() const { return _projectMenuButton; }
    // The view shown now (the loader while there is no project).
    QWidget *currentView() const { return _view; }
    BoardView *boardView() const;
    QString titleText() const;

    // The app bar's and columns' actions (what their buttons and menu items call).
    void openViewMenu();
    void openProjectMenu();
    void openColumnMenu(const QString &columnId, QWidget *anchor);
    QCoro::Task<> quickAddTask(QString columnId);
    QCoro::Task<> addColumn();
    QCoro::Task<> renameColumn(QString columnId);
    QCoro::Task<> deleteColumn(QString columnId);
    QCoro::Task<> toggleProjectArchive(bool archive);
    QCoro::Task<> confirmDeleteProject();
    void openFilterSheet();

    // The label and glyph of a view mode ("Board" / "board", ...).
    static QString viewModeLabel(BoardViewMode mode);
    static QString viewModeGlyph(BoardViewMode mode);

private:
    void _buildAppBar();
    void _watchStores(const std::optional<QString> &openTaskId);
    void _bindTo(const std::optional<QString> &workspaceId);
    void _renderAppBar();
    void _renderBody();
    void _openTask(const QString &taskId);
    // Leaves the page after the project was archived or deleted.
    void _leave();

    QString _projectId;
    std::optional<Project> _initialProject;
    std::shared_ptr<BoardStore> _store;
    std::shared_ptr<WorkspaceStore> _workspaces;
    ScreenContext _screen;
    std::optional<QString> _boundWorkspaceId;

    PageAppBar *_bar = nullptr;
    IconButton *_viewButton = nullptr;
    QToolButton *_filterButton = nullptr;
    QToolButton *_addColumnButton = nullptr;
    QToolButton *_projectMenuButton = nullptr;
    QStackedLayout *_body = nullptr;
    QWidget *_loader = nullptr;
    QWidget *_view = nullptr;
    std::optional<BoardViewMode> _shownMode;

    rx::Disposer _workspaceBinding;
    rx::Disposer _openTaskWait;
    rx::Disposer _barWatch;
    rx::Disposer _bodyWatch;
    rx::Disposer _boardWatch;
    rx::Disposer _deletedWatch;
    bool _deletingHere = false; // this page's own "Delete" runs, and leaves by itself
};

} // namespace veltrana
