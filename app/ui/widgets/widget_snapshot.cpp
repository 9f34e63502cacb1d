/*
 * Grabs a widget into a pixmap, then walks its whole window from the top down and switches updates
 * back on where they are off only by inheritance.
 */
#include "app/ui/widgets/widget_snapshot.h"

#include <QWidget>

namespace veltrana {

namespace {

// Parents before their children, so that switching one on reaches what it holds.
void restoreInheritedUpdates(QWidget *widget)
{
    // WA_ForceUpdatesDisabled marks a widget switched off by its own call; it stays off, and so do
    // its children.
    const QWidget *parent = widget->parentWidget();
    if (!widget->isWindow() && parent && parent->updatesEnabled() && widget->testAttribute(Qt::WA_UpdatesDisabled)
        && !widget->testAttribute(Qt::WA_ForceUpdatesDisabled))
        widget->setUpdatesEnabled(true);
    for (QObject *child : widget->children())
        if (auto *childWidget = qobject_cast<QWidget *>(child); childWidget && !childWidget->isWindow())
            restoreInheritedUpdates(childWidget);
}

} // namespace

QPixmap snapshotOf(QWidget *widget)
{
    if (!widget)
        return {};
    QPixmap picture = widget->grab();
    restoreInheritedUpdates(widget->window());
    return picture;
}

} // namespace veltrana
