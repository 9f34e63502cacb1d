#pragma once

// The role of a workspace member as a compact chip: the role's name ("Owner", "Admin",
// "Member") on the primary container colour for the owner and on the highest surface
// container colour for the others, without a border. Used by the member profile sheet and
// the member list of the workspace settings.

#ifndef Q_MOC_RUN
#include "app/data/models/workspace.h"
#endif

#include <QSizeF>
#include <QString>
#include <QWidget>

class QPainter;
class QRectF;

namespace veltrana {

// "Owner", "Admin" or "Member".
QString workspaceRoleName(WorkspaceRole role);

// The chip of a role without a widget (rows that paint themselves): its size and its painting.
QSizeF roleChipSize(WorkspaceRole role);
void paintRoleChip(QPainter &painter, const QRectF &box, WorkspaceRole role);

class RoleChip final : public QWidget
{
    Q_OBJECT

public:
    explicit RoleChip(QWidget *parent = nullptr);

    void setRole(WorkspaceRole role);
    WorkspaceRole role() const { return _role; }
    QString text() const { return _text; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    WorkspaceRole _role = WorkspaceRole::member;
    QString _text;
};

} // namespace veltrana
