/*
 * Paints an on/off switch from the button's checked, enabled and focus state; QAbstractButton does
 * the toggling and asks for the repaint. Track and thumb use the theme's switch colours, each
 * falling back to the colour scheme when it isn't valid.
 */
#include "app/ui/widgets/toggle_switch.h"

#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QPainter>
#include <QPainterPath>

namespace veltrana {

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The 52 x 32 track plus 2 on each side, the room the focus ring needs.
QSize ToggleSwitch::sizeHint() const { return {56, 36}; }

bool ToggleSwitch::hitButton(const QPoint &pos) const { return rect().contains(pos); }

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = currentTheme();
    const ColorScheme &scheme = theme.colorScheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (!isEnabled())
        p.setOpacity(0.38);
    const QRectF track(QRectF(rect()).center() - QPointF(26, 16), QSizeF(52, 32));
    QPainterPath shape;
    shape.addRoundedRect(track, 16, 16);
    const bool on = isChecked();
    const QColor trackColor = on ? (theme.switchTheme.selectedTrack.isValid() ? theme.switchTheme.selectedTrack
                                                                              : scheme.primary)
                                 : (theme.switchTheme.track.isValid() ? theme.switchTheme.track
                                                                      : scheme.surfaceContainerHighest);
    p.fillPath(shape, trackColor);
    if (!on)
        p.strokePath(shape, QPen(scheme.outline, 2));
    const double radius = on ? 12 : 8;
    // At the size hint the track runs from x = 2 to 54, so the thumb's centre is at 38 when on and
    // 18 when off, 16 from the track's end in either case.
    const QPointF centre(on ? track.right() - 16 : track.left() + 16, track.center().y());
    const QColor thumbColor = on ? (theme.switchTheme.selectedThumb.isValid() ? theme.switchTheme.selectedThumb
                                                                              : scheme.onPrimary)
                                 : (theme.switchTheme.thumb.isValid() ? theme.switchTheme.thumb : scheme.outline);
    p.setPen(Qt::NoPen);
    p.setBrush(thumbColor);
    p.drawEllipse(centre, radius, radius);
    if (hasFocus() && isEnabled()) {
        QPainterPath ring;
        // Radius 16 + 2 keeps the ring parallel to the track's round ends.
        ring.addRoundedRect(track.adjusted(-2, -2, 2, 2), 18, 18);
        drawFocusRing(&p, ring);
    }
}

} // namespace veltrana
