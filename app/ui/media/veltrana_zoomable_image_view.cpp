/*
 * Draws one picture through a single transformation, _matrix, applied on top of the picture
 * already fitted into the view. Wheel, pinch and drag compute a new matrix, limit it with
 * _clamped() and set it at once, while double clicks and keys go through _animateTo(), which
 * blends towards a target. Both paths end in _setMatrix(), the one place that stores the matrix,
 * updates the badge and reports zoom changes, so new code should not write _matrix directly.
 * Wheel, pinch, double click and zoom keys act only after _loaded() has received a usable image.
 */
#include "app/ui/media/veltrana_zoomable_image_view.h"

#include "app/l10n/s.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/chip.h"
#include "app/ui/media/media_cache_service.h"
#include "app/ui/progress/progress_indicators.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/theme.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

// A mouse double click records its own position first, so this point serves only direct
// doubleTap() calls made before any press.
constexpr QPointF kDefaultTapPosition{100, 100};
constexpr int kFailedGlyphSize = 48;

// Reading m11 alone is enough because each matrix built here scales both axes equally and has no
// rotation or shear. Adding either would break zoomedIn() and the limits.
double scaleOf(const QTransform &matrix) { return matrix.m11(); }

// Maps a point p to p * scale + shift, so the shift is in view pixels and is not scaled itself.
QTransform scaleAndShift(double scale, QPointF shift) { return QTransform(scale, 0, 0, scale, shift.x(), shift.y()); }

// "Zoomed in" and the information glyph: the kit's chip over the picture (tonal, the scrim
// tone), whose tip shows for 4 s when it is clicked.
class ZoomedInChip final : public Chip
{
public:
    explicit ZoomedInChip(QWidget *parent)
        : Chip(QString::fromLatin1(VeltranaZoomableImageView::kZoomedInText), ChipVariant::tonal, ChipSize::medium,
               parent)
    {
        setObjectName(QStringLiteral("zoomBadge"));
        setTone(ChipTone::scrim);
        setTrailingGlyph(QStringLiteral("info"));
        setToolTip(QString::fromLatin1(VeltranaZoomableImageView::kZoomTip));
        setAccessibleDescription(QString::fromLatin1(VeltranaZoomableImageView::kZoomTip));
        connect(this, &QAbstractButton::clicked, this, [this] {
            // The tip opens below the trailing glyph, hence the global position. The rect passed
            // after it is in the chip's own coordinates, and the tip goes away when the pointer
            // leaves it.
            QToolTip::showText(mapToGlobal(QPoint(width() - chipMetrics(chipSize()).glyph, height())),
                               QString::fromLatin1(VeltranaZoomableImageView::kZoomTip), this, rect(),
                               VeltranaZoomableImageView::kTipMs);
        });
    }
};

} // namespace

VeltranaZoomableImageView::VeltranaZoomableImageView(const QString &imageUrl, std::function<void(bool)> onZoomChanged,
                                                     QWidget *parent)
    : QWidget(parent), _url(imageUrl), _onZoomChanged(std::move(onZoomChanged)), _animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("VeltranaZoomableImageView"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    setAccessibleName(S().unableToPreviewThisItem()); // replaced once the picture is there
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    QEasingCurve easeIn(QEasingCurve::BezierSpline);
    easeIn.addCubicBezierSegment(QPointF(0.42, 0), QPointF(1, 1), QPointF(1, 1));
    _animation->setEasingCurve(easeIn);
    // The animation only runs a progress t from 0 to 1, and this slot blends the two stored
    // matrices by it. Scale and shift move together, so the focal point stays put on the way:
    // zooming in at x = 100 from rest gives scale 2 and shift -100 at t = 0.5, and 2 * 100 - 100
    // is still 100.
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const double t = value.toDouble();
        auto lerp = [t](double a, double b) { return a + (b - a) * t; };
        const QTransform &a = _animationFrom;
        const QTransform &b = _animationTo;
        _setMatrix(QTransform(lerp(a.m11(), b.m11()), lerp(a.m12(), b.m12()), lerp(a.m21(), b.m21()),
                              lerp(a.m22(), b.m22()), lerp(a.dx(), b.dx()), lerp(a.dy(), b.dy())));
    });

    // Both children must exist before the cache is asked, since a cached picture calls _loaded()
    // right here in the constructor and that hides the spinner.
    _spinner = new VeltranaProgressIndicator(this, kSpinnerSize, QColor(Qt::white));
    _badge = new ZoomedInChip(this);
    _badge->hide();

    if (const std::optional<QImage> known = MediaCacheService::imageCache().cached(_url)) {
        _loaded(*known);
    } else {
        MediaCacheService::imageCache().load(_url, this, [this](const QImage &image) { _loaded(image); });
    }
    _layoutChildren();
}

// The animation is a child object, deleted by the base class after this class's members are gone.
// Its ticks write to those members, so it is stopped first.
VeltranaZoomableImageView::~VeltranaZoomableImageView() { _animation->stop(); }

