#include "app/ui/widgets/action_menu.h"

#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace veltrana {

ActionMenu::ActionMenu(QWidget *parent) : QMenu(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // No wider than the screen (the style cuts only a label wider than that).
    if (const QScreen *shown = screen())
        setMaximumWidth(shown->availableGeometry().width());
}

QAction *ActionMenu::addItem(const QString &glyph, const QString &label, std::function<void()> onTriggered,
                             bool destructive)
{
    // The label is shown as written: an "&" in it is no mnemonic.
    QAction *action = addAction(QString(label).replace(QLatin1Char('&'), QLatin1String("&&")));
    if (!glyph.isEmpty())
        action->setIcon(destructive ? glyphIcon(glyph, currentTheme().colorScheme.error) : glyphIcon(glyph));
    setMenuActionDestructive(action, destructive);
    if (onTriggered)
        connect(action, &QAction::triggered, this, [onTriggered = std::move(onTriggered)] { onTriggered(); });
    return action;
}

void ActionMenu::popupBelow(QWidget *anchor)
{
    if (const QScreen *shown = anchor ? anchor->screen() : QGuiApplication::screenAt(QCursor::pos()))
        setMaximumWidth(shown->availableGeometry().width());
    popup(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos());
}

} // namespace veltrana
