#pragma once

// The one on/off switch of the screens: a stadium track of switchTrackWidth x switchTrackHeight
// with a round thumb (switchThumbSize off, switchSelectedThumbSize on, at the track's end), in
// the theme's switch colours; off, the track has an outline. The box is space::xxs larger than
// the track on every side (the focus ring's room). Checkable; a click or Space while it has the
// focus toggles it; the kit's ink shows over the track under the pointer and while pressed, the
// focus ring while it has the keyboard focus. Disabled, it shows its value at 38 % opacity and
// takes no input. Give it an accessible name (what it turns on).

#include <QAbstractButton>

namespace veltrana {

class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
};

} // namespace veltrana
