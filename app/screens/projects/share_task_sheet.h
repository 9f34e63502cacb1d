#pragma once

// The sheet that picks the conversation to share a task into, with an optional note: "Share
// task to…" over the task's title, the filter field, the workspace's conversations grouped as
// the messaging home groups them ("Unread", "Favorites", "Channels" cut to the three most
// recent until expanded or filtered, "Direct messages"), then the note, the choice ("Pick a
// conversation" / "To <title>"), "Cancel" and "Share".
//
// It only chooses: showShareTaskSheet completes with the chosen conversation and the trimmed
// note (none when blank) once "Share" is pressed, and with nothing when the sheet is cancelled
// or dismissed. A second tap on the chosen conversation clears the choice, which disables
// "Share". Nothing is sent while the sheet is open.
//
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/screens/shared/conversation_list.h"
#include "app/ui/kit/painted_list_support.h"
#include "app/screens/task_details/task_details_hooks.h"
#include "lib/rx/observable.h"

#include <QCoro/QCoroTask>
#endif

#include <QPointer>
#include <QWidget>

#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace veltrana {

class TextLabel;

using ShareTaskRowsModel = rx::ListModel<ConversationListRow, QString>;

// The rows of the sheet's list, painted like the messaging home's.
class ShareTaskListView final : public ActivatableRowsView
{
    Q_OBJECT

public:
    explicit ShareTaskListView(ShareTaskRowsModel *model, QWidget *parent = nullptr);
    void setSelectedConversationId(const std::optional<QString> &id);
    std::optional<QString> selectedConversationId() const { return _selected; }
    void activateRow(int row) override;
    QSize sizeHint() const override;

signals:
    void conversationChosen(const Conversation &conversation);
    void expanderToggled();

protected:
    bool isActivatable(int row) const override;

private:
    friend class ShareTaskRowDelegate;
    ShareTaskRowsModel *_model;
    std::optional<QString> _selected;
};

class ShareTaskSheet final : public QWidget
{
    Q_OBJECT

public:
    ShareTaskSheet(QWidget *context, const QString &taskTitle, const QString &userId,
                   TaskDetailsHooks::Members members, QWidget *parent = nullptr);
    ~ShareTaskSheet() override;

    QLineEdit *filterField() const { return _filter; }
    QToolButton *clearFilterButton() const { return _clearFilter; }
    ShareTaskListView *list() const { return _list; }
    // The text shown instead of the list ("No channels…", "Nothing matches…"), else empty.
    QString emptyText() const;
    QPlainTextEdit *noteField() const { return _note; }
    TextLabel *choiceText() const { return _choice; }
    QPushButton *cancelButton() const { return _cancel; }
    QPushButton *shareButton() const { return _share; }
    std::optional<Conversation> selected() const { return _selected.peek(); }
    // The section headers and the tiles' titles of the list, in order ("header:Unread",
    // "tile:general", "expander:2").
    QStringList rowSummary() const;

    // Chooses the conversation (or clears the choice when it is the chosen one).
    void select(const Conversation &conversation);
    void share();

private:
    void _buildHeading(QVBoxLayout *column, const QString &taskTitle);
    void _buildFilter(QVBoxLayout *column);
    QWidget *_buildList();
    void _buildFooter(QVBoxLayout *column);
    std::vector<ConversationListRow> _rows();
    void _render();

    QPointer<QWidget> _context;
    QString _userId;
    TaskDetailsHooks::Members _members;
    rx::Observable<QString> _query{"ShareTaskSheet.query", QString()};
    rx::Observable<bool> _showAllChannels{"ShareTaskSheet.showAllChannels", false};
    rx::Observable<std::optional<Conversation>> _selected{"ShareTaskSheet.selected", std::nullopt};
    QLineEdit *_filter;
    QToolButton *_clearFilter;
    QStackedLayout *_stack;
    QWidget *_loaderBox;
    TextLabel *_empty;
    ShareTaskRowsModel *_model;
    ShareTaskListView *_list;
    QPlainTextEdit *_note;
    TextLabel *_choice;
    QPushButton *_cancel;
    QPushButton *_share;
};

QCoro::Task<std::optional<ShareTaskTarget>> showShareTaskSheet(QWidget *context, QString taskTitle, QString userId,
                                                               TaskDetailsHooks::Members members);

} // namespace veltrana
