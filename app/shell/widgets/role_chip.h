#pragma once

// The role of a workspace member as a kit chip that only shows (tonal, medium): the role's
// name ("Owner", "Admin", "Member"), in the primary tone for the owner and the neutral one for
// the others. Used by the member profile sheet and the member list of the workspace settings.

#ifndef Q_MOC_RUN
#include "app/data/models/workspace.h"
#endif

#include "app/ui/kit/chip.h"

#include <QSizeF>
#include <QString>

class QPainter;
class QRectF;

namespace veltrana {

// "Owner", "Admin" or "Member".
QString workspaceRoleName(WorkspaceRole role);

// The chip of a role without a widget (rows that paint themselves): its size and its painting.
QSizeF roleChipSize(WorkspaceRole role);
void paintRoleChip(QPainter &painter, const QRectF &box, WorkspaceRole role);

class RoleChip final : public Chip
{
    Q_OBJECT

public:
    explicit RoleChip(QWidget *parent = nullptr);

    void setRole(WorkspaceRole role);
    WorkspaceRole role() const { return _role; }

private:
    WorkspaceRole _role = WorkspaceRole::member;
};

} // namespace veltrana
