/*
 * Maps a workspace role to a name and a tone and hands both to the kit chip, either through the
 * RoleChip widget or measured and painted directly by rows, all in the same medium size.
 */
#include "app/shell/widgets/role_chip.h"

#include <QPainter>

namespace veltrana {

QString workspaceRoleName(WorkspaceRole role)
{
    switch (role) {
    case WorkspaceRole::owner:
        return QStringLiteral("Owner");
    case WorkspaceRole::admin:
        return QStringLiteral("Admin");
    case WorkspaceRole::member:
        // Falls to the shared return below, so a value outside the three cases also reads as a
        // member.
        break;
    }
    return QStringLiteral("Member");
}

namespace {

ChipTone roleTone(WorkspaceRole role)
{
    return role == WorkspaceRole::owner ? ChipTone::primary : ChipTone::neutral;
}

} // namespace

RoleChip::RoleChip(QWidget *parent)
    : Chip(workspaceRoleName(WorkspaceRole::member), ChipVariant::tonal, ChipSize::medium, parent)
{
    setInteractive(false);
}

void RoleChip::setRole(WorkspaceRole role)
{
    _role = role;
    setTone(roleTone(role));
    setLabel(workspaceRoleName(role));
}

QSizeF roleChipSize(WorkspaceRole role)
{
    return chipSize(workspaceRoleName(role), ChipSize::medium);
}

void paintRoleChip(QPainter &painter, const QRectF &box, WorkspaceRole role)
{
    paintChip(painter, box, workspaceRoleName(role), ChipSize::medium, ChipVariant::tonal, roleTone(role));
}

} // namespace veltrana