void VeltranaZoomableImageView::_loaded(const QImage &image)
{
    _image = image;
    // A null image is how a failed load arrives. The spinner is hidden in either case, and
    // paintEvent() chooses what to draw from the state.
    _state = image.isNull() ? State::failed : State::loaded;
    setAccessibleName(_state == State::loaded ? QStringLiteral("Image") : S().unableToPreviewThisItem());
    _spinner->setVisible(false);
    update();
}

// A scale below 1 counts as well: at 0.8 the badge shows and a double click goes back to 1. The
// fuzzy comparison absorbs rounding left over from repeated factors.
bool VeltranaZoomableImageView::zoomedIn() const { return !qFuzzyCompare(scaleOf(_matrix), 1.0); }

bool VeltranaZoomableImageView::isZoomAnimating() const { return _animation->state() == QAbstractAnimation::Running; }

// Visibility is asked relative to this view, so the answer is right even while the view itself is
// not on screen.
QWidget *VeltranaZoomableImageView::zoomBadge() const { return _badge->isVisibleTo(this) ? _badge : nullptr; }

void VeltranaZoomableImageView::zoomIn(QPointF focalPoint)
{
    // The shift of -2 times the point cancels what scaling by 3 adds: x = 100 maps to 300 - 200 =
    // 100. This target is not passed through _clamped(), which is why its scale may exceed
    // kMaxScale.
    _animateTo(scaleAndShift(kDoubleTapScale, -2 * focalPoint));
}

void VeltranaZoomableImageView::zoomOut() { _animateTo(QTransform()); }

void VeltranaZoomableImageView::doubleTap()
{
    if (_state != State::loaded)
        return;
    if (zoomedIn())
        zoomOut();
    else
        zoomIn(_tapDown.value_or(kDefaultTapPosition));
}

void VeltranaZoomableImageView::_animateTo(const QTransform &target)
{
    // Stopped before the end points change, or a running blend would continue between mismatched
    // matrices. The new blend starts from the matrix now shown, so reversing half-way does not
    // jump.
    _animation->stop();
    if (!motion::animationsEnabled()) {
        _setMatrix(target);
        return;
    }
    _animationFrom = _matrix;
    _animationTo = target;
    _animation->setDuration(motion::scaled(kZoomAnimationMs));
    _animation->start();
}

void VeltranaZoomableImageView::_setMatrix(const QTransform &matrix)
{
    _matrix = matrix;
    const bool zoomed = zoomedIn();
    _badge->setVisible(zoomed);
    _layoutChildren();
    update();
    if (zoomed != _reportedZoom) {
        // Recorded before the callback runs, so a callback that leads back into _setMatrix() does
        // not report the same change twice. During an animated zoom out the report comes only when
        // the scale is back at 1.
        _reportedZoom = zoomed;
        if (_onZoomChanged)
            _onZoomChanged(zoomed);
    }
}

QTransform VeltranaZoomableImageView::_clamped(const QTransform &matrix) const
{
    // The upper limit rises to the current scale, so panning a picture that a double click took to
    // 3 does not snap it down to 2.5.
    const double scale = std::clamp(scaleOf(matrix), kMinScale, std::max(kMaxScale, scaleOf(_matrix)));
    auto axis = [scale](double shift, double extent) {
        // For a view 400 wide at scale 2 this is -400, and the shift may run from -400 to 0 so
        // that no gap opens at either side. At scale 0.8 it is 80, and the content is centred with
        // a shift of 40.
        const double free = extent - extent * scale; // negative when the content is larger
        if (free >= 0)
            return free / 2;
        return std::clamp(shift, free, 0.0);
    };
    return scaleAndShift(scale, QPointF(axis(matrix.dx(), width()), axis(matrix.dy(), height())));
}

void VeltranaZoomableImageView::_zoomBy(double factor, QPointF focalPoint)
{
    _animation->stop();
    const double current = scaleOf(_matrix);
    double scale = current * factor;
    // Within the limits; a scale already beyond them (a double tap's) is never pushed further.
    if (factor > 1)
        scale = std::min(scale, std::max(current, kMaxScale));
    else
        scale = std::max(scale, std::min(current, kMinScale));
    const QPointF shift(_matrix.dx(), _matrix.dy());
    // Keeps the content under the pointer in place. From rest, a factor of 1.2 at x = 100 gives
    // 100 - 100 * 1.2 = -20, and 1.2 * 100 - 20 is again 100. _clamped() may then move it to keep
    // the edges in bounds.
    const QPointF kept = focalPoint - (focalPoint - shift) * (scale / current);
    QTransform next = _clamped(scaleAndShift(scale, kept));
    // Back at scale 1 the picture sits where it started.
    if (qFuzzyCompare(scaleOf(next), 1.0))
        next = QTransform();
    _setMatrix(next);
}

