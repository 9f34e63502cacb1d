#include "app/shell/widgets/role_chip.h"

#include "app/ui/theme/theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace veltrana {

QString workspaceRoleName(WorkspaceRole role)
{
    switch (role) {
    case WorkspaceRole::owner:
        return QStringLiteral("Owner");
    case WorkspaceRole::admin:
        return QStringLiteral("Admin");
    case WorkspaceRole::member:
        break;
    }
    return QStringLiteral("Member");
}

RoleChip::RoleChip(QWidget *parent) : QWidget(parent), _text(workspaceRoleName(WorkspaceRole::member))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(_text);
}

void RoleChip::setRole(WorkspaceRole role)
{
    _role = role;
    _text = workspaceRoleName(role);
    setAccessibleName(_text);
    updateGeometry();
    update();
}

QSizeF roleChipSize(WorkspaceRole role)
{
    const ChipTheme &chip = currentTheme().chip;
    const QFontMetricsF metrics(chip.labelStyle.font());
    // Compact density: 4 less in each direction than the standard chip.
    return QSizeF(std::ceil(chip.padding.left() + metrics.horizontalAdvance(workspaceRoleName(role)) +
                            chip.padding.right() + 8),
                  std::ceil(chip.padding.top() + metrics.height() + chip.padding.bottom() + 8 - 4));
}

void paintRoleChip(QPainter &painter, const QRectF &box, WorkspaceRole role)
{
    const AppTheme &theme = currentTheme();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(role == WorkspaceRole::owner ? theme.colorScheme.primaryContainer
                                                  : theme.colorScheme.surfaceContainerHighest);
    painter.drawRoundedRect(box, 8, 8);
    painter.setFont(theme.chip.labelStyle.font());
    painter.setPen(theme.chip.labelStyle.color.isValid() ? theme.chip.labelStyle.color : theme.colorScheme.onSurface);
    painter.drawText(box, Qt::AlignCenter, workspaceRoleName(role));
    painter.restore();
}

QSize RoleChip::sizeHint() const
{
    return roleChipSize(_role).toSize();
}

void RoleChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintRoleChip(painter, QRectF(rect()), _role);
}

} // namespace veltrana
