#pragma once

// The actions of one message (right-click, a long press or the Menu key on it): a row of
// quick reactions, then "Reply", "Create task", "Edit message" (the viewer's own text
// messages), "Copy text", "Pin to channel" / "Unpin from channel" and "Delete message" (the
// viewer's own messages; it asks nothing). Every action closes the sheet first, then works on
// the conversation screen's MessagesStore and reports in a snackbar on that screen. From the
// keyboard, Down leaves the reactions for the actions and walks them, Up walks back.
//
// "Create task" opens the create-task sheet: a title (from the message, at most 120
// characters, "Tidy title" strips one leading greeting or request), a project and a column of
// it; creating adds the task through the projects store, posts a task reference into the
// conversation and says "Task added to <project>". A second press while it runs does nothing.
//
// Both sheets use the opening screen (the request's context) for the session's stores and
// snackbars, and do nothing after an await once that screen or the sheet is gone. Main
// thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/message.h"
#include "app/data/models/project.h"
#include "app/screens/conversation/conversation_hooks.h"
#include "app/ui/markup/message_markup.h"

#include <QCoro/QCoroTask>
#endif

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QComboBox;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace veltrana {

class Loader;
class MessagesStore;
class ModalOverlay;
class ListRow;

// The quick reactions, in order.
const QStringList &quickReactions();
// What "Copy text" puts on the clipboard for the message.
QString messageCopyText(const Message &message, const MemberNameResolver &resolveName);
// The create-task sheet's first title: the message's preview as people read it (messageLine,
// with these names and titles), or the deleted text, trimmed, at most 120 characters and
// never cut inside a character.
QString taskTitleSource(const Message &message, const MemberNameResolver &names, const TaskTitleResolver &titles);
// The title as "Tidy title" leaves it: the text trimmed (source when that is empty), one
// leading greeting or request removed, the first letter upper-cased, one final "." dropped.
QString tidyTaskTitle(const QString &text, const QString &source);

class MessageActionsSheet final : public QWidget
{
    Q_OBJECT

public:
    explicit MessageActionsSheet(MessageActionsRequest request, QWidget *parent = nullptr);

    // The reaction buttons, in the order of quickReactions().
    const std::vector<QAbstractButton *> &reactionButtons() const { return _reactions; }
    // The action rows shown, by label ("Reply", "Edit message", ...); null when not shown.
    ListRow *action(const QString &label) const;
    QStringList actionLabels() const;

protected:
    // Up and Down walk the actions, the row of reactions being one stop above the first;
    // Left and Right walk the reactions.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ListRow *_addAction(const QString &glyph, const QString &label, bool destructive, void (MessageActionsSheet::*run)());
    void _react(const QString &emoji);
    void _reply();
    void _createTask();
    void _edit();
    void _copy();
    void _pin();
    void _delete();

    MessageActionsRequest _request;
    QPointer<QWidget> _context;
    std::vector<QAbstractButton *> _reactions;
    std::vector<ListRow *> _actions;
};

class CreateTaskFromMessageSheet final : public QWidget
{
    Q_OBJECT

public:
    CreateTaskFromMessageSheet(QWidget *context, Message message, QString viewerUid,
                               std::shared_ptr<MessagesStore> store, QWidget *parent = nullptr);

    QPlainTextEdit *titleField() const { return _title; }
    QString titleText() const;
    QAbstractButton *tidyButton() const { return _tidy; }
    QComboBox *projectBox() const { return _project; }
    QComboBox *columnBox() const { return _column; }
    QPushButton *createButton() const { return _create; }
    // Shown instead of the form without visible projects.
    QWidget *noProjects() const { return _noProjects; }
    std::optional<QString> selectedColumnId() const { return _columnId; }
    bool busy() const { return _busy; }

    void selectProject(const QString &projectId);
    void selectColumn(const QString &columnId);
    void tidyTitle();
    QCoro::Task<> create();

private:
    QWidget *_buildNoProjects();
    void _buildTitleField(QVBoxLayout *column);
    void _buildPlacePickers(QVBoxLayout *column);
    QPushButton *_buildCreateButton();
    void _renderColumns();
    void _setBusy(bool busy);

    QPointer<QWidget> _context;
    Message _message;
    QString _uid;
    std::shared_ptr<MessagesStore> _store;
    QString _source;
    std::vector<Project> _projects;
    std::optional<Project> _selected;
    std::optional<QString> _columnId;
    bool _busy = false;

    QPlainTextEdit *_title = nullptr;
    QAbstractButton *_tidy = nullptr;
    QComboBox *_project = nullptr;
    QComboBox *_column = nullptr;
    QPushButton *_create = nullptr;
    Loader *_loader = nullptr;
    QWidget *_noProjects = nullptr;
};

ModalOverlay *showMessageActionsSheet(const MessageActionsRequest &request);
// Null when the context is gone.
ModalOverlay *showCreateTaskFromMessageSheet(QWidget *context, const Message &message, const QString &viewerUid,
                                             std::shared_ptr<MessagesStore> store);

} // namespace veltrana
