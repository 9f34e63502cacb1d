#pragma once

// An on/off switch: a stadium track 52 x 32 with a round thumb, in the theme's switch colours
// (the thumb at the end for on). Checkable; Space toggles it while it has the focus, which
// shows as the theme's focus ring. Disabled, it shows its value at 38 % opacity and takes no
// input.

#include <QAbstractButton>

namespace veltrana {

class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
};

} // namespace veltrana
