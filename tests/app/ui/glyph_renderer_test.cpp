/*
 * Checks how glyph artwork is recoloured, turned into pixmaps and icons, and kept in a cache. The
 * colour tests recolour a small SVG, paint it into an image and read one pixel from each bar, so
 * they judge what is drawn and not the SVG text. The other tests go through the real glyph set,
 * mostly by way of the one shared GlyphRenderer, whose cache and list of missing names last from
 * one test to the next.
 */
#include "tests/app/ui/widget_test_support.h"

#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/theme/color_math.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

namespace veltrana {

namespace {

// Five bars in the four reserved colours and one other, plus a part coloured through style.
const QByteArray kArtwork =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"60\" height=\"10\" viewBox=\"0 0 60 10\">"
    "<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"#3A322B\"/>"
    "<rect x=\"10\" y=\"0\" width=\"10\" height=\"10\" fill=\"#C58D4B\"/>"
    "<rect x=\"20\" y=\"0\" width=\"10\" height=\"10\" fill=\"#29537B\"/>"
    "<rect x=\"30\" y=\"0\" width=\"10\" height=\"10\" fill=\"white\"/>"
    "<rect x=\"40\" y=\"0\" width=\"10\" height=\"10\" fill=\"#123456\"/>"
    "<rect x=\"50\" y=\"0\" width=\"10\" height=\"10\" style=\"fill:#3a322b;stroke:none\"/>"
    "</svg>";

// The image has the size of the viewBox, so one SVG unit is one pixel. The transparent ground lets
// a part's own opacity be read back.
QImage draw(const QByteArray &svg)
{
    QImage image(60, 10, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

// Reads the middle of a bar, clear of its edges: bar 3 is read at x = 35.
QColor bar(const QImage &image, int index) { return image.pixelColor(index * 10 + 5, 5); }

} // namespace

class GlyphRendererTest : public QObject
{
    Q_OBJECT

private slots:
    void everyGlyphNameHasValidArtwork()
    {
        GlyphRenderer &renderer = GlyphRenderer::instance();
        // The count is fixed, so adding or removing a glyph means changing it here too.
        QCOMPARE(glyphNames().size(), 87);
        for (const QString &name : glyphNames()) {
            QVERIFY2(renderer.exists(name), qPrintable(name));
            QVERIFY2(QSvgRenderer(renderer.recoloredSvg(name, glyphColors())).isValid(), qPrintable(name));
        }
        // Has to run before the test that asks for an unknown glyph, since the shared renderer
        // remembers that name. Qt Test runs the slots in the order they are declared.
        QVERIFY(renderer.missingNames().isEmpty());
    }

    void reservedColoursAreReplacedAndOthersKept()
    {
        const GlyphColors colors{Qt::red, Qt::green, Qt::blue, Qt::yellow, false};
        const QImage image = draw(recolorGlyphSvg(kArtwork, colors));
        QCOMPARE(bar(image, 0), QColor(Qt::red));
        QCOMPARE(bar(image, 1), QColor(Qt::green));
        QCOMPARE(bar(image, 2), QColor(Qt::blue));
        QCOMPARE(bar(image, 3), QColor(Qt::yellow));
        QCOMPARE(bar(image, 4), QColor(0x12, 0x34, 0x56));
        // This bar has its colour in a style attribute and in lower case, and must still match.
        QCOMPARE(bar(image, 5), QColor(Qt::red));
    }

    void monochromeInksEveryPart()
    {
        // The final true turns on monochrome: even the bar in an unreserved colour takes the first
        // colour.
        const GlyphColors colors{Qt::red, Qt::green, Qt::blue, Qt::yellow, true};
        const QImage image = draw(recolorGlyphSvg(kArtwork, colors));
        for (int i = 0; i < 6; ++i)
            QCOMPARE(bar(image, i), QColor(Qt::red));
    }

    void aTranslucentInkBecomesThePartsOpacity()
    {
        const GlyphColors colors{withOpacity(Qt::red, 0.5), Qt::green, Qt::blue, Qt::yellow, false};
        const QImage image = draw(recolorGlyphSvg(kArtwork, colors));
        // Half of 255 is 127.5, so 127 to 129 is accepted.
        QVERIFY(std::abs(bar(image, 0).alpha() - 128) <= 1);
        QCOMPARE(bar(image, 0).red(), 255);
        QCOMPARE(bar(image, 1).alpha(), 255);
        QVERIFY(std::abs(bar(image, 5).alpha() - 128) <= 1);
    }

    void pixmapsAreRenderedAtTheDevicePixelRatioAndCached()
    {
        GlyphRenderer &renderer = GlyphRenderer::instance();
        // Earlier use may have filled the shared cache, and the counts below start from zero.
        renderer.clearCache();
        const QPixmap sharp = renderer.pixmap(QStringLiteral("check"), 24, 2.0, glyphColors());
        QCOMPARE(sharp.size(), QSize(48, 48));
        QCOMPARE(sharp.devicePixelRatio(), 2.0);
        QCOMPARE(renderer.cachedPixmaps(), std::size_t(1));
        renderer.pixmap(QStringLiteral("check"), 24, 2.0, glyphColors());
        QCOMPARE(renderer.cachedPixmaps(), std::size_t(1));
        // Ratio and colour are both part of the cache key, so these two requests add two entries
        // to the one above.
        renderer.pixmap(QStringLiteral("check"), 24, 1.0, glyphColors());
        renderer.pixmap(QStringLiteral("check"), 24, 2.0, glyphColors(QColor(Qt::red)));
        QCOMPARE(renderer.cachedPixmaps(), std::size_t(3));
    }

    void aMissingGlyphDrawsNothingAndIsReported()
    {
        GlyphRenderer &renderer = GlyphRenderer::instance();
        QVERIFY(!renderer.exists(QStringLiteral("noSuchGlyph")));
        QVERIFY(renderer.pixmap(QStringLiteral("noSuchGlyph"), 24, 1, glyphColors()).isNull());
        QVERIFY(renderer.missingNames().contains(QStringLiteral("noSuchGlyph")));
        QVERIFY(glyphIcon(QStringLiteral("noSuchGlyph")).isNull());
    }

    void iconsDimWhenDisabled()
    {
        const QIcon icon = glyphIcon(QStringLiteral("circle"), QColor(Qt::black), true);
        QVERIFY(!icon.isNull());
        const QImage normal = icon.pixmap(QSize(24, 24), 1.0, QIcon::Normal).toImage();
        const QImage disabled = icon.pixmap(QSize(24, 24), 1.0, QIcon::Disabled).toImage();
        // The ring crosses the left edge's middle at x = 3.
        int normalAlpha = 0;
        int disabledAlpha = 0;
        // Takes the strongest alpha along the row, so the exact pixel where the ring falls doesn't
        // matter.
        for (int x = 0; x < 6; ++x) {
            normalAlpha = std::max(normalAlpha, normal.pixelColor(x, 12).alpha());
            disabledAlpha = std::max(disabledAlpha, disabled.pixelColor(x, 12).alpha());
        }
        QVERIFY(normalAlpha > 200);
        // A disabled icon keeps 38 percent of its opacity: 255 becomes 97, give or take 3 for
        // rounding.
        QVERIFY(std::abs(disabledAlpha - qRound(normalAlpha * 0.38)) <= 3);
    }
};

VELTRANA_WIDGET_TEST(GlyphRendererTest);

} // namespace veltrana

#include "glyph_renderer_test.moc"
