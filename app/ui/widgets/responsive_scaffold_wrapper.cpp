/*
 * Moves a page between filling the wrapper and sitting in a centred card as the window crosses a
 * width limit. The wrapper reparents the page when that mode changes and recomputes the geometry
 * on each resize. While boxed, it also watches the page's layout requests, because the card's
 * height follows the page. The card paints its fill below the page, and an overlay above it paints
 * the corners and side.
 */
#include "app/ui/widgets/responsive_scaffold_wrapper.h"

#include "app/ui/theme/color_math.h"
#include "app/ui/theme/theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace veltrana {

namespace {

const QColor kSideColor = argb(0xFF9E9E9E);

QPainterPath cardPath(const QRectF &rect)
{
    QPainterPath path;
    // The pen is centred on the path, so moving in by half its width (0.7) keeps the whole side
    // within the rectangle.
    const double inset = LargeScreenRoundedBoxedContainer::kSideWidth / 2;
    path.addRoundedRect(rect.adjusted(inset, inset, -inset, -inset), LargeScreenRoundedBoxedContainer::kRadius,
                        LargeScreenRoundedBoxedContainer::kRadius);
    return path;
}

int wantedHeight(const QWidget *child, int width)
{
    if (!child)
        return 0;
    // An expanding page asks for the full limit, and the wrapper then cuts that to the room there
    // is.
    if (child->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag)
        return LargeScreenRoundedBoxedContainer::kMaxHeight;
    const int hint = child->hasHeightForWidth() ? child->heightForWidth(width) : child->sizeHint().height();
    return std::max(hint, child->minimumSizeHint().height());
}

} // namespace

// Paints over the child: the corners outside the rounded card in the colour behind the card,
// then the card's side, so the child looks clipped to the rounded shape.
class LargeScreenRoundedBoxedContainer::Corners : public QWidget
{
public:
    explicit Corners(QWidget *parent) : QWidget(parent)
    {
        // The overlay covers the whole page, so clicks must pass through it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath outside;
        outside.addRect(QRectF(rect()));
        outside = outside.subtracted(cardPath(QRectF(rect())));
        p.fillPath(outside, palette().color(QPalette::Window));
        p.setPen(QPen(kSideColor, kSideWidth));
        p.setBrush(Qt::NoBrush);
        p.drawPath(cardPath(QRectF(rect())));
    }
};

LargeScreenRoundedBoxedContainer::LargeScreenRoundedBoxedContainer(QWidget *parent)
    : QWidget(parent), _corners(new Corners(this))
{
}

// Null merely forgets the child, which stays parented here until the caller reparents it.
void LargeScreenRoundedBoxedContainer::setChild(QWidget *child)
{
    _child = child;
    if (child) {
        child->setParent(this);
        child->show();
    }
    // A reparented child lands on top of its siblings, so the overlay has to be raised again.
    _corners->raise();
    resizeEvent(nullptr);
}

int LargeScreenRoundedBoxedContainer::preferredHeight(int width) const
{
    return std::min(wantedHeight(_child, width), kMaxHeight);
}

void LargeScreenRoundedBoxedContainer::resizeEvent(QResizeEvent *)
{
    if (_child)
        _child->setGeometry(rect());
    _corners->setGeometry(rect());
    _corners->raise();
}

void LargeScreenRoundedBoxedContainer::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(currentTheme().card.color);
    p.drawPath(cardPath(QRectF(rect())));
}

ResponsiveScaffoldWrapper::ResponsiveScaffoldWrapper(QWidget *child, QWidget *parent)
    : QWidget(parent), _child(child), _container(new LargeScreenRoundedBoxedContainer(this))
{
    _container->hide();
    if (child) {
        child->setParent(this);
        child->installEventFilter(this);
    }
}

QSize ResponsiveScaffoldWrapper::sizeHint() const { return _child ? _child->sizeHint() : QSize(); }

QSize ResponsiveScaffoldWrapper::minimumSizeHint() const { return _child ? _child->minimumSizeHint() : QSize(); }

void ResponsiveScaffoldWrapper::resizeEvent(QResizeEvent *) { _relayout(); }

bool ResponsiveScaffoldWrapper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _child && event->type() == QEvent::LayoutRequest && _boxed)
        _relayout();
    return QWidget::eventFilter(watched, event);
}

void ResponsiveScaffoldWrapper::_relayout()
{
    if (!_child)
        return;
    const bool boxed = width() >= kBoxedMinWidth;
    // Reparenting happens just when the mode flips. setParent() hides a widget, hence the show()
    // after it in both directions.
    if (boxed != _boxed) {
        _boxed = boxed;
        if (boxed) {
            _container->setChild(_child);
            _container->show();
        } else {
            // The container lets go first, so its later resizes no longer touch the page.
            _container->setChild(nullptr);
            _child->setParent(this);
            _child->show();
            _container->hide();
        }
    }
    if (!boxed) {
        _child->setGeometry(rect());
        return;
    }
    const QRect area = rect().adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const int w = std::min(area.width(), LargeScreenRoundedBoxedContainer::kMaxWidth);
    const int h = std::min(area.height(), _container->preferredHeight(w));
    // QRect::center() rounds down for even sizes, which the + 1 makes up for. In a window 800 wide
    // the area spans 24 to 775, its centre is 399, and a card of 720 starts at 399 - 360 + 1 = 40,
    // leaving 40 on each side.
    _container->setGeometry(area.center().x() - w / 2 + 1, area.center().y() - h / 2 + 1, w, h);
}

} // namespace veltrana
