/*
 * Checks the geometry and the painting of three pieces of the interface: a wrapper that turns a
 * page into a centred card on wide windows, a search field, and a tab indicator. The wrapper is
 * given a bare page whose wished height and size policy the test chooses, is then resized and
 * shown, and is asked where page and card ended up. The search field is driven through key and
 * mouse events, with its callbacks recorded. Colours and shapes are read back from pictures held
 * in memory, pixel by pixel.
 */
#include "tests/app/ui/widget_test_support.h"

#include "app/ui/theme/color_math.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/triangular_tab_indicator.h"
#include "app/ui/widgets/glass_search_field.h"
#include "app/ui/widgets/responsive_scaffold_wrapper.h"

#include <QLineEdit>
#include <QPainter>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <QToolButton>

namespace veltrana {

namespace {
// A page reduced to what the wrapper measures: a wished height and, when expanding, the will to
// take more. The width of 400 is a wish as well; the card does not follow it.
class Page : public QWidget
{
public:
    explicit Page(int height, bool expanding = false) : _height(height)
    {
        setSizePolicy(QSizePolicy::Preferred, expanding ? QSizePolicy::Expanding : QSizePolicy::Preferred);
    }
    QSize sizeHint() const override { return {400, _height}; }

private:
    int _height;
};
} // namespace

class LayoutWidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void thePageBecomesACardFrom710Pixels_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("boxed");
        // 709 and 710 pin the border from both sides; 400 and 1440 lie well away from it.
        QTest::newRow("709") << 709 << false;
        QTest::newRow("710") << 710 << true;
        QTest::newRow("1440") << 1440 << true;
        QTest::newRow("400") << 400 << false;
    }

    void thePageBecomesACardFrom710Pixels()
    {
        QFETCH(int, width);
        QFETCH(bool, boxed);
        // The page is left to the wrapper: as its child, direct or inside the card, it is deleted
        // with it, so the test does not delete it.
        auto *page = new Page(300);
        ResponsiveScaffoldWrapper wrapper(page);
        wrapper.resize(width, 800);
        wrapper.show();
        QCOMPARE(wrapper.isBoxed(), boxed);
        if (!boxed) {
            QCOMPARE(page->parentWidget(), &wrapper);
            QCOMPARE(page->geometry(), wrapper.rect());
            return;
        }
        QCOMPARE(page->parentWidget(), wrapper.container());
        const QRect card = wrapper.container()->geometry();
        // At least 24 stay free on both sides, up to a card width of 720: at 710 the card is 662
        // wide, at 1440 it is 720, because 1392 is over the limit.
        QCOMPARE(card.width(), std::min(width - 48, 720));
        QCOMPARE(card.height(), 300); // a short page keeps its height
        QVERIFY(std::abs(card.center().x() - wrapper.rect().center().x()) <= 1);
        QCOMPARE(page->geometry(), wrapper.container()->rect());
    }

    void aTallOrExpandingPageTakesTheHeightThereIs()
    {
        auto *tall = new Page(5000);
        ResponsiveScaffoldWrapper a(tall);
        a.resize(1200, 700);
        a.show();
        QCOMPARE(a.container()->height(), 700 - 48);

        auto *expanding = new Page(100, true);
        ResponsiveScaffoldWrapper b(expanding);
        b.resize(1200, 1400);
        b.show();
        // 1400 less 48 would give 1352; the card stops at 1024 although the page would take more.
        QCOMPARE(b.container()->height(), 1024);
        QCOMPARE(b.container()->width(), 720);
    }

    void theWrapperSwitchesBackWhenNarrowed()
    {
        auto *page = new Page(200);
        ResponsiveScaffoldWrapper wrapper(page);
        wrapper.resize(900, 600);
        wrapper.show();
        QVERIFY(wrapper.isBoxed());
        wrapper.resize(600, 600);
        QVERIFY(!wrapper.isBoxed());
        // Qt hides a widget when its parent changes, so the wrapper must show the page again after
        // moving it; the visibility below depends on that.
        QCOMPARE(page->parentWidget(), &wrapper);
        QVERIFY(page->isVisible());
        QVERIFY(!wrapper.container()->isVisible());
    }

    void theSearchFieldShowsCancelOnlyWithText()
    {
        GlassSearchField field(QStringLiteral("Search"));
        field.resize(320, 48);
        field.show();
        QCOMPARE(field.height(), 48);
        QStringList changes;
        QStringList submits;
        int cancels = 0;
        field.setOnChanged([&](const QString &t) { changes << t; });
        field.setOnSubmitted([&](const QString &t) { submits << t; });
        field.setOnCancel([&] { ++cancels; });
        QVERIFY(!field.cancelButton()->isVisible());
        QCOMPARE(field.lineEdit()->placeholderText(), QStringLiteral("Search"));

        QTest::keyClick(field.lineEdit(), Qt::Key_A);
        QVERIFY(field.cancelButton()->isVisible());
        QCOMPARE(field.cancelButton()->toolTip(), QStringLiteral("Cancel"));
        QCOMPARE(field.cancelButton()->size(), QSize(40, 40));
        QCOMPARE(changes, QStringList{QStringLiteral("a")});
        QTest::keyClick(field.lineEdit(), Qt::Key_Return);
        QCOMPARE(submits, QStringList{QStringLiteral("a")});
        QTest::mouseClick(field.cancelButton(), Qt::LeftButton);
        QCOMPARE(cancels, 1);

        field.setText(QString());
        QVERIFY(!field.cancelButton()->isVisible());
        // The text field ends 14 pixels before the edge when there is no button.
        QCOMPARE(field.lineEdit()->geometry().right(), 320 - 14 - 1);
    }

    // On the page's surface in either theme, at pixel ratio 1 and 2, into an opaque picture (as
    // a window's backing store is): inside its side, away from the glyph and the hint, the panel
    // is one colour, the background at the fill's opacity over the page.
    void theSearchFieldIsFilledInOneColour_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("ratio");
        QTest::newRow("dark 1x") << true << 1;
        QTest::newRow("dark 2x") << true << 2;
        QTest::newRow("light 1x") << false << 1;
        QTest::newRow("light 2x") << false << 2;
    }
    void theSearchFieldIsFilledInOneColour()
    {
        QFETCH(bool, dark);
        QFETCH(int, ratio);
        const AppTheme &theme = dark ? AppThemes::midnight() : AppThemes::veltrana();
        Theme::instance().apply(theme);
        // A failed check returns from the function at once; the guard puts the light theme back on
        // that path too.
        const auto lightAgain = qScopeGuard([] { Theme::instance().apply(AppThemes::veltrana()); });
        GlassSearchField field(QStringLiteral("Find"));
        field.resize(640, GlassSearchField::kHeight);
        field.show();
        // The picture counts device pixels: at ratio 2 it is 1280 wide, and the device pixel ratio
        // lets the field still paint in its own 640.
        QImage image(field.size() * ratio, QImage::Format_RGB32);
        image.setDevicePixelRatio(ratio);
        image.fill(theme.colorScheme.surface);
        // Without the window-background flag, the surface filled in above stays under the field's
        // own painting.
        field.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

        const QRect sampled(QPoint(120, 4) * ratio, QPoint(field.width() - 24, GlassSearchField::kHeight - 5) * ratio);
        QSet<QRgb> colours;
        for (int y = sampled.top(); y <= sampled.bottom(); ++y)
            for (int x = sampled.left(); x <= sampled.right(); ++x)
                colours.insert(image.pixel(x, y));
        QStringList names;
        for (const QRgb colour : colours)
            names << QColor(colour).name();
        // A QSet has no fixed order; sorting gives a failure the same message on each run.
        names.sort();
        QVERIFY2(colours.size() == 1, qPrintable(names.join(QLatin1Char(' '))));
        const QColor expected =
            blendOver(theme.colorScheme.surface, withOpacity(theme.colors.background, GlassSearchField::kFillOpacity));
        QVERIFY2(test::near(QColor(*colours.begin()), expected, 1), qPrintable(names.join(QLatin1Char(' '))));
    }

    void theTabIndicatorHasItsShape()
    {
        QImage image(40, 20, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixels are read.
            QPainter painter(&image);
            TriangularTabIndicator{Qt::black}.paint(painter, QRectF(0, 0, 40, 20));
        }
        QCOMPARE(image.pixelColor(1, 18).alpha(), 255);  // the bar, full width
        QCOMPARE(image.pixelColor(38, 18).alpha(), 255);
        QCOMPARE(image.pixelColor(1, 15).alpha(), 0);    // nothing above the bar at the sides
        QVERIFY(image.pixelColor(20, 13).alpha() > 0);   // the triangle in the middle
        QCOMPARE(image.pixelColor(20, 9).alpha(), 0);    // 6 high only
    }
};

VELTRANA_WIDGET_TEST(LayoutWidgetsTest);

} // namespace veltrana

#include "layout_widgets_test.moc"
