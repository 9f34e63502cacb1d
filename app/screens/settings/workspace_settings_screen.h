#pragma once

// The page of "/workspaces/settings": the active workspace's settings in four sections, top
// to bottom:
//   details      the photo, name and description; editable (and the photo's camera badge)
//                for owners and admins, read-only for members;
//   members      "Members · N" and the painted member list (member_list.h): a row per
//                member with avatar and presence, name, status, e-mail, role chip and, for
//                the members the viewer may manage, a menu ("Make admin", "Revoke admin",
//                "Remove from workspace"); a click on a row opens the member's profile sheet;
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
#include "app/screens/settings/member_list.h"
#include "app/ui/kit/multi_line_field.h"
#include <QCoro/QCoroTask>
#endif

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace veltrana {

class PhotoEditor;
class TextLabel;
class WorkspaceAvatar;

struct WorkspaceSettingsAccess
{
    bool administer = false; // edit details and photo, invitations, member menus
    bool owner = false;      // no danger zone
    bool operator==(const WorkspaceSettingsAccess &) const = default;
};
WorkspaceSettingsAccess workspaceSettingsAccess(const Workspace &workspace, const QString &viewerUid);

class WorkspaceDetailsSection final : public QWidget
{
    Q_OBJECT

public:
    WorkspaceDetailsSection(const Workspace &workspace, bool administer, QWidget *parent = nullptr);

    QString workspaceId() const { return _workspace.id; }
    // The workspace as this section last heard of it.
    const Workspace &workspace() const { return _workspace; }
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
    MultiLineField *_description = nullptr;
    QPushButton *_save = nullptr;
    TextLabel *_nameText = nullptr;
    TextLabel *_descriptionText = nullptr;
    bool _photoBusy = false;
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
    explicit WorkspaceSettingsScreen(QWidget *parent = nullptr);
    ~WorkspaceSettingsScreen() override;

    // "No workspace selected" (shown without an active workspace).
    TextLabel *emptyText() const { return _empty; }
    WorkspaceDetailsSection *details() const { return _details; }
    TextLabel *membersHeader() const { return _membersHeader; }
    // The member list (null before the page first shows a workspace) and its rows.
    MemberListView *memberList() const { return _memberList; }
    MemberListModel *memberModel() const { return _memberModel.get(); }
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
    std::vector<MemberListRow> _memberRows();
    void _memberMenuChosen(const QString &uid, MemberMenuEntry entry);
    void _build(const Workspace &workspace, const QString &uid, WorkspaceSettingsAccess access);
    void _listenInvites(const std::optional<QString> &workspaceId);

    QStackedLayout *_pages;
    TextLabel *_empty;
    QWidget *_content = nullptr; // the sections of the workspace shown
    QVBoxLayout *_sections = nullptr;
    QPointer<WorkspaceDetailsSection> _details;
    TextLabel *_membersHeader = nullptr;
    std::unique_ptr<MemberListModel> _memberModel;
    QPointer<MemberListView> _memberList;
    QPointer<InvitesSection> _invites;
    QPushButton *_leave = nullptr;
    // What the sections were built for.
    QString _builtFor;
    QString _builtUid;
    std::optional<WorkspaceSettingsAccess> _builtAccess;
    std::optional<QString> _listened;
    bool _bound = false;
};

} // namespace veltrana
