/*
 * Checks when the progress widgets run their animations and what the painting functions draw. The
 * widget tests put indicators in a window, change visibility, value or the global motion settings,
 * and read the state back through isAnimating, isTweening and displayed. The painting tests call
 * paintLinearProgress and paintSpinner on a small transparent image and probe single pixels, so
 * they need no window. Motion settings are shared by the whole process, so init and cleanup put
 * them back around each test.
 */
#include "tests/app/ui/widget_test_support.h"

#include "app/ui/progress/progress_indicators.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/theme.h"

#include <QPainter>
#include <QTest>

namespace veltrana {

class ProgressIndicatorsTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { motion::setAnimationsEnabled(true); }
    // Qt Test calls this even when a failed QVERIFY has returned early from the test, so a test
    // that turns animations off or speeds them up needs no restoring code of its own.
    void cleanup()
    {
        motion::setAnimationsEnabled(true);
        motion::setSlowMotionFactor(1);
    }

    void theSpinnerRunsOnlyWhileShown()
    {
        QWidget window;
        // The window owns its children and deletes them at the end of the test; showing or hiding
        // it also shows or hides them.
        auto *spinner = new VeltranaProgressIndicator(&window);
        QVERIFY(!spinner->isAnimating());
        window.show();
        QVERIFY(spinner->isAnimating());
        spinner->hide();
        QVERIFY(!spinner->isAnimating());
        // An explicitly hidden child stays hidden when its parent is shown, so it has to be shown
        // again before the window's own hide and show can be tested.
        spinner->show();
        QVERIFY(spinner->isAnimating());
        window.hide(); // hidden with its window
        QVERIFY(!spinner->isAnimating());
        window.show();
        QVERIFY(spinner->isAnimating());
    }

    void theBarRunsOnlyWhileIndeterminateAndShown()
    {
        QWidget window;
        auto *bar = new VeltranaLinearProgressIndicator(&window);
        window.show();
        QVERIFY(bar->isAnimating());
        // A set value makes the bar determinate, which stops the animation although the bar is
        // still visible; std::nullopt makes it indeterminate again.
        bar->setValue(0.4);
        QVERIFY(!bar->isAnimating());
        bar->setValue(std::nullopt);
        QVERIFY(bar->isAnimating());
        window.hide();
        QVERIFY(!bar->isAnimating());
    }

    void nothingRunsWithAnimationsOff()
    {
        // Turned off before the widgets exist, so showing them must not start anything either.
        motion::setAnimationsEnabled(false);
        QWidget window;
        auto *spinner = new VeltranaProgressIndicator(&window);
        auto *bar = new VeltranaLinearProgressIndicator(&window);
        auto *upload = new AnimatedSquareFileUploadProgress(0, &window);
        window.show();
        QVERIFY(!spinner->isAnimating());
        QVERIFY(!bar->isAnimating());
        upload->setFraction(0.5);
        QVERIFY(!upload->isAnimating());
        // Without animations the new value applies at once. Fractions run from 0 to 1 but
        // displayed() is a percentage, so 0.5 reads as 50.
        QCOMPARE(upload->displayed(), 50.0);
    }

    void theUploadIndicatorEasesToANewProgress()
    {
        motion::setSlowMotionFactor(0.01); // the 1250 ms ease runs in about 13 ms
        QWidget window;
        auto *upload = new AnimatedSquareFileUploadProgress(0.1, &window);
        window.show();
        QVERIFY(upload->isAnimating()); // the surface flows
        QVERIFY(!upload->isTweening());
        QCOMPARE(upload->displayed(), 10.0);
        upload->setFraction(0.6);
        QVERIFY(upload->isTweening());
        QCOMPARE(upload->fraction(), 0.6);
        // The ease advances only while events are processed, which this macro does as it polls;
        // 5000 ms is just the upper limit for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(!upload->isTweening(), 5000);
        QCOMPARE(upload->displayed(), 60.0);
        upload->setFraction(1.7); // clamped
        QCOMPARE(upload->fraction(), 1.0);
        window.hide();
        QVERIFY(!upload->isAnimating());
        QCOMPARE(upload->displayed(), 100.0); // hidden: jumps to the target
        // Still hidden, so the value is taken over without an ease: 0.2 shows as 20 immediately.
        upload->setFraction(0.2);
        QCOMPARE(upload->displayed(), 20.0);
    }

    void theSpinnerSizesItself()
    {
        VeltranaProgressIndicator plain;
        QCOMPARE(plain.sizeHint(), QSize(20, 20));
        // Giving white as the colour selects the monochrome palette; without a colour the palette
        // comes from the current theme.
        VeltranaProgressIndicator sized(nullptr, 36, QColor(Qt::white));
        QCOMPARE(sized.sizeHint(), QSize(36, 36));
        QCOMPARE(sized.minimumSize(), QSize(36, 36));
        QCOMPARE(sized.palette(), VeltranaProgressPalette::monochrome());
        QCOMPARE(plain.palette(), VeltranaProgressPalette::fromColorScheme(currentTheme().colorScheme));
    }

