#pragma once

// The floating action button of a screen: a 56 x 56 box with corners of 16 in the theme's
// floating-button colours (primary container when the theme sets none), a soft shadow below
// and the glyph at 24 in its middle; hover and press tint it, focus draws the ring. The widget
// is 8 larger than the box to leave room for the shadow. The screen places it (usually 12 in
// from its bottom-right corner) and raises it above its content.
//
// It is its own kind, not one of the kit's IconButton sizes and tones: a raised surface with a
// shadow, floating over the screen, placed and kept on top by itself. The kit's ink shades it
// (paintInk) like every other button.

#include <QToolButton>

namespace veltrana {

class FloatingActionButton : public QToolButton
{
    Q_OBJECT

public:
    static constexpr int kBoxSize = 56;

    // The tooltip is also the accessible name.
    FloatingActionButton(const QString &glyph, const QString &tooltip, QWidget *parent = nullptr);
    QString glyph() const { return _glyph; }

    // Moves the button to the parent's bottom-right corner, inset by margin, on top.
    void placeInCorner(int margin = 12);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _glyph;
};

} // namespace veltrana
