#pragma once

// "My Tasks" ("/my-tasks", the detail pane of the projects tab on wide windows): the tasks
// assigned to the signed-in member across the workspace's boards, filtered and sorted by the
// session's MyTasksStore, one painted row each (TaskListTile) with its project and labels.
//
// The app bar has the back button on narrow windows (else "Show list" while the list is
// collapsed) and "Filter & sort", with a dot while a filter is on; the sheet it opens has no
// column, label or assignee section. The body is a loader while the first page loads, the
// empty state ("Nothing assigned to you", or "No matching tasks" while filters hide every
// task), or the rows, ending with "Load more" while the store may hold more. A row opens its
// task as the layout does; its completion button completes or reopens it.
//
// The screen keeps no state: filters, sort and paging live in the store. Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/project.h"
#include "app/data/models/project_task.h"
#endif

#include <QWidget>

#include <memory>
#include <vector>

class QStackedLayout;

namespace veltrana {

class MyTasksStore;
class PageAppBar;
class IconButton;
class TaskListModel;
class TaskRowsView;
class TextLabel;

class MyTasksScreen final : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char *kLoadMore = "Load more";

    explicit MyTasksScreen(QWidget *context = nullptr, QWidget *parent = nullptr);
    ~MyTasksScreen() override;

    PageAppBar *appBar() const { return _bar; }
    IconButton *filterButton() const { return _filter; }
    TaskRowsView *list() const { return _list; }
    TaskListModel *model() const { return _model; }
    // "loading", "empty" or "list".
    QString bodyState() const;
    // The empty state's title and message.
    QStringList emptyTexts() const;
    // The task ids shown, in order (without "Load more").
    QStringList shownTaskIds() const;
    bool showsLoadMore() const;

    void openFilterSheet();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _bind();
    void _render();

    QWidget *_context;
    bool _bound = false;
    PageAppBar *_bar;
    IconButton *_filter;
    QStackedLayout *_body;
    QWidget *_loader;
    QWidget *_empty;
    TextLabel *_emptyTitle;
    TextLabel *_emptyMessage;
    TaskListModel *_model;
    TaskRowsView *_list;
    std::vector<Project> _projectsSeen;
};

} // namespace veltrana
