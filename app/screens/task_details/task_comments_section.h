#pragma once

// The last section of the task details: the task's comments in time order (the board store's
// live list, which the host starts and stops) and the composer. Typing "@" and a name offers
// up to six members of the workspace (never the signed-in user); a chosen member is written
// as "@" and their label and remembered, and sending rewrites each remembered label into the
// member-mention markup with its mention record. A failed send keeps the text and the
// remembered mentions. While the field has the keyboard the composer stays in view in the
// details' scroll area: as its text grows by lines, as the suggestions open above it, as rows
// arrive above it and as the view is made lower. Main thread only.

#ifndef Q_MOC_RUN
#include "app/core/records/ordered_map.h"
#include "app/screens/task_details/task_details_view.h"
#endif

#include <QWidget>

class QAbstractButton;

namespace veltrana {

class ComposerField;
class SectionCaption;
class TextLabel;

class CommentsSection : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxCandidates = 6;

    explicit CommentsSection(TaskDetailsView *view, QWidget *parent = nullptr);
    void render(const TaskDetailsState &state, const std::vector<TaskComment> &comments);

    TextLabel *emptyText() const { return _empty; }
    ComposerField *field() const { return _field; }
    QAbstractButton *sendButton() const { return _send; }
    QWidget *candidatesBox() const { return _candidates; }
    // The rows, in list order.
    QList<QWidget *> rows() const;
    // The members offered now, in order.
    const std::vector<WorkspaceMember> &candidates() const { return _shownCandidates; }
    bool isQueryOpen() const { return _queryOpen; }
    const records::OrderedMap<QString, QString> &pendingMentions() const { return _pending; }

    void chooseCandidate(const WorkspaceMember &member);
    QCoro::Task<> send();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void _keepComposerInView();
    void _onTextChanged();
    void _renderCandidates();
    std::vector<WorkspaceMember> _candidatesNow() const;

    TaskDetailsView *_view;
    QWidget *_rowsBox;
    TextLabel *_empty;
    QWidget *_candidates;
    QWidget *_composer; // the field's frame
    ComposerField *_field;
    QAbstractButton *_send;
    bool _keepingInView = false;
    records::OrderedMap<QString, QString> _pending; // label -> member id
    bool _queryOpen = false;
    QString _query;
    bool _sending = false;
    std::vector<WorkspaceMember> _shownCandidates;
    QString _shownKey;
};

} // namespace veltrana
