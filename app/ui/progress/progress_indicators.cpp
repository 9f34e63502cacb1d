/*
 * Paints a ring spinner, a linear bar and a square tile that fills with water as an upload
 * advances. The two paint functions keep no state: they draw a given phase from 0 to 1, and the
 * widgets pass in the phase of their VisibleLoop. That loop runs only while its widget is visible
 * and animations are enabled, and otherwise yields a fixed resting phase. The upload tile also has
 * a separate tween that moves the shown percentage to its target, so level and waves move
 * independently.
 */
#include "app/ui/progress/progress_indicators.h"

#include "app/ui/theme/color_math.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/theme.h"

#include <QConicalGradient>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace veltrana {

namespace {

constexpr double kArcDegrees = 144; // 0.8 pi

// A sweep gradient along an arc drawn clockwise from startDegrees (clockwise from the x axis,
// as the screen shows it) over kArcDegrees: `first` at the start, `last` at the end, `middle`
// half-way; before the start it stays `first`, past the end `last` (so the round caps match).
QConicalGradient arcGradient(const QPointF &center, double startDegrees, const QColor &first,
                             const std::optional<QColor> &middle, const QColor &last)
{
    // QConicalGradient runs counter-clockwise from its angle: begin at the arc's end.
    const double endCounterClockwise = -(startDegrees + kArcDegrees);
    QConicalGradient g(center, endCounterClockwise);
    // 144 / 360 = 0.4, so the arc covers the gradient from 0, its clockwise end, to 0.4, its
    // start, with the middle colour at 0.2.
    const double span = kArcDegrees / 360.0;
    g.setColorAt(0, last);
    if (middle)
        g.setColorAt(span / 2, *middle);
    g.setColorAt(span, first);
    // The undrawn part runs from 0.4 to 1 and changes colour at 0.7, half-way, far from both caps.
    // The two stops lie almost together so that the colours do not blend across the gap.
    g.setColorAt(0.7, first);
    g.setColorAt(0.7001, last);
    g.setColorAt(1, last);
    return g;
}

} // namespace

void paintSpinner(QPainter &painter, const QRectF &rect, const VeltranaProgressPalette &palette, double t)
{
    const double d = std::min(rect.width(), rect.height());
    if (d <= 0)
        return;
    const double stroke = 15 * d / 220;
    // The pen straddles its path, so the path is inset by half a stroke on each side. With d = 220
    // the stroke is 15 and the circle 205, and the outer edge just touches the box.
    const double side = d - stroke;
    const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette.track, stroke));
    painter.drawEllipse(box);

    // One full turn per phase, so the wrap from 1 to 0 cannot be seen.
    const double start = 360 * t;
    auto arc = [&](double from, const QColor &first, const std::optional<QColor> &middle, const QColor &last) {
        QPen pen(QBrush(arcGradient(box.center(), from, first, middle, last)), stroke, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        // Qt's angles run counter-clockwise in sixteenths of a degree: draw clockwise.
        painter.drawArc(box, int(std::lround(-from * 16)), int(std::lround(-kArcDegrees * 16)));
    };
    arc(start, palette.violet, palette.blue, palette.pink);
    // Opposite the first arc. Each spans 144 of its 180 degrees, which leaves 36 degrees of track
    // between them, less the round caps.
    arc(start + 180, palette.cyan, std::nullopt, palette.purple);
    painter.restore();
}

void paintLinearProgress(QPainter &painter, const QRectF &rect, const VeltranaProgressPalette &palette,
                         std::optional<double> value, double t)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    painter.save();
    painter.fillRect(rect, palette.track);
    QRectF fill;
    if (value) {
        const double v = std::clamp(*value, 0.0, 1.0);
        fill = QRectF(rect.left(), rect.top(), v * rect.width(), rect.height());
    } else {
        const double segment = 0.35 * rect.width();
        // The segment starts wholly left of the bar and ends wholly right of it, so the loop
        // restarts unseen. For a width of 200 it is 70 wide and its left edge runs from -70 to
        // 200.
        const double left = t * (rect.width() + segment) - segment;
        fill = QRectF(rect.left() + left, rect.top(), segment, rect.height()).intersected(rect);
    }
    if (fill.width() > 0) {
        // The gradient spans the filled part, not the bar, so even a short fill shows all three
        // colours.
        QLinearGradient g(fill.topLeft(), fill.topRight());
        g.setColorAt(0, palette.violet);
        g.setColorAt(0.5, palette.blue);
        g.setColorAt(1, palette.pink);
        painter.fillRect(fill, g);
    }
    painter.restore();
}

