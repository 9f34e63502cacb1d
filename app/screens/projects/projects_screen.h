#pragma once

// The projects tab.
//
// ProjectsShell (the "projects" shell route, around "/projects", "/project/<id>" and
// "/my-tasks"): on a narrow window the routed child alone; on a wide one a
// CollapsibleMasterDetail ("projects") whose list pane is the WorkspaceHeaderBar over a
// ProjectsScreen (the open board or "My tasks" highlighted, following the location) and whose
// detail pane is the routed child.
//
// ProjectsIndexPage ("/projects"): on a wide window the placeholder "Pick a project to open
// its board."; on a narrow one the ProjectsScreen itself.
//
// ProjectsScreen, one scrolling column: "MY TASKS" with "See more" (opens "/my-tasks") over a
// preview of at most three of the user's open tasks, soonest due first; then "PROJECTS" (or
// "ARCHIVED PROJECTS") with the archive toggle, over the painted list of the projects shown
// (ProjectListView, one card per project).
// A card opens its board; its menu renames and edits, archives or unarchives, and (for the
// project's creator) deletes after asking. The "New project" button floats at the bottom
// right. Everything is read from the session stores and redrawn when they change; the screen
// keeps no state of its own.
//
// After an awaited store call nothing is shown once the screen is gone. Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/project.h"
#include "app/data/models/project_task.h"
#include "app/data/models/workspace.h"
#include "app/shell/main/master_detail_shell.h"

#include <QCoro/QCoroTask>
#endif

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace veltrana {

class ActionMenu;
class FloatingActionButton;
class GlyphBox;
class ProjectListModel;
class ProjectListView;
class SectionHeader;
class SelectPlaceholder;
class TextLabel;
struct TaskListTileData;

// The user's next open tasks as painted rows (each TaskListTile), a loader while they load,
// or "Nothing assigned to you right now.".
class MyTasksPreview final : public QWidget
{
    Q_OBJECT

public:
    explicit MyTasksPreview(QWidget *parent = nullptr);

    void setContent(std::vector<TaskListTileData> rows, bool loading);
    const std::vector<TaskListTileData> &rows() const { return _rows; }
    bool isLoading() const { return _loading; }
    // The row rectangle of the task (empty when not shown).
    QRect rowRect(int row) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    void taskOpened(const ProjectTask &task);
    void completionToggled(const ProjectTask &task);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    std::vector<int> _heights(int width) const;

    std::vector<TaskListTileData> _rows;
    bool _loading = false;
    QWidget *_loader;
    int _hovered = -1;
    int _current = 0;
};

class ProjectsScreen final : public QWidget
{
    Q_OBJECT

public:
    explicit ProjectsScreen(std::optional<QString> selectedProjectId = std::nullopt, bool myTasksSelected = false,
                            QWidget *parent = nullptr);

    void setSelection(const std::optional<QString> &projectId, bool myTasksSelected);
    std::optional<QString> selectedProjectId() const { return _selectedProjectId; }
    bool myTasksSelected() const { return _myTasksSelected; }

    SectionHeader *myTasksHeader() const { return _myTasksHeader; }
    QPushButton *seeMoreButton() const { return _seeMore; }
    MyTasksPreview *preview() const { return _preview; }
    SectionHeader *projectsHeader() const { return _projectsHeader; }
    // The archive toggle, null while the header has none.
    QPushButton *archiveToggle() const { return _archiveToggle; }
    FloatingActionButton *newProjectButton() const { return _fab; }
    // The painted list of the projects shown.
    ProjectListView *projectList() const { return _projectList; }
    // The projects shown, in order.
    std::vector<Project> shownProjects() const;
    std::optional<Project> shownProject(const QString &projectId) const;
    // The card of the project in the list's coordinates (empty when not shown).
    QRect cardRect(const QString &projectId) const;
    // Whether the card of the project is highlighted as open.
    bool isSelected(const QString &projectId) const;
    // Opens the actions menu of the project's card (null when not shown).
    ActionMenu *openMenu(const QString &projectId);
    // Which of the loader, the empty state and the cards shows: "loading", "empty", "cards".
    QString projectsState() const;
    // The empty state's title and message (while it shows).
    QStringList emptyTexts() const;

    // What the cards and their menus do.
    void openBoard(const Project &project);
    QCoro::Task<> toggleArchive(Project project);
    QCoro::Task<> confirmDelete(Project project);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _buildMyTasks(QVBoxLayout *column, QWidget *content);
    QWidget *_buildNoProjects(QWidget *projectsBox);
    QWidget *_buildProjectList(QWidget *projectsBox);
    void _bind();
    void _render();

    std::optional<QString> _selectedProjectId;
    bool _myTasksSelected = false;
    bool _bound = false;

    SectionHeader *_myTasksHeader;
    QPushButton *_seeMore;
    MyTasksPreview *_preview;
    SectionHeader *_projectsHeader;
    QPushButton *_archiveToggle = nullptr;
    QStackedLayout *_projectsStack;
    QWidget *_loaderBox;
    QWidget *_emptyBox;
    TextLabel *_emptyTitle;
    TextLabel *_emptyMessage;
    GlyphBox *_emptyGlyph;
    QWidget *_cardsBox;
    ProjectListView *_projectList;
    ProjectListModel *_projectModel = nullptr;
    FloatingActionButton *_fab;
};

class ProjectsIndexPage final : public MasterDetailIndexPage
{
    Q_OBJECT

public:
    explicit ProjectsIndexPage(QWidget *parent = nullptr);
    // The list shown on a narrow window, else null.
    ProjectsScreen *screen() const { return static_cast<ProjectsScreen *>(list()); }

protected:
    QWidget *createList() override;
};

class ProjectsShell final : public MasterDetailShell
{
    Q_OBJECT

public:
    ProjectsShell(const QString &location, QWidget *child, QWidget *parent = nullptr);

    // The project a location shows: the rest after "/project/" up to its first "/", none when
    // empty or when the location is elsewhere.
    static std::optional<QString> projectIdIn(const QString &location);
    // Whether the location is the my-tasks page.
    static bool isMyTasks(const QString &location);

    ProjectsScreen *master() const { return static_cast<ProjectsScreen *>(list()); }

protected:
    QWidget *createList(const QString &location) override;
    void locationChanged(QWidget *list, const QString &location) override;
};

} // namespace veltrana
