#pragma once

// The quick-find dialog for tasks (Control+F or Meta+F anywhere while signed in): a search
// field ("Find a ticket…") over the titles of every task of every project of the active
// workspace, and up to 40 results, open tasks first.
//
// The tasks are the session's TaskMentionStore's: the dialog asks it to load the workspace's
// boards once it shows, and follows it as the tasks arrive. The results always answer the text
// in the field now (the latest query wins: each keystroke filters the loaded tasks anew, with
// nothing in flight that could land later). A result shows its completion, its title (struck
// through when complete), its project and assignees, and a flag in its priority colour.
//
// Choosing a result (click, Enter or Space on it) closes the dialog and opens the task as the
// layout does (openTaskForLayout): inside the projects area on a wide window, over the whole
// window on a narrow one. Enter in the field opens the first result for the query; with none
// the dialog stays open.
//
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/project_task.h"
#include "app/shell/root/screen_context.h"
#include "lib/rx/observable.h"
#endif

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QLineEdit;
class QStackedLayout;
class QToolButton;

namespace veltrana {

class ModalOverlay;
class TextLabel;
class TileListModel;
class TileListView;

class TaskSearchDialog final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kResultLimit = 40;
    // The dialog at most this wide and high: this dialog's own bound, which its overlay takes
    // as its width (no other dialog is sized by its results).
    static constexpr int kMaxSize = 560;

    // context: the widget the dialog opened over (stores and navigation are found from it).
    explicit TaskSearchDialog(QWidget *context, QWidget *parent = nullptr);
    ~TaskSearchDialog() override;

    QLineEdit *field() const { return _field; }
    QToolButton *clearButton() const { return _clear; }
    TileListView *results() const { return _list; }
    // The results shown, in order.
    std::vector<ProjectTask> shownTasks() const;
    // The text shown in place of results ("No tickets…"), empty while results or the loader show.
    QString emptyText() const;
    bool isLoading() const;

    // Opens the task (what a result does).
    void openTask(const ProjectTask &task);
    // What Enter in the field does.
    void submit();

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _render();
    std::vector<ProjectTask> _results() const;

    ScreenContext _screen;
    rx::Observable<QString> _query{"TaskSearchDialog.query", QString()};
    QLineEdit *_field;
    QToolButton *_clear;
    QStackedLayout *_stack;
    QWidget *_loaderBox;
    TextLabel *_empty;
    TileListModel *_model;
    TileListView *_list;
    std::vector<ProjectTask> _shown;
    bool _started = false;
};

ModalOverlay *showTaskSearchDialog(QWidget *context);

} // namespace veltrana
