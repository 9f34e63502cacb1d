#pragma once

// The page of "/workspaces/settings": the active workspace's settings in four sections, top
// to bottom:
//   details      the photo, name and description; editable (and the photo's camera badge)
//                for owners and admins, read-only for members;
//   members      "Members · N", one row per member (owners, admins, members, each by name):
//                avatar with presence, name (" (You)" for the viewer), status emoji, e-mail
//                and status text, the role chip, and for the members the viewer may manage
//                a menu ("Make admin", "Revoke admin", "Remove from workspace"); a click on a
//                row opens the member's profile sheet;
//   invitations  owners and admins only: "Invite by email" and the pending invitations with
//                "Revoke";
//   danger zone  everyone but the owner: "Leave workspace".
// Who may do what is workspaceSettingsAccess() and canManageMember(). The page always shows
// the active workspace: after a switch every section is built anew for the new one (typed
// text of the previous workspace is dropped, never saved into the new one). Pending
// invitations are listened to only while the viewer administers the workspace (the access
// rules let nobody else list them). Wide windows show the page as a centred card.
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/workspace.h"
#include "app/data/models/workspace_invite.h"
#include <QCoro/QCoroTask>
#endif

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace veltrana {

class MemberAvatar;
class PhotoEditor;
class RoleChip;
class TextLabel;
class WorkspaceAvatar;

struct WorkspaceSettingsAccess
{
    bool administer = false; // edit details and photo, invitations, member menus
    bool owner = false;      // no danger zone
    bool operator==(const WorkspaceSettingsAccess &) const = default;
};
WorkspaceSettingsAccess workspaceSettingsAccess(const Workspace &workspace, const QString &viewerUid);

// Whether the viewer gets a menu on the member's row: the viewer administers, the member is
// no owner and not the viewer.
bool canManageMember(const Workspace &workspace, const QString &viewerUid, const WorkspaceMember &member);

enum class MemberMenuEntry { promote, demote, remove };
// "Make admin" for a member, "Revoke admin" for an admin; "Remove from workspace" always.
std::vector<MemberMenuEntry> memberMenuEntries(WorkspaceRole role);
QString memberMenuText(MemberMenuEntry entry);

class WorkspaceDetailsSection final : public QWidget
{
    Q_OBJECT

public:
    WorkspaceDetailsSection(const Workspace &workspace, bool administer, QWidget *parent = nullptr);

    QString workspaceId() const { return _workspace.id; }
    // Newer data of the same workspace: the avatar and the read-only texts follow; the fields
    // keep what was typed.
    void setWorkspace(const Workspace &workspace);

    // Null when read-only.
    QLineEdit *nameField() const { return _name; }
    QPlainTextEdit *descriptionField() const { return _description; }
    QPushButton *saveButton() const { return _save; }
    // Read-only texts (null when editable).
    TextLabel *nameText() const { return _nameText; }
    TextLabel *descriptionText() const { return _descriptionText; }
    PhotoEditor *photoEditor() const { return _photo; }

    QCoro::Task<> save();
    QCoro::Task<> onPhotoBadgeTap();
    QCoro::Task<> changePhoto();
    QCoro::Task<> removePhoto();
    void renderBusy(bool storeBusy);

private:
    void _clearPhotoBusy();

    Workspace _workspace;
    bool _administer;
    WorkspaceAvatar *_avatar;
    PhotoEditor *_photo;
    QLineEdit *_name = nullptr;
    QPlainTextEdit *_description = nullptr;
    QPushButton *_save = nullptr;
    TextLabel *_nameText = nullptr;
    TextLabel *_descriptionText = nullptr;
    bool _photoBusy = false;
};

class MemberTile final : public QWidget
{
    Q_OBJECT

public:
    MemberTile(const WorkspaceMember &member, bool isViewer, bool manageable, QWidget *parent = nullptr);

    QString uid() const { return _member.uid; }
    const WorkspaceMember &member() const { return _member; }
    QString titleText() const;
    // The e-mail and status lines shown (empty when none).
    QStringList subtitleLines() const { return _subtitle; }
    RoleChip *roleChip() const { return _chip; }
    // Null when the viewer may not manage the member.
    QToolButton *menuButton() const { return _menu; }
    MemberAvatar *avatar() const { return _avatar; }
    void setPresence(PresenceType presence);

signals:
    void opened(const QString &uid);
    void menuChosen(MemberMenuEntry entry);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    WorkspaceMember _member;
    QStringList _subtitle;
    TextLabel *_title;
    MemberAvatar *_avatar;
    RoleChip *_chip;
    QToolButton *_menu = nullptr;
    bool _hovered = false;
};

class InvitesSection final : public QWidget
{
    Q_OBJECT

public:
    explicit InvitesSection(const Workspace &workspace, QWidget *parent = nullptr);

    void setWorkspace(const Workspace &workspace) { _workspace = workspace; }
    QLineEdit *emailField() const { return _email; }
    TextLabel *emailError() const { return _error; }
    QPushButton *inviteButton() const { return _invite; }
    // The e-mail addresses of the pending invitations shown.
    QStringList pendingEmails() const;
    QPushButton *revokeButton(const QString &email) const;
    TextLabel *emptyText() const { return _empty; }

    QCoro::Task<> sendInvite();
    void renderInvites(const std::vector<WorkspaceInvite> &invites);
    void renderBusy(bool storeBusy);

private:
    bool _validate();

    Workspace _workspace;
    QLineEdit *_email;
    TextLabel *_error;
    QPushButton *_invite;
    QVBoxLayout *_pending;
    TextLabel *_empty;
};

class WorkspaceSettingsScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 720;
    static constexpr int kMaxHeight = 1024;

    explicit WorkspaceSettingsScreen(QWidget *parent = nullptr);
    ~WorkspaceSettingsScreen() override;

    // "No workspace selected" (shown without an active workspace).
    TextLabel *emptyText() const { return _empty; }
    WorkspaceDetailsSection *details() const { return _details; }
    TextLabel *membersHeader() const { return _membersHeader; }
    QList<MemberTile *> memberTiles() const;
    MemberTile *memberTile(const QString &uid) const;
    // Null for those who do not administer.
    InvitesSection *invites() const { return _invites; }
    // Null for the owner.
    QPushButton *leaveButton() const { return _leave; }
    // The workspace whose invitations are listened to (none while not administering).
    std::optional<QString> listenedInvites() const { return _listened; }

    QCoro::Task<> changeRole(WorkspaceMember member, WorkspaceRole role);
    QCoro::Task<> removeMember(WorkspaceMember member);
    QCoro::Task<> leave();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _render();
    void _renderMembers(const Workspace &workspace, const QString &uid, bool administer);
    void _renderPresence();
    void _build(const Workspace &workspace, const QString &uid, WorkspaceSettingsAccess access);
    void _listenInvites(const std::optional<QString> &workspaceId);

    QStackedLayout *_pages;
    TextLabel *_empty;
    QWidget *_content = nullptr; // the sections of the workspace shown
    QVBoxLayout *_sections = nullptr;
    QPointer<WorkspaceDetailsSection> _details;
    TextLabel *_membersHeader = nullptr;
    QVBoxLayout *_memberRows = nullptr;
    QPointer<InvitesSection> _invites;
    QPushButton *_leave = nullptr;
    // What the sections were built for.
    QString _builtFor;
    QString _builtUid;
    std::optional<WorkspaceSettingsAccess> _builtAccess;
    std::vector<WorkspaceMember> _shownMembers;
    std::optional<QString> _listened;
    bool _bound = false;
};

} // namespace veltrana
