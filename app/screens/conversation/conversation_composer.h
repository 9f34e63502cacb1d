#pragma once

// The composer at the bottom of a conversation: one message at a time, in plain text with
// member mentions ("@" + name) and task mentions ("#" + title) offered as chips while the
// text before the caret ends in such a query, written as the message markup when sent
// (tokenizeMentions). Enter sends, Shift+Enter starts a new line. It sends, or saves the
// message being edited, keeps the unsent text of each conversation as its draft, reports
// the user's typing, and shows what the next message answers or which message is being
// edited in a banner above the field.
//
// Every Enter sends: the message shows in the list at once, and its send ends when the
// backend confirms it. The sent text leaves the field when the send starts, so what the user
// types meanwhile is the next message, sent by the next Enter after it (in order, also while
// the backend is away); a send that fails puts the text back in front of it (or, when the
// field shows another message by then, into its conversation's draft).
//
// Editing starts from the message's markup (markupEditText): links keep their addresses and
// every mention comes back under the name it is shown with, so saving an edit keeps what was
// not changed.
//
// A send time may be chosen for the next message (openScheduleSheet(), what the attach
// menu's schedule entry calls): while it is set a chip above the field shows it, and sending
// stores a scheduled message instead ("Scheduled. It will send at the time you chose.");
// the user's pending and failed scheduled messages of the conversation show as strips above
// it, each with "Cancel" or "Dismiss". Staged files are uploaded first and scheduled with the
// text as their caption.
//
// Attachments (ComposerAttachments): the attach button left of the field opens the attach
// menu; files dropped on the conversation are staged too ("Finish editing before attaching
// files" while a message is edited). Staged files show as tiles above the field; sending
// uploads them and posts one files message with the text as its caption.
//
// It works on the screen's MessagesStore and finds the session's stores (workspace, tasks,
// projects, authentication) from the application around it; without them it sends nothing.
// Every outcome the user must know of is a snackbar ("Could not send message", ...). Main
// thread only.

#ifndef Q_MOC_RUN
#include "app/core/records/ordered_map.h"
#include "app/data/models/message.h"
#include "app/data/models/project_task.h"
#include "app/data/models/workspace.h"
#include "app/shell/files/file_staging.h"
#include "app/shell/root/screen_context.h"
#include "app/ui/markup/message_markup.h"
#include "lib/rx/reaction.h"

#include <QCoro/QCoroTask>
#endif

#include "app/screens/shared/composer_input.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <utility>
#include <optional>
#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace veltrana {

class ComposerAttachments;
class ComposerBanner;
class Chip;
class IconButton;
class MessagesStore;
class ProjectsStore;
class ScheduledChip;
class ScheduledStrips;
class TaskMentionStore;
class WorkspaceStore;

