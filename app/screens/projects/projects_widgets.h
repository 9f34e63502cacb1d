#pragma once

// Small pieces shared by the projects tab's screens and sheets.
//
// GlyphBadge: the rounded box of an empty state, filled with the secondary container colour
// (the secondary colour when the theme has none) with a glyph in the on-secondary-container
// colour in its middle.
//
// ColorSwatchRow: a row of colour circles of which one (or none) is chosen; the chosen one has
// a border of 3 in on-surface and a white check in its middle. A click, or Left/Right and
// Space from the keyboard, chooses a swatch. Used by the project sheets (six circles of 32,
// 8 apart) and the label editor (eight of 30, 10 apart).
//
// Main thread only.

#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

namespace veltrana {

class VGlyph;

class GlyphBadge final : public QWidget
{
    Q_OBJECT

public:
    GlyphBadge(const QString &glyph, int size, double radius, int glyphSize, QWidget *parent = nullptr);
    VGlyph *glyph() const { return _glyph; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double _radius;
    VGlyph *_glyph;
};

// A line of 1 in the outline-variant colour across the widget, centred in its height.
class LineDivider final : public QWidget
{
    Q_OBJECT

public:
    explicit LineDivider(int height = 1, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

class ColorSwatchRow final : public QWidget
{
    Q_OBJECT

public:
    ColorSwatchRow(std::vector<std::int64_t> palette, int diameter, int gap, QWidget *parent = nullptr);

    const std::vector<std::int64_t> &palette() const { return _palette; }
    std::optional<std::int64_t> chosen() const { return _chosen; }
    void setChosen(std::optional<std::int64_t> value);
    // The circle of palette entry i.
    QRect swatchRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void chosenChanged(std::int64_t value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _choose(int index);
    int _indexOfChosen() const;

    std::vector<std::int64_t> _palette;
    int _diameter;
    int _gap;
    std::optional<std::int64_t> _chosen;
    int _hovered = -1;
    int _focusIndex = 0;
};

} // namespace veltrana
