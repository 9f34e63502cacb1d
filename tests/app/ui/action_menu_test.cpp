// Action menus: 48-high items with a glyph, destructive ones in the error colour.

#include "tests/app/ui/widget_test_support.h"

#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/action_menu.h"

#include <QPointer>
#include <QTest>

namespace veltrana {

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
};

VELTRANA_WIDGET_TEST(ActionMenuTest);

} // namespace veltrana

#include "action_menu_test.moc"
