#pragma once

// The sheet that shows one workspace member: avatar with presence, name, role, presence
// word, current status, e-mail and join date, and, for anyone but the viewer, "Message",
// which opens (or creates) the direct message with that member.
//
// showMemberProfileSheet() shows it in the shell's modal overlay over the window of the
// context it was opened from (the host); the task completes when the sheet closes. The
// sheet reads the host's session stores (workspace, presence, authentication) and follows
// them while it is open: presence changes, status changes, and a member who leaves (the
// sheet then says "This member is no longer in the workspace.").
//
// Main thread only.

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace veltrana {

class MemberAvatar;
class TextLabel;

class MemberProfileSheet : public QWidget
{
    Q_OBJECT

public:
    // host: the widget the sheet was opened from; its stores and navigation are used.
    MemberProfileSheet(QWidget *host, QString uid, QWidget *parent = nullptr);

    QString uid() const { return _uid; }
    // True while the member page shows (false: "no longer in the workspace").
    bool showsMember() const;
    // What the sheet shows, for tests: the name line, the role chip, the presence word, the
    // status text (empty when hidden), the mail line and the join line (empty when hidden).
    QString nameText() const;
    QString roleText() const;
    QString presenceText() const;
    QString statusText() const;
    QString mailText() const;
    QString joinedText() const;
    QPushButton *messageButton() const { return _message; }
    MemberAvatar *avatar() const { return _avatar; }

    // The direct-message action: opens or creates the conversation; closes the sheet (when
    // it is in an overlay) and goes to it on the host, or says "Could not open direct
    // message" there.
    QCoro::Task<> openDirectMessage();

signals:
    // The direct message was opened: the conversation's id.
    void directMessageOpened(const QString &conversationId);

private:
    void _render();

    QPointer<QWidget> _host;
    QString _uid;
    QStackedLayout *_pages;
    QWidget *_gone;
    QWidget *_member;
    MemberAvatar *_avatar;
    TextLabel *_name;
    QWidget *_roleChip;
    QWidget *_presence;
    QWidget *_status;
    QWidget *_mail;
    QWidget *_joined;
    QWidget *_messageGap;
    QPushButton *_message;
    bool _opening = false;
};


// Shows the sheet for uid over the context's window; completes when it closes.
QCoro::Task<> showMemberProfileSheet(QWidget *context, QString uid);

} // namespace veltrana
