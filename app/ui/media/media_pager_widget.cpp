/*
 * Pages sideways through a list of media, one viewer widget per page, under a bar with a back
 * button. The position is one fractional number, _page: drags, touchpad scrolling and the
 * animation all change it through _setPage, which derives the current index and lays the pages out
 * again. Only the pages that touch the view exist; they are built on demand through the viewer
 * factory and dropped once out of view. A drag or scroll ends in _settle, which picks a whole page
 * and hands it to animateToPage. While the zoom lock is set, drags and wheel events leave the
 * pages alone.
 */
#include "app/ui/media/media_pager_widget.h"

#include "app/core/locator/sl.h"
#include "app/core/services/route_service.h"
#include "app/l10n/s.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/media/full_video_player_screen.h"
#include "app/ui/media/veltrana_pdf_view.h"
#include "app/ui/media/veltrana_zoomable_image_view.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/theme.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

// In ARGB order: black with alpha 0x42, 66 of 255, so about 26 % opaque.
constexpr QRgb kPagerBarColor = 0x42000000;
constexpr int kScrollSettleMs = 160;
constexpr double kSwipeThreshold = 0.15; // of a page
constexpr double kFlickMinimum = 0.05;

void popMediaViewer()
{
    // Without a ready route service, closing does nothing.
    if (sl().isRegistered<RouteService>() && sl().isReady<RouteService>())
        sl().get<RouteService>().pop();
}

// The translucent bar of the viewer with its back chevron.
class PagerBar final : public QWidget
{
public:
    explicit PagerBar(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("mediaViewerBar")); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(kPagerBarColor));
    }
};

// A page of the pager: a black box holding one viewer.
QWidget *blackPage(QWidget *viewer, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Qt::black);
    page->setPalette(palette);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the page the viewer's parent, so a factory may return a widget without one,
    // and deleting the page deletes its viewer. viewerAt relies on the viewer being the layout's
    // first item.
    layout->addWidget(viewer);
    return page;
}

// A round arrow at an edge of the pages, over whatever the page shows.
IconButton *pagerArrow(const QString &glyph, const QString &name, const QString &objectName, QWidget *parent)
{
    auto *arrow = new IconButton(glyph, name, IconButtonSize::extraLarge, parent);
    arrow->setObjectName(objectName);
    arrow->setVariant(IconButtonVariant::scrim);
    return arrow;
}

} // namespace

// ---------------------------------------------------------------------------------------------

MediaPagerWidget::MediaPagerWidget(MediaPagerWidgetArguments arguments, QWidget *parent)
    : MediaPagerWidget(std::move(arguments), &MediaPagerWidget::defaultViewer, parent)
{
}

MediaPagerWidget::MediaPagerWidget(MediaPagerWidgetArguments arguments, ViewerFactory factory, QWidget *parent)
    : QWidget(parent), _arguments(std::move(arguments)), _factory(std::move(factory)),
      _animation(new QVariantAnimation(this)), _scrollEnd(new QTimer(this))
{
    setObjectName(QStringLiteral("MediaPagerWidget"));
    // Qt does not clear the background under this attribute, so paintEvent has to fill the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Media viewer"));
    _items = _arguments.media;

    _bar = new PagerBar(this);
    // The back chevron in white on the translucent bar, whatever the theme.
    auto *back = new IconButton(QStringLiteral("back"), QStringLiteral("Back"), IconButtonSize::large, _bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setInk([](const AppTheme &) { return QColor(Qt::white); });
    _back = back;
    connect(_back, &QAbstractButton::clicked, this, [] { popMediaViewer(); });

    QEasingCurve ease(QEasingCurve::BezierSpline);
    ease.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1, 1));
    _animation->setEasingCurve(ease);
    // Each animation step takes the same path as a drag, so the index, the arrows and the set of
    // live pages stay in step during a slide.
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { _setPage(value.toDouble()); });
    // Every touchpad step restarts this timer; the page settles once 160 ms pass without one, even
    // when the device reports no end of the scroll.
    _scrollEnd->setSingleShot(true);
    _scrollEnd->setInterval(kScrollSettleMs);
    connect(_scrollEnd, &QTimer::timeout, this, [this] { _settle(0); });

    if (_items.empty()) {
        _empty = new TextLabel(TextRole::bodyMedium, S().noItems(), this);
        _empty->setAlignment(Qt::AlignCenter);
        _empty->setContentsMargins(8, 8, 8, 8);
        _empty->setColorRole([](const AppTheme &) { return QColor(Qt::white); });
    } else {
        _pageArea = new QWidget(this);
        _pageArea->setObjectName(QStringLiteral("mediaPages"));
        _pages.resize(_items.size());
        _previous =
            pagerArrow(QStringLiteral("back"), QStringLiteral("Previous"), QStringLiteral("previousArrow"), this);
        _next = pagerArrow(QStringLiteral("chevronRight"), QStringLiteral("Next"), QStringLiteral("nextArrow"), this);
        connect(_previous, &QAbstractButton::clicked, this, &MediaPagerWidget::previousPage);
        connect(_next, &QAbstractButton::clicked, this, &MediaPagerWidget::nextPage);
        // An index out of range is moved to the nearest item: 7 with three items gives 2. The
        // clamp needs at least one item, hence its place in this branch. The position is set
        // directly, so the first page emits no currentIndexChanged.
        _currentIndex = std::clamp(_arguments.initialIndex, 0, itemCount() - 1);
        _page = _currentIndex;
        _ensurePage(_currentIndex);
    }
    _updateArrows();
    _layoutChildren();
}

