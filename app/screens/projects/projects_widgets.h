#pragma once

// Small pieces shared by the projects tab's screens and sheets.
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