// The widget owns the loop as its child. Each tick merely asks the widget to repaint, and painting
// then reads phase().
VisibleLoop::VisibleLoop(QWidget *widget, int periodMs)
    : QObject(widget), _widget(widget), _animation(new QVariantAnimation(this)), _period(periodMs)
{
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setDuration(periodMs);
    _animation->setLoopCount(-1);
    connect(_animation, &QVariantAnimation::valueChanged, widget, qOverload<>(&QWidget::update));
    widget->installEventFilter(this);
}

double VisibleLoop::phase() const
{
    // With animations off this gives a still picture instead of the value at which the animation
    // happened to stop.
    return isRunning() ? _animation->currentValue().toDouble() : _resting;
}

bool VisibleLoop::isRunning() const { return _animation->state() == QAbstractAnimation::Running; }

// Remembers the wish apart from whether the loop can run now, so a hidden widget may ask early and
// start when shown. A loop already running is left alone and its phase does not jump. The
// animation setting is read only here, so a change takes effect at the next call, show or hide.
void VisibleLoop::update(bool wanted)
{
    _wanted = wanted;
    const bool run = _wanted && _widget->isVisible() && motion::animationsEnabled();
    if (run && !isRunning()) {
        // At least 1 ms, because an animation of zero length would end as soon as it started.
        _animation->setDuration(std::max(1, motion::scaled(_period)));
        _animation->start();
    } else if (!run && isRunning()) {
        _animation->stop();
    }
}

bool VisibleLoop::eventFilter(QObject *watched, QEvent *event)
{
    // Qt has already changed the widget's visibility when these events arrive, so update() sees
    // the new state. The event is still passed on to the widget.
    if (watched == _widget && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        update(_wanted);
    return QObject::eventFilter(watched, event);
}

VeltranaProgressIndicator::VeltranaProgressIndicator(QWidget *parent, std::optional<int> size,
                                                     std::optional<QColor> color)
    : QWidget(parent), _size(size), _color(std::move(color)), _loop(new VisibleLoop(this, kPeriodMs))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    if (_size)
        setFixedSize(*_size, *_size);
    else
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    setAccessibleName(tr("Loading"));
}

// Hides QWidget::palette() and returns the ring colours instead. Calls through a QWidget pointer
// still get Qt's palette.
VeltranaProgressPalette VeltranaProgressIndicator::palette() const
{
    return _color ? VeltranaProgressPalette::monochrome()
                  : VeltranaProgressPalette::fromColorScheme(currentTheme().colorScheme);
}

QSize VeltranaProgressIndicator::sizeHint() const
{
    const int side = _size.value_or(kDefaultSize);
    return {side, side};
}

// Without a fixed size a layout may shrink the spinner to nothing. paintEvent() then draws a
// smaller ring, and paintSpinner() skips an empty one.
QSize VeltranaProgressIndicator::minimumSizeHint() const { return _size ? sizeHint() : QSize(0, 0); }

void VeltranaProgressIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const double side = std::min({double(width()), double(height()), double(_size.value_or(kDefaultSize))});
    const QRectF box(rect().center().x() + 0.5 - side / 2, rect().center().y() + 0.5 - side / 2, side, side);
    paintSpinner(painter, box, palette(), _loop->phase());
}

VeltranaLinearProgressIndicator::VeltranaLinearProgressIndicator(QWidget *parent, std::optional<double> value)
    : QWidget(parent), _value(value), _loop(new VisibleLoop(this, kPeriodMs))
{
    // Keeps the segment well inside the bar while the loop stands still: at a width of 120 it
    // covers about 47 to 89.
    _loop->setRestingPhase(0.55);
    _loop->update(!_value);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(tr("Progress"));
}

void VeltranaLinearProgressIndicator::setValue(std::optional<double> value)
{
    _value = value;
    // Only a bar without a value needs the loop; a known value is drawn the same at any phase.
    _loop->update(!_value);
    update();
}

QSize VeltranaLinearProgressIndicator::sizeHint() const { return {120, kHeight}; }

QSize VeltranaLinearProgressIndicator::minimumSizeHint() const { return {0, kHeight}; }

void VeltranaLinearProgressIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF bar(0, (height() - kHeight) / 2.0, width(), kHeight);
    QPainterPath clip;
    // The clip rounds track and fill together, so the moving segment also follows the corners at
    // the ends.
    clip.addRoundedRect(bar, 2, 2);
    painter.setClipPath(clip);
    paintLinearProgress(painter, bar, VeltranaProgressPalette::fromColorScheme(currentTheme().colorScheme), _value,
                        _loop->phase());
}