MediaPagerWidget::~MediaPagerWidget()
{
    // The animation and the timer are child objects, deleted only by the base class after this
    // class's members are gone; stopped here, neither can call back in between.
    _animation->stop();
    _scrollEnd->stop();
}

bool MediaPagerWidget::isAnimating() const { return _animation->state() == QAbstractAnimation::Running; }

QWidget *MediaPagerWidget::viewerAt(int index) const
{
    // Null also for a valid index whose page is out of view, as its slot is empty.
    if (index < 0 || index >= itemCount() || !_pages[std::size_t(index)])
        return nullptr;
    const QWidget *page = _pages[std::size_t(index)];
    return page->layout() && page->layout()->count() > 0 ? page->layout()->itemAt(0)->widget() : nullptr;
}

QWidget *MediaPagerWidget::currentViewer() const { return viewerAt(_currentIndex); }

QAbstractButton *MediaPagerWidget::previousButton() const
{
    // isVisibleTo ignores whether the pager itself is on screen, so the answer is right before the
    // first show as well.
    return _previous && _previous->isVisibleTo(this) ? _previous : nullptr;
}

QAbstractButton *MediaPagerWidget::nextButton() const { return _next && _next->isVisibleTo(this) ? _next : nullptr; }

QWidget *MediaPagerWidget::defaultViewer(const VeltranaMedia &medium, MediaPagerWidget *pager)
{
    if (const auto *image = medium.as<VeltranaImage>()) {
        // The callback holds a guarded pointer, which turns null when the pager is destroyed, so a
        // late zoom report is dropped.
        return new VeltranaZoomableImageView(image->resourceUrl, [pager = QPointer<MediaPagerWidget>(pager)](bool zoomed) {
            if (pager)
                pager->setZoomLocked(zoomed);
        });
    }
    if (const auto *video = medium.as<VeltranaVideo>()) {
        std::optional<QString> thumbnail;
        if (video->thumbnail)
            thumbnail = video->thumbnail->resourceUrl;
        return new FullVideoPlayerScreen(video->resourceUrl, thumbnail, false);
    }
    if (const auto *pdf = medium.as<VeltranaPdf>())
        return new VeltranaPdfView(pdf->resourceUrl);
    auto *unknown = new TextLabel(TextRole::bodyMedium, S().unableToPreviewThisItem());
    unknown->setObjectName(QStringLiteral("unableToPreview"));
    unknown->setAlignment(Qt::AlignCenter);
    unknown->setColorRole([](const AppTheme &) { return QColor(Qt::white); });
    return unknown;
}

QWidget *MediaPagerWidget::_ensurePage(int index)
{
    QPointer<QWidget> &slot = _pages[std::size_t(index)];
    if (!slot) {
        QWidget *viewer = _factory(_items[std::size_t(index)], this);
        slot = blackPage(viewer, _pageArea);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        slot->show();
    }
    return slot;
}

void MediaPagerWidget::_setPage(double page)
{
    if (_items.empty())
        return;
    // The clamp keeps a drag from going past the first or last page.
    _page = std::clamp(page, 0.0, double(itemCount() - 1));
    const int rounded = int(std::lround(_page));
    // The index changes halfway between two pages: going from 1 to 2, it becomes 2 at 1.5. The
    // zoom lock belongs to the page being left, so it is released here; otherwise it would block
    // paging on the new one. Lock and arrows are updated before the signal, so listeners find them
    // current.
    if (rounded != _currentIndex) {
        _currentIndex = rounded;
        setZoomLocked(false);
        _updateArrows();
        emit currentIndexChanged(rounded);
    }
    _layoutPages();
}

