#pragma once

// Action menus: popup menus whose items are 48 high, each a glyph of 20, a gap of 12 and a
// label (the application style draws them); destructive items show glyph and label in the
// error colour. As wide as its widest item, within the screen it opens on (only a label wider
// than the screen ends in an ellipsis). The menu deletes itself once closed.
//
//     auto *menu = new ActionMenu(button);
//     menu->addItem(QStringLiteral("edit"), QStringLiteral("Edit"), [this] { _edit(); });
//     menu->addItem(QStringLiteral("trash"), QStringLiteral("Delete"), [this] { _delete(); }, true);
//     menu->popupBelow(button);

#include <QMenu>

#include <functional>

namespace veltrana {

class ActionMenu : public QMenu
{
    Q_OBJECT

public:
    explicit ActionMenu(QWidget *parent = nullptr);

    // An item with the glyph (empty: none) that runs onTriggered when chosen. The label is
    // plain text: an "&" in it is shown, never taken as a mnemonic.
    QAction *addItem(const QString &glyph, const QString &label, std::function<void()> onTriggered,
                     bool destructive = false);

    // Opens under the widget's bottom-left corner (at the mouse pointer without a widget).
    void popupBelow(QWidget *anchor);
};

} // namespace veltrana
