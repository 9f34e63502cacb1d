#pragma once

// The one outlined box that acts: a rounded box with a 1 px border in the outline-variant
// colour around what the caller lays out in it (a text, a value), shaded by the kit's ink under
// the pointer and while pressed, with the focus ring while it has the keyboard's focus. A click
// (or Space) emits clicked(). Its size is its layout's; without one, a field's least size.

#include <QAbstractButton>

namespace veltrana {

class OutlinedBox final : public QAbstractButton
{
    Q_OBJECT

public:
    // radius: the box's corners, from the corner scale (corner::s for a compact value box).
    explicit OutlinedBox(double radius, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    double _radius;
};

} // namespace veltrana