void MediaPagerWidget::_layoutPages()
{
    if (!_pageArea)
        return;
    // At a whole position both bounds are equal and one page stays; at 1.3 pages 1 and 2 are
    // needed.
    const int first = int(std::floor(_page));
    const int last = int(std::ceil(_page));
    for (int i = 0; i < itemCount(); ++i) {
        if (i >= first && i <= last) {
            _ensurePage(i);
        } else if (QWidget *page = _pages[std::size_t(i)]) {
            // Pages out of view go, and with them their players and downloads.
            _pages[std::size_t(i)] = nullptr;
            // Deletion waits for the event loop, since this may run inside an event handler of
            // that very page. The slot is cleared first, so coming back builds a fresh viewer
            // instead of reusing one about to go.
            page->hide();
            page->deleteLater();
        }
    }
    const int width = _pageArea->width();
    for (int i = first; i <= last; ++i) {
        // At 1.3 in an area 1000 wide, page 1 sits at -300 and page 2 at 700.
        if (QWidget *page = _pages[std::size_t(i)])
            page->setGeometry(int(std::lround((i - _page) * width)), 0, width, _pageArea->height());
    }
}

void MediaPagerWidget::animateToPage(int index)
{
    if (_items.empty())
        return;
    index = std::clamp(index, 0, itemCount() - 1);
    _animation->stop();
    _scrollEnd->stop();
    // qFuzzyCompare is unreliable when a value is zero, so both sides are shifted by one to make
    // page 0 comparable.
    if (!motion::animationsEnabled() || qFuzzyCompare(_page + 1, double(index) + 1)) {
        _setPage(index);
        return;
    }
    // Starting from the current fraction lets a new target take over a running slide without a
    // jump.
    _animation->setStartValue(_page);
    _animation->setEndValue(double(index));
    _animation->setDuration(motion::scaled(kPageAnimationMs));
    _animation->start();
}

void MediaPagerWidget::previousPage() { animateToPage(int(std::trunc(_page)) - 1); }

// Counts from the lower of the two pages in view: at 1.5 the target is 2, so a second press during
// the slide from 1 to 2 does not skip a page.
void MediaPagerWidget::nextPage() { animateToPage(int(std::trunc(_page)) + 1); }

void MediaPagerWidget::setZoomLocked(bool locked)
{
    if (locked == _zoomLocked)
        return;
    _zoomLocked = locked;
    emit zoomLockedChanged(locked);
}

void MediaPagerWidget::_settle(double velocityPages)
{
    if (_items.empty())
        return;
    // Measured from where the gesture began, not from the nearest page, so a short move can turn
    // the page before the halfway point.
    const double moved = _page - _dragStartPage;
    int target = int(std::lround(_page));
    // A long drag turns the page, and so does a quick flick that moved at least a little.
    if (std::abs(moved) > kSwipeThreshold || (std::abs(velocityPages) > 0.5 && std::abs(moved) >= kFlickMinimum))
        target = moved > 0 ? int(std::ceil(_dragStartPage + 1e-9)) : int(std::floor(_dragStartPage - 1e-9));
    animateToPage(target);
}

void MediaPagerWidget::_updateArrows()
{
    // Both arrows are created together, and only when there are items.
    if (!_previous)
        return;
    const bool several = itemCount() > 1;
    _previous->setVisible(several && _currentIndex > 0);
    _next->setVisible(several && _currentIndex < itemCount() - 1);
}

QRect MediaPagerWidget::_body() const { return QRect(0, appBarHeight, width(), std::max(0, height() - appBarHeight)); }

void MediaPagerWidget::_layoutChildren()
{
    _bar->setGeometry(0, 0, width(), appBarHeight);
    // Centred in the bar's leading area.
    _back->move((kLeadingWidth - _back->width()) / 2, (appBarHeight - _back->height()) / 2);
    const QRect body = _body();
    if (_empty)
        _empty->setGeometry(body);
    if (_pageArea) {
        _pageArea->setGeometry(body);
        _layoutPages();
        const int middle = body.top() + body.height() / 2;
        _previous->move(body.left() + space::l, middle - _previous->height() / 2);
        // QRect::right() is the last column inside the rectangle, so 1 is added to get the true
        // edge.
        _next->move(body.right() + 1 - space::l - _next->width(), middle - _next->height() / 2);
        // The arrows are siblings of the page area and must stay above it to be seen and clicked.
        _previous->raise();
        _next->raise();
    }
}

void MediaPagerWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _layoutChildren();
}

void MediaPagerWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

void MediaPagerWidget::mousePressEvent(QMouseEvent *event)
{
    // An ignored press passes on to the parent widget. No drag starts then, so the move and
    // release handlers find _dragFrom empty and do nothing.
    if (event->button() != Qt::LeftButton || _zoomLocked || !_pageArea || !_body().contains(event->position().toPoint())) {
        event->ignore();
        return;
    }
    // A press catches a sliding page where it is, and the drag goes on from that fraction.
    _animation->stop();
    _scrollEnd->stop();
    _dragFrom = event->position();
    _dragStartPage = _page;
    _dragStartedMs = QDateTime::currentMSecsSinceEpoch();
    event->accept();
}

void MediaPagerWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (!_dragFrom || _zoomLocked || !_pageArea || _pageArea->width() <= 0)
        return;
    const double dx = event->position().x() - _dragFrom->x();
    // Moving left goes forward: from page 1, a move of -200 in an area 800 wide gives 1.25.
    _setPage(_dragStartPage - dx / _pageArea->width());
}

void MediaPagerWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_dragFrom)
        return;
    // At least 1 ms, so a release in the same millisecond, or a clock set back, cannot divide by
    // zero or turn the speed negative.
    const double elapsed = std::max<qint64>(1, QDateTime::currentMSecsSinceEpoch() - _dragStartedMs);
    const double moved = _page - _dragStartPage;
    _dragFrom.reset();
    Q_UNUSED(event);
    // Speed in pages per second, counted only for gestures under 250 ms. A move of 0.08 page in
    // 100 ms gives 0.8 and turns the page; the same move in 300 ms gives 0 and slides back.
    _settle(moved / elapsed * 1000.0 * (elapsed < 250 ? 1 : 0));
}

void MediaPagerWidget::wheelEvent(QWheelEvent *event)
{
    if (_zoomLocked || !_pageArea || _pageArea->width() <= 0) {
        event->ignore();
        return;
    }
    if (event->phase() == Qt::ScrollEnd) {
        // The fingers left the touchpad: the page settles at once.
        if (_scrollEnd->isActive()) {
            _scrollEnd->stop();
            _settle(0);
        }
        event->accept();
        return;
    }
    // Pixel deltas mark a touchpad, which moves the page continuously; without them the event is
    // treated as a wheel with notches.
    const bool touchpad = !event->pixelDelta().isNull();
    double dx = touchpad ? event->pixelDelta().x() : event->angleDelta().x();
    if (!touchpad && dx == 0 && (event->modifiers() & Qt::ShiftModifier))
        dx = event->angleDelta().y();
    // A touchpad move that is more vertical than sideways, such as 3 across and 10 down, is left
    // to others. For a wheel only a zero sideways delta is refused.
    if (dx == 0 || std::abs(dx) < std::abs(touchpad ? event->pixelDelta().y() : 0)) {
        event->ignore();
        return;
    }
    event->accept();
    if (!touchpad) {
        // A wheel notch sideways turns one page.
        if (dx > 0)
            previousPage();
        else
            nextPage();
        return;
    }
    // The start is recorded once per gesture; later steps keep it, so _settle sees the whole
    // distance. This has to be checked before the animation is stopped below, as stopping it
    // changes the answer.
    if (!_scrollEnd->isActive() && !isAnimating())
        _dragStartPage = _page;
    _animation->stop();
    _setPage(_page - dx / _pageArea->width());
    _scrollEnd->start();
}

void MediaPagerWidget::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        if (_currentIndex > 0)
            previousPage();
        return;
    case Qt::Key_Right:
        if (_currentIndex < itemCount() - 1)
            nextPage();
        return;
    case Qt::Key_Home:
        animateToPage(0);
        return;
    case Qt::Key_End:
        // With no items this passes -1, which animateToPage drops before using it.
        animateToPage(itemCount() - 1);
        return;
    case Qt::Key_Escape:
        popMediaViewer();
        return;
    default:
        // The base class ignores keys it does not handle, so they go on to the parent.
        QWidget::keyPressEvent(event);
    }
}

} // namespace veltrana