QRectF VeltranaZoomableImageView::_fittedRect() const
{
    if (_image.isNull() || width() <= 0 || height() <= 0)
        return {};
    // Small pictures are enlarged too. An 800 x 400 image in a 400 x 400 view becomes 400 x 200
    // and starts at y = 100.
    const QSizeF fitted = QSizeF(_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void VeltranaZoomableImageView::_layoutChildren()
{
    _spinner->setGeometry((width() - kSpinnerSize) / 2, (height() - kSpinnerSize) / 2, kSpinnerSize, kSpinnerSize);
    const QSize badge = _badge->sizeHint();
    _badge->setGeometry(width() - kBadgeRight - badge.width(), kBadgeTop, badge.width(), badge.height());
    _badge->raise();
}

void VeltranaZoomableImageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _layoutChildren();
}

void VeltranaZoomableImageView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const DynamicColors &colors = themeColors();
    switch (_state) {
    case State::loading: {
        const int side = std::min(width(), height());
        p.fillRect(QRect((width() - side) / 2, (height() - side) / 2, side, side), colors.brand);
        break;
    }
    case State::failed: {
        const TextStyle style = themeTextTheme().bodyMedium();
        const QFontMetrics metrics(style.font());
        // Glyph, a gap of 8 and one text line are centred as one block: with a height of 200 and a
        // 16 pixel line it starts at 64.
        const double top = (height() - (kFailedGlyphSize + 8 + metrics.height())) / 2.0;
        GlyphRenderer::instance().paint(p, QRectF((width() - kFailedGlyphSize) / 2.0, top, kFailedGlyphSize, kFailedGlyphSize),
                                        QStringLiteral("brokenImage"), glyphColors(colors.background, true));
        p.setFont(style.font());
        p.setPen(colors.background);
        p.drawText(QRectF(0, top + kFailedGlyphSize + 8, width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                   S().unableToPreviewThisItem());
        break;
    }
    case State::loaded:
        // The fitted rectangle is in unzoomed view coordinates, so a resize refits the picture
        // without touching the matrix.
        p.setTransform(_matrix);
        p.drawImage(_fittedRect(), _image);
        break;
    }
}

void VeltranaZoomableImageView::mousePressEvent(QMouseEvent *event)
{
    _tapDown = event->position();
    if (event->button() == Qt::LeftButton && zoomedIn()) {
        _panFrom = event->position();
        event->accept();
        return;
    }
    event->ignore(); // a picture at rest leaves the drag to the pager
}

void VeltranaZoomableImageView::mouseMoveEvent(QMouseEvent *event)
{
    if (!_panFrom) {
        event->ignore();
        return;
    }
    const QPointF delta = event->position() - *_panFrom;
    // Moving the reference point each time makes every delta incremental. A drag beyond the edge
    // therefore stores no surplus, and the picture follows at once when the pointer turns back.
    _panFrom = event->position();
    _setMatrix(_clamped(scaleAndShift(scaleOf(_matrix), QPointF(_matrix.dx(), _matrix.dy()) + delta)));
    event->accept();
}

void VeltranaZoomableImageView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_panFrom) {
        event->ignore();
        return;
    }
    _panFrom.reset();
    event->accept();
}

void VeltranaZoomableImageView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || _state != State::loaded) {
        event->ignore();
        return;
    }
    _tapDown = event->position();
    doubleTap();
    event->accept();
}

void VeltranaZoomableImageView::wheelEvent(QWheelEvent *event)
{
    if (_state != State::loaded) {
        event->ignore();
        return;
    }
    // With Ctrl held, a touchpad scroll falls through to zooming like a wheel.
    const bool touchpad = !event->pixelDelta().isNull() && !(event->modifiers() & Qt::ControlModifier);
    if (touchpad) {
        // Two fingers pan a zoomed picture; at rest the scroll belongs to the pager.
        if (!zoomedIn()) {
            event->ignore();
            return;
        }
        const QPointF shift = QPointF(_matrix.dx(), _matrix.dy()) + QPointF(event->pixelDelta());
        _setMatrix(_clamped(scaleAndShift(scaleOf(_matrix), shift)));
        event->accept();
        return;
    }
    // Qt reports 120 units for one standard notch. Finer devices give fractions, and the power
    // keeps steps reversible: two notches up give 1.44, two down divide by the same.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0) {
        event->ignore();
        return;
    }
    _zoomBy(std::pow(kWheelStep, notches), event->position());
    event->accept();
}

bool VeltranaZoomableImageView::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture && _state == State::loaded) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture value is the change since the last event, so 0.05 means a factor of
            // 1.05.
            _zoomBy(1 + gesture->value(), gesture->position());
            return true;
        }
    }
    return QWidget::event(event);
}

void VeltranaZoomableImageView::keyPressEvent(QKeyEvent *event)
{
    if (_state == State::loaded) {
        switch (event->key()) {
        case Qt::Key_Plus:
        // The equals key is accepted because many keyboards carry + on it with Shift. The key is
        // consumed even when the picture is already zoomed.
        case Qt::Key_Equal:
            if (!zoomedIn())
                zoomIn(QPointF(width() / 2.0, height() / 2.0));
            return;
        case Qt::Key_Minus:
        case Qt::Key_0:
            zoomOut();
            return;
        default:
            break;
        }
    }
    QWidget::keyPressEvent(event);
}

} // namespace veltrana