    void palettesFollowTheScheme()
    {
        const VeltranaProgressPalette light = VeltranaProgressPalette::fromColorScheme(ColorSchemes::veltrana());
        const VeltranaProgressPalette dark = VeltranaProgressPalette::fromColorScheme(ColorSchemes::midnight());
        QCOMPARE(light.track, withOpacity(argb(0xFFC58D4B), 0.16));
        QCOMPARE(dark.track, withOpacity(argb(0xFFC58D4B), 0.24));
        QCOMPARE(light.violet, argb(0xFFC58D4B));
        QCOMPARE(light.pink, argb(0xFF635544));
        QCOMPARE(light.cyan, light.pink);
        QCOMPARE(light.blue, ColorSchemes::veltrana().tertiary);
        const QColor white(255, 255, 255);
        const VeltranaProgressPalette whites{white, white, white, white, white, white};
        // Each opaque white is 0xFFFFFFFF, written as the unsigned decimal 4294967295; the six
        // colours are joined by hyphens.
        QCOMPARE(whites.cacheKey(),
                 QStringLiteral("4294967295-4294967295-4294967295-4294967295-4294967295-4294967295"));
        QCOMPARE(VeltranaProgressPalette::monochrome().track, withOpacity(white, 0.2));
    }

    void theBarClampsItsValue_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("rightEndFilled");
        QTest::addColumn<bool>("leftEndFilled");
        QTest::newRow("1.5 fills everything") << 1.5 << true << true;
        QTest::newRow("-0.2 leaves the track") << -0.2 << false << false;
        // Half of the 100 pixel bar covers x from 0 to 50, so column 0 is filled and column 99
        // still shows the track.
        QTest::newRow("0.5 fills the left half") << 0.5 << false << true;
    }

    void theBarClampsItsValue()
    {
        QFETCH(double, value);
        QFETCH(bool, rightEndFilled);
        QFETCH(bool, leftEndFilled);
        const VeltranaProgressPalette palette{Qt::black, Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta};
        QImage image(100, 4, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image's pixels are read.
            QPainter painter(&image);
            paintLinearProgress(painter, QRectF(0, 0, 100, 4), palette, value, 0);
        }
        // Black is the track's colour here. An unpainted, transparent pixel would count as filled
        // too, so the -0.2 row also requires the track to be painted at both ends.
        const auto filled = [&](int x) { return image.pixelColor(x, 2) != QColor(Qt::black); };
        QCOMPARE(filled(99), rightEndFilled);
        QCOMPARE(filled(0), leftEndFilled);
    }

    void theIndeterminateSegmentTravelsAcross()
    {
        const VeltranaProgressPalette palette{Qt::black, Qt::red, Qt::green, Qt::blue, Qt::cyan, Qt::magenta};
        // Paints the bar at time t and returns the first and last columns that are not track, or
        // -1 for both when the segment is out of sight.
        const auto segment = [&](double t) {
            QImage image(100, 4, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            paintLinearProgress(painter, QRectF(0, 0, 100, 4), palette, std::nullopt, t);
            painter.end();
            int first = -1;
            int last = -1;
            for (int x = 0; x < 100; ++x) {
                if (image.pixelColor(x, 2) != QColor(Qt::black)) {
                    if (first < 0)
                        first = x;
                    last = x;
                }
            }
            return std::pair(first, last);
        };
        // The segment is 35 wide and its left edge is at t * 135 - 35: it spans -35 to 0 at t = 0,
        // and 100 to 135 at t = 1.
        QCOMPARE(segment(0), std::pair(-1, -1)); // just outside on the left
        QCOMPARE(segment(1), std::pair(-1, -1)); // just outside on the right
        const auto middle = segment(0.5);        // left edge at 0.5 * 135 - 35 = 32.5
        // At t = 0.5 the segment spans 32.5 to 67.5; its ends fall inside pixels, hence the
        // tolerance of one column.
        QVERIFY(std::abs(middle.first - 32) <= 1);
        QVERIFY(std::abs(middle.second - 67) <= 1);
    }

    void theSpinnerPaintsInItsSquare()
    {
        const VeltranaProgressPalette palette = VeltranaProgressPalette::fromColorScheme(ColorSchemes::veltrana());
        // Twice as wide as high, so a spinner stretched to the whole rectangle instead of kept
        // square would show up in the outer columns.
        QImage image(44, 22, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            paintSpinner(painter, QRectF(0, 0, 44, 22), palette, 0.25);
        }
        // Centred square 22 x 22 from x = 11: nothing outside it, something on its ring.
        for (int y = 0; y < 22; ++y) {
            QCOMPARE(image.pixelColor(2, y).alpha(), 0);
            QCOMPARE(image.pixelColor(41, y).alpha(), 0);
        }
        QVERIFY(image.pixelColor(22, 1).alpha() > 0);
        QCOMPARE(image.pixelColor(22, 11).alpha(), 0); // the hole in the middle
    }
};

VELTRANA_WIDGET_TEST(ProgressIndicatorsTest);

} // namespace veltrana

#include "progress_indicators_test.moc"