class ConversationComposer : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxCandidates = 6;

    // The assistant teammate offered first among the member mentions.
    static WorkspaceMember aiTeammate();

    // context: a widget inside the application, for the session's stores (by default parent).
    explicit ConversationComposer(std::shared_ptr<MessagesStore> store, QWidget *parent = nullptr,
                                  const QWidget *context = nullptr);
    ~ConversationComposer() override;

    // Stages files dropped on the conversation.
    void addDroppedFiles(std::vector<DroppedFile> files);
    // Sends (or saves the edit): what Enter and the send button do.
    QCoro::Task<> send();

    ComposerField *field() const { return _field; }
    QString text() const;
    void setText(const QString &text);
    IconButton *sendButton() const { return _send; }
    QAbstractButton *attachButton() const { return _attach; }
    ComposerAttachments *attachments() const { return _attachments; }
    ComposerBanner *editBanner() const { return _editBanner; }
    ComposerBanner *replyBanner() const { return _replyBanner; }

    // The chosen send time of the next message (local), none to send at once.
    const std::optional<QDateTime> &scheduledAt() const { return _scheduledAt; }
    void setScheduledAt(std::optional<QDateTime> at);
    // Opens the schedule sheet and keeps the time chosen there.
    QCoro::Task<> openScheduleSheet();
    // The attach menu entry's subtitle: "Scheduled: <time>" or "Deliver message at a
    // specified time".
    QString scheduleEntrySubtitle() const;
    ScheduledChip *scheduledChip() const { return _chip; }
    ScheduledStrips *scheduledStrips() const { return _strips; }

    std::vector<WorkspaceMember> memberCandidates() const;
    std::vector<ProjectTask> taskCandidates() const;
    void insertMention(const WorkspaceMember &member);
    void insertTaskMention(const ProjectTask &task);
    const records::OrderedMap<QString, QString> &mentions() const { return _mentions; }
    const records::OrderedMap<QString, TaskMention> &taskMentions() const { return _taskMentions; }
    // The text with the remembered mentions written as markup.
    TokenizedText tokenize(const QString &text) const;

    // The attach menu's "Link": asks for a link (the selected text as its label) and writes
    // it in place of the selection, the caret after it (composer_link_gif.cpp).
    QCoro::Task<> insertLink();
    // The field's selection (start, end), or (length, length) without one.
    std::pair<int, int> selectionRange() const;
    // The attach menu's "GIF": a GIF picked in the GIF sheet is sent at once as a message of
    // one image file; the typed text, staged files and reply stay as they are.
    QCoro::Task<> pickGif();

signals:
    // A message was sent; its text is gone from the field.
    void messageSent();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _buildBanners(QVBoxLayout *column);
    void _buildSuggestionRows(QVBoxLayout *column);
    ComposerInputFrame *_buildInputFrame();
    void _connectField(ComposerInputFrame *frame);
    void _watchStore();
    void _onTextChanged();
    void _onEditingChanged(const std::optional<Message> &message);
    void _restoreDraftFor(const QString &conversationId);
    void _renderBanners();
    void _renderCandidates();
    void _renderSendButton();
    void _renderAttachButton();
    void _clearMentions();
    void _takeSentText();
    void _putBackSentText(const QString &written, const std::optional<QString> &conversationId);
    QCoro::Task<> _saveEdit();
    QCoro::Task<> _runAttachMenu();
    std::optional<QString> _resolveName(const QString &uid) const;
    std::optional<Workspace> _workspace() const;
    void _findStores(const QWidget *context);

    std::shared_ptr<MessagesStore> _store;
    std::shared_ptr<WorkspaceStore> _workspaces;
    ScreenContext _screen;
    std::shared_ptr<TaskMentionStore> _tasks;
    std::shared_ptr<ProjectsStore> _projects;

    ScheduledStrips *_strips;
    ScheduledChip *_chip;
    ComposerBanner *_editBanner;
    ComposerBanner *_replyBanner;
    QWidget *_memberChips;
    QWidget *_taskChips;
    ComposerAttachments *_attachments;
    QAbstractButton *_attach;
    ComposerField *_field;
    IconButton *_send;

    records::OrderedMap<QString, QString> _mentions;
    records::OrderedMap<QString, TaskMention> _taskMentions;
    bool _mentionActive = false;
    QString _mentionQuery;
    bool _taskMentionActive = false;
    QString _taskQuery;
    bool _settingText = false;
    int _sendsRunning = 0; // sends of this composer that wait for the backend
    bool _savingEdit = false;
    // The failed sends' texts put back in front of the field while later sends still ran.
    QString _returnedText;
    std::optional<QDateTime> _scheduledAt;
    // The candidates the chips show, as last rendered.
    std::vector<WorkspaceMember> _shownMembers;
    std::vector<ProjectTask> _shownTasks;

    rx::Disposer _editingReaction;
    rx::Disposer _replyReaction;
    rx::Disposer _conversationReaction;
    rx::Disposer _bannerWatch;
    rx::Disposer _candidateWatch;
    rx::Disposer _sendWatch;
};

} // namespace veltrana
