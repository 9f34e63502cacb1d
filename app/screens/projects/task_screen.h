#pragma once

// The page of one task ("/project/<projectId>/task/<taskId>" inside the projects area and
// "/task/<projectId>/<taskId>" over the whole window), over a BoardStore of its own that
// follows the active workspace and streams the task's comments.
//
// The app bar has the back button (its fallback is the task's board) and the task's title:
// "…" while the board has not loaded, "Task" once it has and the task is not on it. The body
// is a loader, then the task details (TaskDetailsView, laid out as a page) or "This task no
// longer exists." (also when the task is deleted while it shows).
//
// The store lives as long as the page; its comment stream stops before it ends. Main thread
// only.

#ifndef Q_MOC_RUN
#include "lib/rx/reaction.h"
#endif

#include <QWidget>

#include <memory>
#include <optional>

class QStackedLayout;

namespace veltrana {

class BoardStore;
class PageAppBar;
class TaskDetailsView;
class TextLabel;
class WorkspaceStore;

class TaskScreen final : public QWidget
{
    Q_OBJECT

public:
    TaskScreen(QString projectId, QString taskId, QWidget *context = nullptr, QWidget *parent = nullptr);
    ~TaskScreen() override;

    const QString &projectId() const { return _projectId; }
    const QString &taskId() const { return _taskId; }
    const std::shared_ptr<BoardStore> &store() const { return _store; }
    PageAppBar *appBar() const { return _bar; }
    QString titleText() const;
    // "loading", "missing" or "details".
    QString bodyState() const;
    TaskDetailsView *detailsView() const { return _details; }

private:
    void _bindTo(const std::optional<QString> &workspaceId);
    void _render();

    QString _projectId;
    QString _taskId;
    std::shared_ptr<BoardStore> _store;
    std::shared_ptr<WorkspaceStore> _workspaces;
    std::optional<QString> _boundWorkspaceId;
    PageAppBar *_bar;
    QStackedLayout *_body;
    QWidget *_loader;
    QWidget *_missing;
    TaskDetailsView *_details = nullptr;
    rx::Disposer _workspaceBinding;
    rx::Disposer _watch;
};

} // namespace veltrana
