#pragma once

// The two sheets that start conversations from the messaging home.
//
// New direct message (showNewDmSheet): the active workspace's members but the user, filtered
// by a search ("Search teammates…", matching the label or the e-mail, any letter case); a tap
// toggles a member in the selection, shown as chips in the order chosen. The title and the
// button count the members from two on ("New group message (2)", "Start group message (2)").
// Starting opens (or creates) the direct message of the user and the selection, closes the
// sheet and goes to it; a failure shows "Could not open direct message". A second press while
// opening does nothing. Without teammates the sheet says "No teammates yet — invite people
// from Workspace settings.".
//
// Create channel (showCreateChannelSheet): "Name" (required: "Channel name is required"),
// "Topic (optional)" and "Make private"; the name is trimmed, lower-cased and each run of
// white space becomes "-". Success closes the sheet and goes to the channel; a failure shows
// "Could not create channel" and the sheet stays with its input. The button shows a loader
// while the conversations store is busy.
//
// Both take what they need when they open: the opening widget's ScreenContext (the viewer, the
// active workspace, the session's stores), so that what becomes of that widget meanwhile (a
// change of layout, a page that closed) changes nothing. An action that cannot run (nobody
// signed in, no workspace selected) says so in a snackbar ("Could not create channel: no
// workspace selected"). After the creation's await, a channel sheet that has gone does
// nothing more; an opened direct message is gone to, or its failure told, while the session's
// application is there. Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/workspace.h"
#include "app/shell/root/screen_context.h"
#include "lib/rx/qt/list_model.h"

#include <QCoro/QCoroTask>
#endif

#include <QListView>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace veltrana {

class Loader;
class ModalOverlay;
class TextLabel;

// The name a channel is created with: trimmed, lower case, runs of white space as "-".
QString channelNameFrom(const QString &typed);

class NewDmSheet final : public QWidget
{
    Q_OBJECT

public:
    explicit NewDmSheet(QWidget *context, QWidget *parent = nullptr);

    TextLabel *title() const { return _title; }
    QPushButton *clearButton() const { return _clear; }
    QLineEdit *searchField() const { return _search; }
    QListView *candidates() const { return _list; }
    QPushButton *startButton() const { return _start; }
    TextLabel *noTeammates() const { return _noTeammates; }
    QStringList selection() const { return _selected; }
    // The labels of the chips, in order.
    QStringList chipLabels() const;
    // The visible candidates' uids, in order.
    QStringList visibleCandidates() const;

    void toggle(const QString &uid);
    void clearSelection();
    QCoro::Task<> open();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _render();
    void _renderSelection();

    ScreenContext _screen;
    QStringList _selected;
    bool _opening = false;
    TextLabel *_title;
    QPushButton *_clear;
    QLineEdit *_search;
    QScrollArea *_chipsArea;
    QHBoxLayout *_chips;
    QListView *_list;
    QPushButton *_start;
    TextLabel *_noTeammates;
    QWidget *_body;
    rx::ListModel<WorkspaceMember, QString> *_members = nullptr;
    QSortFilterProxyModel *_filter = nullptr;
};

class CreateChannelSheet final : public QWidget
{
    Q_OBJECT

public:
    explicit CreateChannelSheet(QWidget *context, QWidget *parent = nullptr);

    QLineEdit *nameField() const { return _name; }
    TextLabel *nameError() const { return _nameError; }
    QLineEdit *topicField() const { return _topic; }
    QAbstractButton *privateSwitch() const { return _private; }
    QPushButton *submitButton() const { return _submit; }
    bool isPrivate() const;

    QCoro::Task<> submit();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _renderPrivacy();

    ScreenContext _screen;
    QLineEdit *_name;
    TextLabel *_nameError;
    QLineEdit *_topic;
    QAbstractButton *_private;
    TextLabel *_privateTitle;
    TextLabel *_privateSubtitle;
    QWidget *_privateGlyph;
    QPushButton *_submit;
    Loader *_loader;
    bool _bound = false;
};

ModalOverlay *showNewDmSheet(QWidget *context);
ModalOverlay *showCreateChannelSheet(QWidget *context);

} // namespace veltrana
