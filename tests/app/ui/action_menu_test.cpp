// Action menus: 48-high items with a glyph, destructive ones in the error colour; menus and
// combo box popups as wide as their widest label.

#include "tests/app/ui/widget_test_support.h"

#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/action_menu.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QKeySequence>
#include <QPointer>
#include <QStyleOptionMenuItem>
#include <QTest>

namespace veltrana {

namespace {

// A menu that tells how the style is asked to draw each item.
class InspectedMenu final : public ActionMenu
{
public:
    using ActionMenu::ActionMenu;
    QStyleOptionMenuItem optionFor(QAction *action)
    {
        QStyleOptionMenuItem option;
        initStyleOption(&option, action);
        option.rect = actionGeometry(action);
        return option;
    }
};

} // namespace

class ActionMenuTest : public QObject
{
    Q_OBJECT

private slots:
    void itemsAre48HighAndDestructiveOnesUseTheErrorColour()
    {
        QWidget anchor;
        anchor.resize(200, 40);
        anchor.show();
        QPointer<ActionMenu> menu = new ActionMenu(&anchor);
        int edits = 0;
        QAction *edit = menu->addItem(QStringLiteral("edit"), QStringLiteral("Edit"), [&edits] { ++edits; });
        QAction *remove = menu->addItem(QStringLiteral("trash"), QStringLiteral("Delete project"), {}, true);
        menu->popupBelow(&anchor);
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(menu->actionGeometry(edit).height(), 48);
        QCOMPARE(menu->actionGeometry(remove).height(), 48);
        QVERIFY(!menuActionDestructive(edit));
        QVERIFY(menuActionDestructive(remove));

        // The destructive label is drawn in the error colour, the other one is not.
        const QImage image = test::render(menu);
        const auto hasErrorInk = [&](const QRect &area) {
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (test::near(image.pixelColor(x, y), currentTheme().colorScheme.error, 24))
                        return true;
            return false;
        };
        QVERIFY(hasErrorInk(menu->actionGeometry(remove)));
        QVERIFY(!hasErrorInk(menu->actionGeometry(edit)));

        edit->trigger();
        QCOMPARE(edits, 1);
        menu->close();
        QTRY_VERIFY(!menu); // deletes itself once closed
    }

    // Every label is drawn whole, with or without a glyph, destructive or not, short or long.
    void aMenuIsAsWideAsItsWidestLabel()
    {
        QWidget anchor;
        anchor.resize(200, 40);
        anchor.show();
        QPointer<InspectedMenu> menu = new InspectedMenu(&anchor);
        const QStringList labels{QStringLiteral("Calendar"), QStringLiteral("Move right"),
                                 QStringLiteral("Share to channel"), QStringLiteral("Workspace settings"),
                                 QStringLiteral("Remove from workspace"), QStringLiteral("Low"),
                                 QStringLiteral("Remove Maximiliana Featherstonehaugh-Wolfeschlegel from workspace")};
        std::vector<QAction *> actions;
        for (const QString &label : labels)
            actions.push_back(menu->addItem(label.size() % 2 ? QStringLiteral("edit") : QString(), label, {},
                                            label.startsWith(QStringLiteral("Remove"))));
        menu->popupBelow(&anchor);
        QTRY_VERIFY(menu->isVisible());
        for (QAction *action : actions) {
            const QStyleOptionMenuItem option = menu->optionFor(action);
            const QRect label = menuItemLabelRect(option);
            QVERIFY(menu->rect().contains(option.rect));
            QCOMPARE(QFontMetrics(option.font).elidedText(action->text(), Qt::ElideRight, label.width(),
                                                          Qt::TextShowMnemonic),
                     action->text());
        }
        menu->close();
    }

    // A label is plain text: its "&" is shown and makes no mnemonic (the underlined blank
    // of "Rename _edit").
    void anAmpersandInALabelIsShown()
    {
        QWidget anchor;
        anchor.resize(200, 40);
        anchor.show();
        QPointer<ActionMenu> menu = new ActionMenu(&anchor);
        QAction *action = menu->addItem(QStringLiteral("edit"), QStringLiteral("Rename & edit"), {});
        QCOMPARE(action->iconText(), QStringLiteral("Rename & edit"));
        QVERIFY(QKeySequence::mnemonic(action->text()).isEmpty());
        menu->close();
    }

    // A combo box's popup (its items drawn as menu items with a check column) is as wide as its
    // widest item, however narrow the box itself.
    void aComboBoxPopupIsAsWideAsItsWidestItem()
    {
        QWidget window;
        window.resize(400, 300);
        auto *combo = new QComboBox(&window);
        combo->setFont(currentTheme().textTheme.bodySmall().font());
        combo->addItems({QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High"),
                         QStringLiteral("Urgent")});
        combo->setFixedWidth(56);
        window.show();
        combo->showPopup();
        QAbstractItemView *view = combo->view();
        QTRY_VERIFY(view->isVisible());
        for (int row = 0; row < combo->count(); ++row) {
            const QModelIndex index = view->model()->index(row, 0);
            QVERIFY2(view->visualRect(index).width() >= view->sizeHintForIndex(index).width(),
                     qPrintable(combo->itemText(row)));
        }
        combo->hidePopup();
    }
};

VELTRANA_WIDGET_TEST(ActionMenuTest);

} // namespace veltrana

#include "action_menu_test.moc"
