/*
 * Checks small widgets that several screens share: glyphs, the placeholder for an empty selection,
 * the back button, the loader, the logo and the background. The glyph tests draw the widget into a
 * transparent image and read back its most opaque pixel, so the ink the widget reports is compared
 * with what it paints. The theme and the back button's navigation are process-wide, so a test that
 * changes them relies on cleanup() or on its own last line to put them back.
 */
#include "tests/app/ui/widget_test_support.h"

#include "app/shell/layout_breakpoints.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/theme.h"

#include <QFontInfo>
#include <QTest>

namespace veltrana {

namespace {

// The most opaque pixel of an image (the ink of a one-colour glyph).
QColor strongest(const QImage &image)
{
    // Starts fully transparent and replaces only on a strictly higher alpha, so among equally
    // opaque pixels the first in row order wins, and an empty or blank image gives alpha 0.
    // Half-covered edge pixels lose to the solid inside of a shape.
    QColor best(0, 0, 0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > best.alpha())
                best = image.pixelColor(x, y);
    return best;
}

// The image takes the glyph's current size, so callers resize the glyph first. DrawChildren
// without DrawWindowBackground keeps the widget's background out, leaving the alpha to the glyph's
// own painting.
QImage glyphImage(VGlyph *glyph)
{
    QImage image(glyph->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    glyph->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

class SharedWidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function, also after a failed one, so a test that ends on
    // the midnight theme does not colour the next.
    void cleanup() { Theme::instance().apply(AppThemes::veltrana()); }

    void aGlyphTakesItsSizeFromItselfTheIconThemeOr24()
    {
        QWidget scope;
        VGlyph plain(QStringLiteral("add"));
        QCOMPARE(plain.sizeHint(), QSize(24, 24));
        auto *ambient = new VGlyph(QStringLiteral("add"), &scope);
        // Set after the glyph was made: the size hint must follow the ambient value, not one fixed
        // in the constructor.
        IconTheme::set(&scope, IconTheme{18, std::nullopt, std::nullopt});
        QCOMPARE(ambient->sizeHint(), QSize(18, 18));
        auto *own = new VGlyph(QStringLiteral("add"), 32, std::nullopt, false, &scope);
        QCOMPARE(own->sizeHint(), QSize(32, 32));
    }

    void aGlyphInkFollowsColourIconThemeAndTheme()
    {
        QWidget scope;
        auto *glyph = new VGlyph(QStringLiteral("circle"), 24, std::nullopt, true, &scope);
        glyph->resize(24, 24);
        QCOMPARE(glyph->resolvedInk(), currentTheme().colorScheme.onSurface);
        QVERIFY(test::near(strongest(glyphImage(glyph)), currentTheme().colorScheme.onSurface, 3));

        // Half of 255 is 127.5, so a painted alpha from 126 to 130 passes below. Format_ARGB32 is
        // not premultiplied, so red still reads 255 at half alpha.
        IconTheme::set(&scope, IconTheme{std::nullopt, QColor(Qt::red), 0.5});
        QCOMPARE(glyph->resolvedInk(), withOpacity(Qt::red, 0.5));
        const QColor half = strongest(glyphImage(glyph));
        QCOMPARE(half.red(), 255);
        QVERIFY(std::abs(half.alpha() - 128) <= 2);

        glyph->setColor(QColor(Qt::blue)); // its own colour wins, still at the theme's opacity
        QCOMPARE(glyph->resolvedInk(), withOpacity(Qt::blue, 0.5));
    }

    void monochromeInksTheAccentsToo()
    {
        // "starFill" is drawn in the primary colour; monochrome makes it the ink.
        VGlyph accent(QStringLiteral("starFill"), 24, QColor(Qt::black), false);
        accent.resize(24, 24);
        QVERIFY(test::near(strongest(glyphImage(&accent)), currentTheme().colorScheme.primary, 3));
        // Both glyphs get the same black ink, so only the last argument can account for the
        // different pixel colours.
        VGlyph mono(QStringLiteral("starFill"), 24, QColor(Qt::black), true);
        mono.resize(24, 24);
        QVERIFY(test::near(strongest(glyphImage(&mono)), QColor(Qt::black), 3));
    }

    void aMissingGlyphLeavesAnEmptyBox()
    {
        VGlyph missing(QStringLiteral("noSuchGlyph"), 20);
        missing.resize(20, 20);
        QCOMPARE(missing.sizeHint(), QSize(20, 20));
        QCOMPARE(strongest(glyphImage(&missing)).alpha(), 0);
    }

    void thePlaceholderShowsGlyphAndMessageInTheVariantColour()
    {
        for (const bool dark : {false, true}) {
            Theme::instance().apply(dark ? AppThemes::midnight() : AppThemes::veltrana());
            SelectPlaceholder placeholder(QStringLiteral("chats"), QStringLiteral("Select a conversation"));
            placeholder.resize(500, 400);
            placeholder.show();
            QCOMPARE(placeholder.glyph()->resolvedSize(), 56);
            QCOMPARE(placeholder.glyph()->resolvedInk(), currentTheme().colorScheme.onSurfaceVariant);
            QCOMPARE(placeholder.message()->role(), TextRole::bodyLarge);
            QCOMPARE(placeholder.message()->palette().color(QPalette::WindowText),
                     currentTheme().colorScheme.onSurfaceVariant);
            QVERIFY(placeholder.message()->alignment() & Qt::AlignHCenter);
            QVERIFY(placeholder.message()->y() - placeholder.glyph()->geometry().bottom() >= 16);
        }
    }

    void theBackButtonAppearsOnlyOnNarrowWindows()
    {
        QWidget wide;
        // The limit itself counts as wide and one pixel less as narrow, which pins the comparison
        // at its edge.
        wide.resize(LayoutBreakpoints::kWideMinWidth, 600);
        QVERIFY(LayoutBreakpoints::isWideLayout(&wide));
        QCOMPARE(DetailBackButton::maybeOf(&wide, QStringLiteral("/projects")), nullptr);
        QWidget narrow;
        narrow.resize(LayoutBreakpoints::kWideMinWidth - 1, 600);
        std::unique_ptr<DetailBackButton> button(DetailBackButton::maybeOf(&narrow, QStringLiteral("/projects")));
        QVERIFY(button);
        QCOMPARE(button->fallbackLocation(), QStringLiteral("/projects"));
    }

    void theBackButtonPopsOrGoesToItsFallback()
    {
        bool canPop = true;
        int pops = 0;
        QStringList went;
        // The three callbacks hold references to the locals above and are stored outside the
        // button, hence the empty set at the end of the test.
        DetailBackButton::setNavigation({[&] { return canPop; }, [&] { ++pops; },
                                         [&](const QString &location) { went << location; }});
        DetailBackButton button(QStringLiteral("/messages"));
        button.show();
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(pops, 1);
        QVERIFY(went.isEmpty());
        // The callback reads this through its reference at the second click, so the button must
        // ask again at each press instead of keeping its first answer.
        canPop = false;
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(pops, 1);
        QCOMPARE(went, QStringList{QStringLiteral("/messages")});
        DetailBackButton::setNavigation({});
    }

    void theLoaderKeepsItsSizeAndRunsOnlyWhileShown()
    {
        motion::setAnimationsEnabled(true);
        QWidget window;
        auto *loader = new Loader(28, &window);
        QCOMPARE(loader->size(), QSize(28, 28));
        window.show();
        QVERIFY(loader->isAnimating());
        // Hiding the parent hides the loader too, without a call on the loader itself.
        window.hide();
        QVERIFY(!loader->isAnimating());
    }

    void logoAndBackground()
    {
        VeltranaLogo logo(80);
        QVERIFY(logo.hasImage());
        QCOMPARE(logo.size(), QSize(80, 80));
        QCOMPARE(logo.accessibleName(), QStringLiteral("Veltrana"));
        logo.show();
        QVERIFY(test::render(&logo).pixelColor(40, 70).alpha() == 255);

        for (const bool dark : {false, true}) {
            Theme::instance().apply(dark ? AppThemes::midnight() : AppThemes::veltrana());
            AppBackground background(new QWidget);
            background.resize(50, 50);
            background.show();
            QCOMPARE(test::render(&background).pixelColor(25, 25), currentTheme().colorScheme.surface);
        }
    }
};

VELTRANA_WIDGET_TEST(SharedWidgetsTest);

} // namespace veltrana

#include "shared_widgets_test.moc"
