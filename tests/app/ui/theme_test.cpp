/*
 * Checks the theme layer from its data up to painted pixels: text roles, colour schemes, component
 * themes, font loading, theme switching and the look of buttons and fields. Table-driven tests
 * take their rows from the matching _data method, and many checks run once for the light theme and
 * once for the dark one. Theme, the animation switch and the prepared start-up texts are shared by
 * the whole process, so what one test sets is visible to the next unless it is put back. Colours
 * are mostly compared with literal ARGB values, so an intended palette change has to be made here
 * too.
 */
#include "tests/app/ui/widget_test_support.h"

#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/start_font_preparation.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPushButton>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>

namespace veltrana {

class ThemeTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after a test function even when a check in it failed, so a test that
    // returns early does not leave its theme or disabled animations to the next one.
    void cleanup()
    {
        motion::setAnimationsEnabled(true);
        Theme::instance().apply(AppThemes::veltrana());
    }

    void textThemeRoles_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("family");
        QTest::addColumn<double>("size");
        QTest::addColumn<int>("weight");
        QTest::addColumn<double>("spacing"); // 0: none
        QTest::addColumn<bool>("accent");
        // Names the row after the role, so a failure reports the role itself. The values must be
        // streamed in the order in which the columns were added.
        const auto row = [](TextRole role, const char *family, double size, int weight, double spacing, bool accent) {
            QTest::newRow(textRoleName(role)) << int(role) << QString::fromLatin1(family) << size << weight << spacing
                                              << accent;
        };
        row(TextRole::displayLarge, "Nunito", 58, 800, 0, true);
        row(TextRole::displayMedium, "Nunito", 46, 800, -0.6, false);
        row(TextRole::displaySmall, "Nunito", 34, 800, -0.6, false);
        row(TextRole::headlineLarge, "Raleway", 30, 800, 0, false);
        row(TextRole::headlineMedium, "Raleway", 26, 700, 0, false);
        row(TextRole::headlineSmall, "Raleway", 22, 700, 0, false);
        row(TextRole::titleLarge, "Raleway", 17, 600, 1.2, false);
        row(TextRole::titleMedium, "Raleway", 15, 700, 1.2, false);
        row(TextRole::titleSmall, "Raleway", 12.5, 600, 1.2, false);
        row(TextRole::bodyLarge, "Raleway", 15, 500, 1.2, false);
        row(TextRole::bodyMedium, "Raleway", 12, 500, 0, false);
        row(TextRole::bodySmall, "Raleway", 10, 500, 1.5, false);
        row(TextRole::labelLarge, "Raleway", 15, 700, 1.1, false);
        row(TextRole::labelMedium, "Raleway", 13, 700, 1.1, true);
        row(TextRole::labelSmall, "Raleway", 10, 700, 1.5, true);
    }

    // Family, size, weight and spacing come from one row and are checked against both themes, so a
    // role may differ between light and dark only in its colour.
    void textThemeRoles()
    {
        QFETCH(int, role);
        QFETCH(QString, family);
        QFETCH(double, size);
        QFETCH(int, weight);
        QFETCH(double, spacing);
        QFETCH(bool, accent);
        for (const bool dark : {false, true}) {
            const TextStyle &style = (dark ? TextThemes::midnight() : TextThemes::veltrana())[TextRole(role)];
            QCOMPARE(style.family, family);
            QCOMPARE(style.size, size);
            QCOMPARE(style.weight, weight);
            // A style without letter spacing counts as 0, which is what the table's 0 rows rely
            // on.
            QCOMPARE(style.letterSpacing.value_or(0), spacing);
            const QColor accentColor = dark ? argb(0xFFE0BB88) : argb(0xFF635544);
            const QColor ink = dark ? argb(0xFFEEEEEE) : argb(0xFF111111);
            const QColor body = dark ? argb(0xFFE6E6E6) : argb(0xFF191919);
            const bool isBody = QByteArray(textRoleName(TextRole(role))).startsWith("body");
            // The accent flag decides first, then the "body" prefix of the role's name, and the
            // rest use the ink colour. In the light theme labelSmall expects 0xFF635544, bodySmall
            // 0xFF191919 and titleLarge 0xFF111111.
            QCOMPARE(style.color, accent ? accentColor : (isBody ? body : ink));
        }
    }

    void fontsResolveToTheFilesTheProgramCarries()
    {
        const FontLoadReport &report = loadApplicationFonts();
        // A build without the theme fonts skips the test. Once the families are there, a file that
        // failed to load is an error.
        if (!report.missingFamilies.isEmpty())
            QSKIP("this build carries no theme fonts (scripts/install-deps installs them)");
        QVERIFY(report.failed.isEmpty());
        // The start-up screen's fonts, registered before the others, are files the build carries.
        for (const QString &file : startFontFiles())
            QVERIFY2(QFile::exists(QStringLiteral(":/fonts/") + file), qPrintable(file));
        // A sample of roles that covers both families and the weights 800, 700, 600 and 500.
        for (const TextRole role : {TextRole::displayLarge, TextRole::headlineLarge, TextRole::titleSmall,
                                    TextRole::bodyMedium, TextRole::labelSmall}) {
            const TextStyle &style = TextThemes::veltrana()[role];
            // QFontInfo describes the font Qt really matched, not the one requested, so a silent
            // fallback to a system font shows up as a different family or weight.
            const QFontInfo info(style.font());
            QCOMPARE(info.family(), style.family);
            QCOMPARE(info.weight(), style.weight);
        }
        const QFontInfo mono(VeltranaTypography(TextThemes::veltrana()).monospace().font());
        QCOMPARE(mono.family(), QStringLiteral("Spline Sans Mono"));
        // 12.5 logical pixels stay 12.5.
        QCOMPARE(QFontInfo(TextThemes::veltrana().titleSmall().font()).pixelSize(), 13);
        // QFontInfo gives whole pixels, so 12.5 reads as 13 above, and the fraction has to be
        // checked through the point size: 12.5 pixels at 96 dpi are 9.375 points, and 9.375 * 96 /
        // 72 is 12.5 again.
        QVERIFY(qAbs(TextThemes::veltrana().titleSmall().font().pointSizeF() * 96 / 72 - 12.5) < 0.01);
    }

    void theStartFontThreadDrawsTheTextsItWasAskedFor()
    {
        const QFont name = TextThemes::veltrana().headlineMedium().withWeight(700).font();
        const QFont body = TextThemes::veltrana().bodyMedium().font();
        {
            // The inner scope matters: leaving it destroys the preparation, which joins its
            // thread, so the lookups below do not race with the drawing.
            StartFontPreparation preparation;
            const auto finish =
                preparation.continueWith(*qApp, {{QStringLiteral("Veltrana"), name}, {QStringLiteral("Ready"), body}});
        } // the thread is done

        const PreparedText prepared = preparedText(QStringLiteral("Veltrana"), name);
        QVERIFY(!prepared.isNull());
        const QFontMetricsF metrics(name);
        // The prepared size is in logical pixels, with the text's advance and height both rounded
        // up so that no part of a pixel is cut off.
        const QSizeF size(std::ceil(metrics.horizontalAdvance(QStringLiteral("Veltrana"))), std::ceil(metrics.height()));
        QCOMPARE(prepared.size(), size);
        const QImage image = prepared.image();
        QVERIFY(!image.isNull());
        const qreal ratio = qApp->devicePixelRatio();
        QCOMPARE(image.devicePixelRatio(), ratio);
        // The image itself is in device pixels: at a ratio of 2, a text of 80 by 30 logical pixels
        // needs an image of 160 by 60.
        QCOMPARE(image.size(), (size * ratio).toSize());
        // Black ink on transparent: the corners are empty, the middle row holds solid ink.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        int solid = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, image.height() / 2);
            // Only fully opaque pixels are held to pure black. Partly covered pixels at the glyph
            // edges are passed over, and the count afterwards makes sure that the row crossed real
            // strokes.
            if (pixel.alpha() == 255) {
                ++solid;
                QCOMPARE(pixel.rgb(), qRgb(0, 0, 0));
            }
        }
        QVERIFY(solid > 10);
        QVERIFY(!preparedText(QStringLiteral("Ready"), body).image().isNull());
        QVERIFY(startFontsPrepared());

        // Only what was asked for, in its font.
        QVERIFY(preparedText(QStringLiteral("Veltrana"), body).isNull());
        QVERIFY(preparedText(QStringLiteral("Other"), name).isNull());
        QVERIFY(preparedText(QStringLiteral("Other"), name).image().isNull());
    }

    // A preparation whose application never came ends: its end joins the thread, which stops
    // after the font configuration instead of waiting for work, and what an earlier
    // preparation drew stays the one asked for.
    void aStartFontThreadNeverContinuedStops()
    {
        const QFont body = TextThemes::veltrana().bodyMedium().font();
        {
            StartFontPreparation earlier;
            const auto finish = earlier.continueWith(*qApp, {{QStringLiteral("Earlier"), body}});
        }
        // Remembered so that the end of the test can show that the unused preparation did not
        // displace this result.
        const QSizeF earlierSize = preparedText(QStringLiteral("Earlier"), body).size();
        QVERIFY(!earlierSize.isEmpty());

        // Shared between the test and the detached thread, because the thread may outlive the test
        // after a timeout and must still have a valid promise to set.
        auto ended = std::make_shared<std::promise<void>>();
        std::future<void> end = ended->get_future();
        // Detached: a thread that waits for ever fails this test instead of hanging it.
        std::thread([ended] {
            { StartFontPreparation preparation; }
            // Reached only after the preparation's destructor has returned, so the future becomes
            // ready exactly when the join has succeeded.
            ended->set_value();
        }).detach();
        QVERIFY(end.wait_for(std::chrono::seconds(60)) == std::future_status::ready);
        QVERIFY(startFontsPrepared());
        QCOMPARE(preparedText(QStringLiteral("Earlier"), body).size(), earlierSize);
    }

    // With animations off a switch happens in one step: one changed signal, a higher generation,
    // and new palettes in the application, the window and the label.
    void switchingThemesChangesThePalette()
    {
        motion::setAnimationsEnabled(false);
        QWidget window;
        auto *label = new TextLabel(TextRole::titleMedium, QStringLiteral("Title"), &window);
        window.show();
        Theme &theme = Theme::instance();
        theme.apply(AppThemes::veltrana());
        // Attached after the light theme has been applied, so the count of 1 below belongs to the
        // switch to dark alone.
        QSignalSpy changed(&theme, &Theme::changed);
        const quint64 before = theme.generation();
        QCOMPARE(window.palette().color(QPalette::Window), argb(0xFFFFFFFF));
        QCOMPARE(label->palette().color(QPalette::WindowText), argb(0xFF111111));

        theme.apply(AppThemes::midnight());
        QApplication::processEvents(); // widgets take the application palette from a posted event
        QCOMPARE(changed.count(), 1);
        QVERIFY(theme.generation() > before);
        QCOMPARE(QApplication::palette().color(QPalette::Window), argb(0xFF1E1E1E));
        QCOMPARE(window.palette().color(QPalette::Window), argb(0xFF1E1E1E));
        QCOMPARE(window.palette().color(QPalette::WindowText), argb(0xFFE6E6E6));
        QCOMPARE(window.palette().color(QPalette::Highlight), withOpacity(argb(0xFFE6E6E6), 0.5));
        // Disabled text keeps 38 percent opacity: 255 * 0.38 is 96.9, which rounds to an alpha of
        // 97.
        QCOMPARE(window.palette().color(QPalette::Disabled, QPalette::Text).alpha(), qRound(255 * 0.38));
        // The label has its own colour from the titleMedium role, 0xFFEEEEEE, and does not simply
        // inherit the window's 0xFFE6E6E6. It has to follow the switch too.
        QCOMPARE(label->palette().color(QPalette::WindowText), argb(0xFFEEEEEE));
        QCOMPARE(themeColors().emphasis, argb(0xFFE0BB88));
    }

    void animatedSwitchPassesThroughInterpolatedColoursAndEndsOnTheTarget()
    {
        motion::setAnimationsEnabled(true);
        Theme &theme = Theme::instance();
        theme.apply(AppThemes::veltrana());
        QList<QColor> seen;
        // The lambda refers to the local list, while the connection's context is the test object,
        // which lives longer than this function. That is why the connection is cut at the end.
        connect(&theme, &Theme::changed, this, [&] { seen << theme.current().scaffoldBackground; });
        theme.apply(AppThemes::midnight(), true);
        QVERIFY(theme.isAnimating());
        // The target changes as soon as the switch begins, while current() moves through blended
        // themes and equals the target only once the animation is over.
        QCOMPARE(theme.target(), AppThemes::midnight());
        QTRY_VERIFY(!theme.isAnimating());
        QCOMPARE(theme.current(), AppThemes::midnight());
        QVERIFY(!seen.isEmpty());
        for (const QColor &c : seen) // every frame lies between white and #1E1E1E
            QVERIFY(c.red() >= 0x1E && c.red() <= 0xFF && c.red() == c.green());
        // The final signal must carry the exact target, not a blend just short of it.
        QCOMPARE(seen.last(), argb(0xFF1E1E1E));
        disconnect(&theme, &Theme::changed, this, nullptr);
    }

    // Pins the edge cases of lerp as well as its midpoint: a null partner returns the starting
    // value unchanged, and a position of 1 returns the other end exactly.
    void extensionsInterpolate()
    {
        const DynamicColors light = DynamicColors::light();
        const DynamicColors dark = DynamicColors::dark();
        const DynamicColors half = light.lerp(&dark, 0.5);
        QCOMPARE(half.brand, argb(0xFFC58D4B));
        QCOMPARE(half.emphasis, lerpColor(argb(0xFF635544), argb(0xFFE0BB88), 0.5));
        QCOMPARE(half.backgroundGradient.stops.size(), 3);
        QCOMPARE(half.backgroundGradient.stops[1].color, lerpColor(argb(0xFFFFFFFF), argb(0xFF1E1E1E), 0.5));
        QCOMPARE(light.lerp(nullptr, 0.5), light);
        QCOMPARE(light.lerp(&dark, 1), dark);

        const DynamicButtonStyles a = DynamicButtonStyles::light();
        DynamicButtonStyles b = DynamicButtonStyles::dark();
        // A flag cannot be blended. Setting it on the second end only shows that the halfway mix
        // does not pick it up.
        b.flag = true;
        const DynamicButtonStyles mixed = a.lerp(&b, 0.5);
        QCOMPARE(mixed.base, lerpColor(argb(0xFFFFFFFF), argb(0xFF1E1E1E), 0.5));
        QVERIFY(!mixed.spare1 && !mixed.spare4);
        QVERIFY(!mixed.flag);
        QCOMPARE(a.lerp(nullptr, 0.3), a);
    }

    // Copies the fields that may differ from the light theme into a copy of the dark one, then
    // compares the whole structs. A difference in any other compared field, such as a size or a
    // padding, fails the test, so a new field that is meant to vary by theme must be copied here
    // as well.
    void lightAndDarkComponentsDifferOnlyInColours()
    {
        QCOMPARE(CheckboxThemes::veltrana(), CheckboxThemes::midnight());
        QCOMPARE(ScrollbarThemes::veltrana(), ScrollbarThemes::midnight());

        CardTheme card = CardThemes::midnight();
        card.color = CardThemes::veltrana().color;
        QCOMPARE(card, CardThemes::veltrana());

        InputDecorationTheme input = InputDecorationThemes::midnight();
        const InputDecorationTheme &light = InputDecorationThemes::veltrana();
        input.labelStyle = light.labelStyle;
        input.hintStyle = light.hintStyle;
        input.prefixIconColor = light.prefixIconColor;
        input.fillColor = light.fillColor;
        input.borderColor = light.borderColor;
        QCOMPARE(input, light);

        AppBarTheme bar = AppBarThemes::midnight();
        const AppBarTheme &lightBar = AppBarThemes::veltrana();
        bar.background = lightBar.background;
        bar.shadowColor = lightBar.shadowColor;
        bar.surfaceTint = lightBar.surfaceTint;
        bar.titleStyle = lightBar.titleStyle;
        bar.darkStatusIcons = lightBar.darkStatusIcons;
        QCOMPARE(bar, lightBar);
    }

    void schemesKeepTheirOverridesAndReadableRoles()
    {
        const ColorScheme &light = ColorSchemes::veltrana();
        const ColorScheme &dark = ColorSchemes::midnight();
        QCOMPARE(light.primary, argb(0xFFC58D4B));
        QCOMPARE(light.secondary, argb(0xFF635544));
        QCOMPARE(light.primaryContainer, argb(0xFFFFFBF7));
        QCOMPARE(light.surface, argb(0xFFFFFBF7));
        QCOMPARE(dark.primary, argb(0xFFC58D4B));
        QCOMPARE(dark.secondary, argb(0xFFE0BB88));
        QCOMPARE(dark.surface, argb(0xFF232323));
        QCOMPARE(light.brightness, Brightness::light);
        QCOMPARE(dark.brightness, Brightness::dark);
        // The generated roles stay readable on the overridden surfaces.
        QVERIFY(contrastRatio(light.onSurface, light.surface) >= 7);
        QVERIFY(contrastRatio(dark.onSurface, dark.surface) >= 7);
        QVERIFY(contrastRatio(light.onSurfaceVariant, light.surface) >= 4.5);
        QVERIFY(contrastRatio(dark.onSurfaceVariant, dark.surface) >= 4.5);
        QVERIFY(contrastRatio(light.onInverseSurface, light.inverseSurface) >= 4.5);
        // A seeded scheme follows the seed's hue.
        const ColorScheme neon = ColorScheme::fromSeed(argb(0xFFFF2D95), Brightness::dark);
        // Only the hue is compared, with some tolerance, since lightness and chroma may be adapted
        // to the dark scheme.
        QVERIFY(std::abs(toLch(neon.primary).h - toLch(argb(0xFFFF2D95)).h) < 8);
    }

    void textContrast_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("pair");
        // Two themes times three pairs give six rows, with names such as "dark body on page".
        for (const bool dark : {false, true}) {
            for (const char *pair : {"body on page", "title on surface", "snackbar text"})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(dark ? "dark" : "light", pair))) << dark
                                                                                                      << QString::fromLatin1(pair);
        }
    }

    void textContrast()
    {
        QFETCH(bool, dark);
        QFETCH(QString, pair);
        const AppTheme &t = dark ? AppThemes::midnight() : AppThemes::veltrana();
        QColor fg;
        QColor bg;
        if (pair == QLatin1String("body on page")) {
            fg = t.textTheme.bodyMedium().color;
            bg = t.scaffoldBackground;
        } else if (pair == QLatin1String("title on surface")) {
            fg = t.textTheme.titleMedium().color;
            bg = t.colorScheme.surface;
        } else {
            // This branch serves "snackbar text" but takes any other name too, so a pair added to
            // the table needs a branch of its own or it would be measured with these colours.
            fg = t.colors.background;
            bg = t.colors.emphasis;
        }
        QVERIFY2(contrastRatio(fg, bg) >= 4.5, qPrintable(QString::number(contrastRatio(fg, bg))));
    }

    void stylePaintsControlsInTheThemeColours()
    {
        motion::setAnimationsEnabled(false);
        for (const bool dark : {false, true}) {
            const AppTheme &t = dark ? AppThemes::midnight() : AppThemes::veltrana();
            Theme::instance().apply(t);
            QWidget page;
            // Makes the page paint its own background, on which the field's fill is blended.
            page.setAutoFillBackground(true);
            auto *column = new QVBoxLayout(&page);
            auto *button = new QPushButton(QStringLiteral("Save"), &page);
            auto *field = new QLineEdit(&page);
            column->addWidget(button);
            column->addWidget(field);
            page.resize(300, 120);
            page.show();
            // Rendering waits until the window is really on screen, when the layout has given the
            // button and the field their final geometry.
            QVERIFY(QTest::qWaitForWindowExposed(&page));
            const QImage image = test::render(&page);
            // Four pixels in from the left edge at mid height lies inside the button but well away
            // from its centred text.
            const QPoint inButton = button->geometry().topLeft() + QPoint(4, button->height() / 2);
            QVERIFY2(test::near(image.pixelColor(inButton), t.elevatedButton.style.background),
                     qPrintable(image.pixelColor(inButton).name()));
            const QPoint inField = field->geometry().topLeft() + QPoint(10, field->height() / 2);
            // The fill colour may be translucent, so the expected pixel is the fill blended over
            // the page background and not the fill itself. The comparison allows a tolerance of 3
            // for rounding.
            const QColor fill = alphaBlend(t.inputDecoration.fillColor, t.scaffoldBackground);
            QVERIFY2(test::near(image.pixelColor(inField), fill, 3), qPrintable(image.pixelColor(inField).name()));
        }
    }

    void buttonVariantsHaveTheirMetrics()
    {
        QPushButton elevated(QStringLiteral("Go"));
        // Size hints can be read without showing the buttons. The short caption "Go" keeps the
        // text from setting the width, so the minimum width is what gets tested.
        QVERIFY(elevated.sizeHint().width() >= 96);
        QPushButton text(QStringLiteral("Go"));
        setButtonVariant(&text, ButtonVariant::text);
        QCOMPARE(buttonVariant(&text), ButtonVariant::text);
        QVERIFY(text.sizeHint().height() >= 40);
        QVERIFY(text.sizeHint().width() >= 64);
        // The same 13 pixels as the labelMedium row of the role table, so the two must change
        // together.
        QCOMPARE(QFontInfo(text.font()).pixelSize(), 13); // label medium
        QPushButton filled(QStringLiteral("Delete"));
        setButtonVariant(&filled, ButtonVariant::filled, ButtonTone::error);
        QCOMPARE(buttonTone(&filled), ButtonTone::error);
        // An exact height here, while the text variant above only has to reach 40.
        QCOMPARE(filled.sizeHint().height(), 40);

        QLineEdit field;
        // A field carries no error until one is set, so the later check shows the effect of the
        // setter and not a default.
        QVERIFY(!fieldError(&field));
        setFieldError(&field, true);
        QVERIFY(fieldError(&field));
    }
};

VELTRANA_WIDGET_TEST(ThemeTest);

} // namespace veltrana

#include "theme_test.moc"
