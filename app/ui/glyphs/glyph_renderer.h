#pragma once

// Glyph artwork: one SVG per glyph name (":/assets/glyphs/<name>.svg"), drawn in four
// reserved colours that are replaced when it is drawn:
//
//   #FF3A322B  the ink             #FFC58D4B  the theme's primary colour
//   #FF29537B  the theme's secondary colour    #FFFFFFFF  the theme's surface colour
//
// With monochrome every part of the artwork takes the ink. Any other colour of the artwork
// is drawn unchanged. A replacement with alpha below 1 multiplies the part's opacity.
//
// Rendered pixmaps are cached by name, size, device pixel ratio and colours (bounded). A
// missing glyph draws nothing and is remembered in missingNames(). Main thread only.

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class QPainter;
class QRectF;

namespace veltrana {

struct GlyphColors
{
    QColor ink;
    QColor primary;
    QColor secondary;
    QColor surface;
    bool monochrome = false;
};

// The colours of a glyph under the theme in effect: the given ink (else the theme's
// on-surface colour) and the theme's primary, secondary and surface colours.
GlyphColors glyphColors(std::optional<QColor> ink = std::nullopt, bool monochrome = false);

// Every glyph name the application uses (the asset folder holds one file per name).
const QStringList &glyphNames();

class GlyphRenderer
{
public:
    static GlyphRenderer &instance();

    bool exists(const QString &name);
    // The artwork with the reserved colours replaced; empty when the glyph is missing.
    QByteArray recoloredSvg(const QString &name, const GlyphColors &colors);
    // size x size logical pixels at the ratio (cached); a null pixmap when missing.
    QPixmap pixmap(const QString &name, int size, qreal devicePixelRatio, const GlyphColors &colors);
    // Draws the glyph into rect (nothing when missing).
    void paint(QPainter &painter, const QRectF &rect, const QString &name, const GlyphColors &colors);

    // Names asked for that have no artwork.
    QStringList missingNames() const;
    std::size_t cachedPixmaps() const { return std::size_t(_pixmaps.size()); }
    void clearCache();

    static constexpr int kMaxCachedPixmaps = 512;

private:
    const QByteArray *_source(const QString &name);

    QHash<QString, QByteArray> _sources; // empty value: missing
    QHash<QString, QPixmap> _pixmaps;
    QSet<QString> _missing;
};

// Replaces the reserved colours in SVG text (see above). Exposed for tests.
QByteArray recolorGlyphSvg(const QByteArray &svg, const GlyphColors &colors);

// An icon that draws the glyph: its ink in the normal and active modes is the given ink (else
// the theme's on-surface colour at paint time), at 38 % while disabled, and the primary colour
// while selected. It follows theme changes.
QIcon glyphIcon(const QString &name, std::optional<QColor> ink = std::nullopt, bool monochrome = false);

} // namespace veltrana