// Progress is held in percent from 0 to 100, while callers pass a fraction. Shown value and target
// start equal, so the first value appears without a tween.
AnimatedSquareFileUploadProgress::AnimatedSquareFileUploadProgress(double fraction, QWidget *parent)
    : QWidget(parent), _target(std::clamp(fraction * 100, 0.0, 100.0)), _displayed(_target),
      _tween(new QVariantAnimation(this)), _flow(new VisibleLoop(this, kFlowPeriodMs))
{
    QEasingCurve easeIn(QEasingCurve::BezierSpline);
    easeIn.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
    _tween->setEasingCurve(easeIn);
    _tween->setStartValue(0.0);
    _tween->setEndValue(1.0);
    connect(_tween, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _displayed = _tweenFrom + (_target - _tweenFrom) * v.toDouble();
        update();
    });
    _flow->setRestingPhase(0.3);
    setAccessibleName(tr("Upload progress"));
}

void AnimatedSquareFileUploadProgress::setFraction(double fraction)
{
    const double target = std::clamp(fraction * 100, 0.0, 100.0);
    if (target == _target && !isTweening())
        return;
    _target = target;
    _tween->stop();
    // Nobody would see the movement, so the value jumps to the target.
    if (!motion::animationsEnabled() || !isVisible()) {
        _displayed = _target;
        update();
        return;
    }
    // Starts from the value on screen, so a new target during a tween causes no jump: at 35 on the
    // way to 60, a target of 80 continues from 35 to 80.
    _tweenFrom = _displayed;
    _tween->setDuration(std::max(1, motion::scaled(kTweenMs)));
    _tween->start();
}

bool AnimatedSquareFileUploadProgress::isAnimating() const { return isTweening() || _flow->isRunning(); }

bool AnimatedSquareFileUploadProgress::isTweening() const
{
    return _tween->state() == QAbstractAnimation::Running;
}

QSize AnimatedSquareFileUploadProgress::sizeHint() const { return {56, 56}; }

void AnimatedSquareFileUploadProgress::hideEvent(QHideEvent *event)
{
    if (isTweening()) {
        _tween->stop();
        // Lands on the target, so the tile does not come back with a half-way value when shown
        // again.
        _displayed = _target;
    }
    QWidget::hideEvent(event);
}

void AnimatedSquareFileUploadProgress::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = currentTheme();
    const VeltranaProgressPalette palette = VeltranaProgressPalette::fromColorScheme(theme.colorScheme);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box = QRectF(rect());
    if (box.isEmpty())
        return;

    // The part above the water is dimmed so the tile underneath reads as "not there yet".
    painter.fillRect(box, withOpacity(theme.colors.contrast, 0.28));

    // The y axis points down: at 25 percent of a 56 pixel tile the surface lies at 56 - 14 = 42.
    const double level = box.bottom() - box.height() * _displayed / 100.0;
    // Flat at both ends, so an empty tile shows no crests and a full one no troughs.
    const double amplitude = _displayed <= 0 || _displayed >= 100 ? 0 : std::max(1.0, box.height() * 0.045);
    const double wavelength = box.width() * 0.85;
    // One phase is one full sine period, so the wave flows on without a jump when the loop
    // restarts.
    const double shift = 2 * std::numbers::pi * _flow->phase();
    QPainterPath water;
    water.moveTo(box.left(), box.bottom());
    // About one point every 2 pixels, 28 steps for a width of 56, and at least 8 so that tiny
    // tiles still get a curve.
    const int steps = std::max(8, int(box.width() / 2));
    for (int i = 0; i <= steps; ++i) {
        const double x = box.left() + box.width() * i / steps;
        water.lineTo(x, level + amplitude * std::sin(2 * std::numbers::pi * (x - box.left()) / wavelength + shift));
    }
    water.lineTo(box.right(), box.bottom());
    water.closeSubpath();
    // Anchored to the tile rather than the water, so the colour at a given height stays the same
    // while the level rises.
    QLinearGradient g(box.topLeft(), box.bottomLeft());
    g.setColorAt(0, withAlphaFactor(palette.violet, 0.78));
    g.setColorAt(1, withAlphaFactor(palette.blue, 0.85));
    painter.fillPath(water, g);

    // The surface line, a little lighter.
    if (amplitude > 0) {
        QPainterPath surface;
        for (int i = 0; i <= steps; ++i) {
            const double x = box.left() + box.width() * i / steps;
            // Must stay the same formula as the water's edge above, or the line would drift off
            // the surface.
            const double y = level + amplitude * std::sin(2 * std::numbers::pi * (x - box.left()) / wavelength + shift);
            if (i == 0)
                surface.moveTo(x, y);
            else
                surface.lineTo(x, y);
        }
        painter.setPen(QPen(withOpacity(QColor(255, 255, 255), 0.55), std::max(1.0, box.height() * 0.03)));
        painter.drawPath(surface);
    }
}

} // namespace veltrana
