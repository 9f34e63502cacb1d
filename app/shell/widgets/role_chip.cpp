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

QSize RoleChip::sizeHint() const
{
    const ChipTheme &chip = currentTheme().chip;
    const QFontMetricsF metrics(chip.labelStyle.font());
    // Compact density: 4 less in each direction than the standard chip.
    return QSize(int(std::ceil(chip.padding.left() + metrics.horizontalAdvance(_text) + chip.padding.right() + 8)),
                 int(std::ceil(chip.padding.top() + metrics.height() + chip.padding.bottom() + 8 - 4)));
}

void RoleChip::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = currentTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_role == WorkspaceRole::owner ? theme.colorScheme.primaryContainer
                                                   : theme.colorScheme.surfaceContainerHighest);
    const QRectF box = QRectF(rect());
    painter.drawRoundedRect(box, 8, 8);
    painter.setFont(theme.chip.labelStyle.font());
    painter.setPen(theme.chip.labelStyle.color.isValid() ? theme.chip.labelStyle.color : theme.colorScheme.onSurface);
    painter.drawText(box, Qt::AlignCenter, _text);
}

} // namespace veltrana
