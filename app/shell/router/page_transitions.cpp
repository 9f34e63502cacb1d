/*
 * Chooses a transition from the kind of page and the width of the window, then paints it from
 * snapshots. transitionFor() leads to one PageTransition value, which play() stores together with
 * the frames. The animation's ticks set _t and ask for a repaint, and paintEvent() derives the
 * whole picture from _t, the direction and the frames. Both the natural end and finish() hide the
 * player, release the pixmaps and emit finished().
 */
#include "app/shell/router/page_transitions.h"

#include "app/shell/layout_breakpoints.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/responsive_scaffold_wrapper.h"

#include <QEasingCurve>
#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>

namespace veltrana {

namespace {

constexpr int kFadeMs = 250;
constexpr int kSlideUpMs = 250;
constexpr int kCupertinoMs = 500;
constexpr double kBarrierAlpha = 0.21;
// The shade cast by the edge of a page sliding in over another: a soft gradient, not a gap.
constexpr double kEdgeShadowWidth = 12;

QEasingCurve cubicCurve(double x1, double y1, double x2, double y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The curve starts at (0, 0) by itself; the fixed end point (1, 1) makes it finish at full
    // progress.
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

const QEasingCurve &easeCurve()
{
    static const QEasingCurve curve = cubicCurve(0.25, 0.1, 0.25, 1.0);
    return curve;
}

const QEasingCurve &easeOutCurve()
{
    static const QEasingCurve curve = cubicCurve(0.0, 0.0, 0.58, 1.0);
    return curve;
}

const QEasingCurve &linearToEaseOut()
{
    static const QEasingCurve curve = cubicCurve(0.35, 0.91, 0.33, 0.97);
    return curve;
}

const QEasingCurve &easeInToLinear()
{
    static const QEasingCurve curve = cubicCurve(0.67, 0.03, 0.65, 0.09);
    return curve;
}

int durationOf(TransitionType type)
{
    switch (type) {
    case TransitionType::cupertino: return kCupertinoMs;
    case TransitionType::fade: return kFadeMs;
    case TransitionType::slideUp: return kSlideUpMs;
    case TransitionType::none: return 0;
    }
    // Reached only by a value outside the enumerators.
    return 0;
}

} // namespace

TransitionType pushTransitionOf(const QWidget *context)
{
    return LayoutBreakpoints::isWideLayout(context) ? TransitionType::fade : TransitionType::cupertino;
}

PageTransition generatePage(TransitionType type, std::optional<QColor> barrierColor, bool opaque)
{
    // The fields are filled in declaration order, which puts opaque before the barrier, unlike the
    // parameters.
    return {type, opaque, barrierColor};
}

PageTransition tabPage(const QWidget *)
{
    return generatePage(TransitionType::none);
}

PageTransition pushedPage(const QWidget *context)
{
    return generatePage(pushTransitionOf(context));
}

PageTransition detailPage(const QWidget *context)
{
    return LayoutBreakpoints::isWideLayout(context) ? generatePage(TransitionType::none) : pushedPage(context);
}

PageTransition responsivePage(const QWidget *context)
{
    // A null context counts as width 0 and so takes the pushed transition.
    const int width = context ? context->window()->width() : 0;
    if (width < ResponsiveScaffoldWrapper::kBoxedMinWidth)
        return pushedPage(context);
    QColor barrier = themeColors().contrast;
    barrier.setAlphaF(kBarrierAlpha);
    return generatePage(TransitionType::slideUp, barrier, false);
}

PageTransition transitionFor(PageKind kind, const QWidget *context)
{
    switch (kind) {
    case PageKind::tab: return tabPage(context);
    case PageKind::pushed: return pushedPage(context);
    case PageKind::detail: return detailPage(context);
    case PageKind::responsive: return responsivePage(context);
    }
    return tabPage(context);
}

TransitionPlayer::TransitionPlayer(QWidget *parent) : QWidget(parent), _animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("TransitionPlayer"));
    // The player lies over the navigator while it runs, so mouse events must pass through to the
    // pages below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _t = value.toDouble();
        update();
    });
    connect(_animation, &QVariantAnimation::finished, this, [this] {
        // The player is hidden and its frames are dropped before the signal, so a listener finds
        // it idle and may start another change.
        hide();
        _frames = {};
        emit finished();
    });
}

