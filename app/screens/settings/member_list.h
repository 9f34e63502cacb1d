#pragma once

// The member list of the workspace settings page, painted: one row per member (owners, admins,
// members, each by name) with the avatar and its presence dot, the name (" (You)" for the
// viewer) and status emoji, the e-mail and status text below it, the role chip, and, on the
// rows of members the viewer may manage, the "more" glyph that opens the member's menu
// ("Make admin", "Revoke admin", "Remove from workspace").
//
// The rows follow the active workspace, the signed-in account and the presence store through
// a list model that turns each change into row insertions, removals, moves and data changes.
// The view does not scroll by itself: it is as tall as its rows and lives in the page's scroll
// area, which paints only the rows in sight. A click, Enter or Space on a row opens the
// member (opened); a click on the glyph, the menu key or Shift+F10 opens the menu.
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/core/models/shared_records.h"
#include "app/data/models/workspace.h"
#include "app/ui/kit/painted_list_support.h"
#include "app/ui/widgets/action_menu.h"
#include "lib/rx/qt/list_model.h"
#endif

#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltrana {

enum class MemberMenuEntry { promote, demote, remove };
// "Make admin" for a member, "Revoke admin" for an admin; "Remove from workspace" always.
std::vector<MemberMenuEntry> memberMenuEntries(WorkspaceRole role);
QString memberMenuText(MemberMenuEntry entry);

// Whether the viewer gets a menu on the member's row: the viewer administers, the member is
// no owner and not the viewer.
bool canManageMember(const Workspace &workspace, const QString &viewerUid, const WorkspaceMember &member);

struct MemberListRow
{
    QString uid;
    QString title; // the name, with " (You)" for the viewer
    QString emoji; // the status emoji; empty for none
    QString email; // empty for none
    QString statusText;
    WorkspaceRole role = WorkspaceRole::member;
    bool manageable = false;
    QString initials;
    std::optional<QString> photoUrl;
    PresenceType presence = PresenceType::offline;

    // The e-mail and status lines shown (empty when none).
    QStringList subtitleLines() const;
    bool operator==(const MemberListRow &) const = default;
};

// The rows of the workspace's members as `viewerUid` sees them (`administer`: the viewer
// administers the workspace), with each member's presence.
std::vector<MemberListRow> memberListRows(const Workspace &workspace, const QString &viewerUid, bool administer,
                                          const std::function<PresenceType(const QString &uid)> &presenceOf);

class MemberListModel final : public rx::ListModel<MemberListRow, QString>
{
public:
    enum Role { UidRole = Qt::UserRole + 1, RoleNameRole, ManageableRole, SubtitleRole };

    MemberListModel(std::function<std::vector<MemberListRow>()> source, QObject *parent = nullptr);
    const MemberListRow &row(int index) const { return at(index); }
    // The row of the member, or -1.
    int rowOf(const QString &uid) const;
};

// Where the parts of a row lie within its rectangle.
struct MemberRowLayout
{
    QRectF avatar;
    QRectF title;
    QRectF emoji; // empty without an emoji
    QRectF email;
    QRectF status;
    QRectF chip;
    QRectF menu; // empty on rows without a menu
};
MemberRowLayout memberRowLayout(const MemberListRow &row, const QRect &rect);
int memberRowHeight(const MemberListRow &row);

class MemberListView final : public ActivatableRowsView
{
    Q_OBJECT

public:
    explicit MemberListView(MemberListModel *model, QWidget *parent = nullptr);
    ~MemberListView() override;

    MemberListModel *listModel() const { return _model; }
    QRect rowRect(int row) const { return visualRect(_model->index(row)); }
    // The glyph that opens the row's menu, in the viewport (empty when the row has none).
    QRect menuRect(int row) const;
    // The open menu of a row, or null.
    ActionMenu *openMenu() const { return _menu; }
    // Opens the row's menu under its glyph (nothing on rows without one); the menu shown.
    ActionMenu *popUpMenu(int row);

    void activateRow(int row) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void opened(const QString &uid);
    void menuChosen(const QString &uid, MemberMenuEntry entry);

protected:
    bool isActivatable(int row) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    friend class MemberRowDelegate;
    void _fitHeight();

    MemberListModel *_model;
    std::unique_ptr<ListPhotos> _photos;
    QPointer<ActionMenu> _menu;
    int _height = 0;
};

} // namespace veltrana
