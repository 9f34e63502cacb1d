#pragma once

// The one glyph box of the screens: a glyph in a rounded box of a tone of the theme.
//   primary: the glyph in the primary colour (every part in that ink) on the primary
//            container at 30 % (the icon of a sheet's entry or heading);
//   secondary: the glyph in on-secondary-container on the secondary container (the glyph of
//              an empty list).
// By default the box holds the glyph inside glyphBoxPadding, with corners of glyphBoxRadius;
// setEdge() and setRadius() make it a larger square (an empty list's picture). It follows
// theme changes.

#include <QWidget>

namespace veltrana {

enum class GlyphBoxTone { primary, secondary };

class GlyphBox final : public QWidget
{
    Q_OBJECT

public:
    GlyphBox(const QString &glyph, int glyphSize, GlyphBoxTone tone, QWidget *parent = nullptr);

    const QString &glyph() const { return _glyph; }
    void setGlyph(const QString &glyph);
    // A square of edge, the glyph centred in it.
    void setEdge(int edge);
    void setRadius(double radius);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _glyph;
    int _glyphSize;
    GlyphBoxTone _tone;
    double _radius;
};

} // namespace veltrana
