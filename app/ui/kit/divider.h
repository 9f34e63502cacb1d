#pragma once

// The one divider of the screens: a line of dividerThickness in the outline-variant colour
// across the widget, centred in its height (the room it takes above and below), inset by the
// same length on both sides.

#include <QWidget>

namespace veltrana {

class Divider final : public QWidget
{
    Q_OBJECT

public:
    // room: the divider's height (at least the line's thickness).
    explicit Divider(QWidget *parent = nullptr, int inset = 0, int room = 0);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _inset;
};

} // namespace veltrana
