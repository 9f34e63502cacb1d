/*
 * Paints a thin themed line across a widget of fixed height and stretching width.
 */
#include "app/ui/kit/divider.h"

#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"

#include <QPainter>

#include <algorithm>

namespace veltrana {

Divider::Divider(QWidget *parent, int inset, int room) : QWidget(parent), _inset(inset)
{
    setFixedHeight(std::max(room, dividerThickness));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect line(_inset, height() / 2, width() - 2 * _inset, dividerThickness);
    painter.fillRect(line, currentTheme().colorScheme.outlineVariant);
}

} // namespace veltrana