bool TransitionPlayer::isRunning() const
{
    return _animation->state() == QAbstractAnimation::Running;
}

void TransitionPlayer::finish()
{
    if (!isRunning())
        return;
    // Stopping early does not make the animation emit its own finished signal, so the cleanup and
    // the signal are repeated here.
    _animation->stop();
    hide();
    _frames = {};
    emit finished();
}

void TransitionPlayer::play(const PageTransition &transition, Direction direction, Frames frames)
{
    // Comes before the new state is stored, so listeners hear the end of the previous change
    // first, and its cleanup cannot clear the new frames.
    finish();
    // Leaving here emits no finished() for this change; a caller that waits for the signal has to
    // check isRunning().
    if (transition.type == TransitionType::none || !motion::animationsEnabled() || !parentWidget())
        return;
    _transition = transition;
    _direction = direction;
    _frames = std::move(frames);
    // Reset before show(), so the first paint does not use the progress of the last run.
    _t = 0;
    // The size is taken once per run, and raise() puts the player above its siblings, including
    // pages added since the last run.
    setGeometry(parentWidget()->rect());
    raise();
    show();
    _animation->setDuration(motion::scaled(durationOf(transition.type)));
    _animation->start();
}

void TransitionPlayer::paintEvent(QPaintEvent *)
{
    if (_frames.before.isNull() && _frames.after.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const bool forward = _direction == Direction::forward;
    // The route's controller runs 0 to 1 when a page comes and 1 to 0 when it goes.
    const double controller = forward ? _t : 1.0 - _t;
    const double w = width();
    const double h = height();
    // What stays below and what moves: coming, the new state moves over the old one; going,
    // the old state moves away from the new one.
    const QPixmap &below = forward ? _frames.before : _frames.after;
    const QPixmap &moving = forward ? _frames.after : _frames.before;

    // Going back reads the curves from their end: at _t 0.25 the controller is 0.75, so each case
    // handles both directions with one formula.
    switch (_transition.type) {
    case TransitionType::fade: {
        const double value = (forward ? easeCurve() : easeOutCurve()).valueForProgress(controller);
        painter.drawPixmap(QPointF(0, 0), below);
        painter.setOpacity(value);
        painter.drawPixmap(QPointF(0, 0), moving);
        break;
    }
    case TransitionType::cupertino: {
        const double value = (forward ? linearToEaseOut() : easeInToLinear()).valueForProgress(controller);
        // With a width of 900 and a value of 0.5, the moving page's left edge is at 450 and the
        // page below has shifted to -150. At value 1 they reach 0 and -300.
        painter.drawPixmap(QPointF(-value * w / 3.0, 0), below);
        const double x = (1.0 - value) * w;
        // The shade ends at the moving edge, from 438 to 450 in that example, and darkens as the
        // page comes in: alpha 19 at value 0.5, 38 at the end.
        QLinearGradient shadow(QPointF(x - kEdgeShadowWidth, 0), QPointF(x, 0));
        shadow.setColorAt(0, QColor(0, 0, 0, 0));
        shadow.setColorAt(1, QColor(0, 0, 0, int(38 * value)));
        painter.fillRect(QRectF(x - kEdgeShadowWidth, 0, kEdgeShadowWidth, h), shadow);
        painter.drawPixmap(QPointF(x, 0), moving);
        break;
    }
    case TransitionType::slideUp: {
        const double value = easeCurve().valueForProgress(controller);
        painter.drawPixmap(QPointF(0, 0), below);
        if (_transition.barrierColor) {
            // A copy is faded, so the stored colour keeps its full alpha for the next frame: 0.21
            // becomes 0.105 at value 0.5.
            QColor barrier = *_transition.barrierColor;
            barrier.setAlphaF(barrier.alphaF() * value);
            painter.fillRect(rect(), barrier);
        }
        const QRect page = _frames.movingPageRect;
        // Set after the barrier is painted, as the painter's opacity would otherwise weaken the
        // barrier too.
        painter.setOpacity(0.8 + 0.2 * value);
        // Draws the page alone instead of the whole navigator, so the barrier stays visible around
        // it. A page 600 high at y 40 is drawn at y 340 with opacity 0.9 when the value is 0.5.
        painter.drawPixmap(QPointF(page.x(), page.y() + (1.0 - value) * page.height()), _frames.movingPage);
        break;
    }
    case TransitionType::none: break;
    }
}

} // namespace veltrana
