/*
 * Paints a checkable button as a sliding switch and leaves the toggling to QAbstractButton. The
 * constructor sets up checking and focus; paintEvent then reads the checked, enabled and focus
 * state afresh, so this class keeps no state of its own. The size hint reserves a margin round the
 * track, and the focus ring is drawn into it.
 */
#include "app/ui/kit/toggle_switch.h"

#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QPainter>
#include <QPainterPath>

namespace veltrana {

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setActingPointer(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const
{
    return {switchTrackWidth + 2 * space::xxs, switchTrackHeight + 2 * space::xxs};
}

bool ToggleSwitch::hitButton(const QPoint &pos) const { return rect().contains(pos); }

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = currentTheme();
    const ColorScheme &scheme = theme.colorScheme;
    const SwitchTheme &colours = theme.switchTheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (!isEnabled())
        p.setOpacity(0.38);
    // Centred in the widget, so a box larger than the hint leaves the track at its own size.
    const QRectF track(QRectF(rect()).center() - QPointF(switchTrackWidth / 2.0, switchTrackHeight / 2.0),
                       QSizeF(switchTrackWidth, switchTrackHeight));
    const double end = switchTrackHeight / 2.0;
    QPainterPath shape;
    shape.addRoundedRect(track, end, end);
    const bool on = isChecked();
    // An invalid QColor means the theme sets no colour here, and the colour scheme's role is used
    // instead.
    const QColor trackColour = on ? (colours.selectedTrack.isValid() ? colours.selectedTrack : scheme.primary)
                                  : (colours.track.isValid() ? colours.track : scheme.surfaceContainerHighest);
    p.fillPath(shape, trackColour);
    if (!on)
        p.strokePath(shape, QPen(scheme.outline, 2));
    paintInk(p, shape, on ? scheme.primary : scheme.onSurface, inkState(*this));
    const double radius = (on ? switchSelectedThumbSize : switchThumbSize) / 2.0;
    // The thumb shares its centre with the track's rounded end, so both thumb sizes keep an even
    // gap there.
    const QPointF centre(on ? track.right() - end : track.left() + end, track.center().y());
    const QColor thumbColour = on ? (colours.selectedThumb.isValid() ? colours.selectedThumb : scheme.onPrimary)
                                  : (colours.thumb.isValid() ? colours.thumb : scheme.outline);
    p.setPen(Qt::NoPen);
    p.setBrush(thumbColour);
    p.drawEllipse(centre, radius, radius);
    if (hasFocus() && isEnabled()) {
        QPainterPath ring;
        // The corner radius grows by the same amount as the box, which keeps the ring parallel to
        // the track.
        ring.addRoundedRect(track.adjusted(-space::xxs, -space::xxs, space::xxs, space::xxs), end + space::xxs,
                            end + space::xxs);
        drawFocusRing(&p, ring);
    }
}

} // namespace veltrana
