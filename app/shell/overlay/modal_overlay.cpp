/*
 * Covers a window with a scrim and a panel, moves the panel in and out as a painted picture, and
 * keeps the keyboard inside it meanwhile. show() builds the overlay, lays it out and starts the
 * entrance; close() completes the shared result first and then runs the exit, which ends in
 * _done(), where focus is handed on and deletion is scheduled. Open overlays sit in one
 * process-wide list in opening order, and topmost() reads it from the back to decide which one may
 * act on keys and stray focus. An application-wide event filter watches focus changes until
 * _done() removes it.
 */
#include "app/shell/overlay/modal_overlay.h"

#include "app/core/utils/signature_border.h"
#include "app/shell/layout_breakpoints.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/focus_chain.h"
#include "app/ui/widgets/widget_snapshot.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace veltrana {

namespace {

constexpr int kOverlayAnimationMs = 200;
constexpr double kDialogRise = 16;

ModalOverlay::FocusReturn overlayFocusReturn = nullptr;

// Opening order, so the last entry is the top of the stack; overlays of all windows share the
// list. Entries are guarded pointers and can be null, so readers check them before use.
std::vector<QPointer<ModalOverlay>> &openOverlays()
{
    static std::vector<QPointer<ModalOverlay>> overlays;
    return overlays;
}

// The first call wins: close() completes the result with its value, and the destructor's later
// call then changes nothing. If nobody is waiting yet, the stored value and done flag let a later
// co_await continue without suspending.
void completeResult(ModalResult::State &state, std::any value)
{
    if (state.done)
        return;
    state.done = true;
    state.value = std::move(value);
    // The handle is taken out of the state before it is posted, so it is resumed once only.
    // Posting keeps the coroutine from running inside close() or the destructor, where the overlay
    // is half finished.
    if (auto waiter = std::exchange(state.waiter, {}))
        QMetaObject::invokeMethod(qApp, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

// The panel: rounded (only at the top as a bottom sheet), takes every click on it.
class ModalPanel final : public QWidget
{
public:
    ModalPanel(ModalOverlay *overlay) : QWidget(overlay), _overlay(overlay)
    {
        setObjectName(QStringLiteral("modalPanel"));
        setFocusPolicy(Qt::ClickFocus); // holds the keyboard when the content has no tab stop
    }

    static void paintPanel(QPainter &painter, const QRectF &box, ModalKind kind, bool bottomSheet)
    {
        const ColorScheme &scheme = currentTheme().colorScheme;
        const bool dialog = kind == ModalKind::dialog;
        if (kind == ModalKind::endDrawer) {
            // Rounded on the side that faces the content it covers.
            const double r = corner::l;
            // The drawer has no outline, so the half-pixel inset made by paintEvent() is undone at
            // the top, right and bottom, where the panel must reach the edges without a faint
            // seam.
            const QRectF panel(QPointF(box.left(), box.top() - 0.5), QPointF(box.right() + 0.5, box.bottom() + 0.5));
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.fillPath(roundedRectPath(panel, CornerRadii{r, 0, 0, r}), scheme.surface);
            return;
        }
        const double r = ModalOverlay::kCornerRadius;
        QPainterPath path;
        if (bottomSheet)
            path = roundedRectPath(box, CornerRadii{r, r, 0, 0});
        else
            path.addRoundedRect(box, r, r);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.fillPath(path, dialog ? scheme.surfaceContainerHigh : scheme.surfaceContainerLow);
        painter.setPen(QPen(withOpacity(scheme.outlineVariant, 0.6), 1));
        painter.drawPath(path);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The outline is 1 wide and centred on its path, so a half-pixel inset lets it fill whole
        // pixels: a panel 400 wide is outlined from 0.5 to 399.5.
        paintPanel(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _overlay->options().kind,
                   _overlay->isBottomSheet());
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }

private:
    ModalOverlay *_overlay;
};

// Widgets that take the Enter key themselves (buttons are pressed by it, see keyPressEvent).
bool takesEnter(const QWidget *widget)
{
    if (!widget)
        return false;
    return widget->inherits("QTextEdit") || widget->inherits("QPlainTextEdit") ||
           widget->inherits("QAbstractItemView") || widget->inherits("QComboBox");
}

} // namespace

// Returns null when there is no context or no content; the content then still belongs to the
// caller. Otherwise it becomes part of the overlay and is deleted with it.
ModalOverlay *ModalOverlay::show(QWidget *context, QWidget *content, ModalOptions options)
{
    QWidget *window = context ? context->window() : nullptr;
    if (!window || !content)
        return nullptr;
    auto *overlay = new ModalOverlay(context, content, std::move(options));
    // Qualified because the static show() hides the inherited one.
    overlay->QWidget::show();
    overlay->raise();
    // The layout must be settled before _animate(), which takes the panel's picture at its current
    // geometry.
    overlay->_relayout();
    overlay->setFocus(Qt::OtherFocusReason); // the keyboard is the overlay's from now on
    overlay->_animate(true);
    return overlay;
}

ModalOverlay::ModalOverlay(QWidget *context, QWidget *content, ModalOptions options)
    : QWidget(context->window()), _options(std::move(options)), _panel(new ModalPanel(this)), _scroll(new QScrollArea(_panel)),
      _content(content), _animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("ModalOverlay"));
    setFocusPolicy(Qt::NoFocus);
    // Read before show() moves the focus to the overlay; afterwards the earlier focus widget could
    // no longer be found.
    _focusBefore = QApplication::focusWidget();
    _initialFocus = _options.initialFocus;
    _opener = context;
    _area = _options.area;
    if (!_options.accessibleName.isEmpty())
        _panel->setAccessibleName(_options.accessibleName);

    auto *layout = new QVBoxLayout(_panel);
    layout->setContentsMargins(insets::none);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setFocusPolicy(Qt::NoFocus); // the content's widgets take the keyboard
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidget(content);
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->setAutoFillBackground(false);
    // QScrollArea::setWidget() turns this property on for its widget, so it has to be switched off
    // after that call. A filled background would cover the panel's own colour and rounded corners.
    content->setAutoFillBackground(false);
    layout->addWidget(_scroll);

    QWidget *window = parentWidget();
    setGeometry(window->rect());
    window->installEventFilter(this);
    if (_area && _area != window)
        _area->installEventFilter(this);
    content->installEventFilter(this);
    // On the application the filter sees FocusIn of every widget, which the filters on the window,
    // area and content alone would not deliver.
    qApp->installEventFilter(this);
    openOverlays().push_back(this);

    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _shown = value.toDouble();
        update();
    });
}

// Completing the result here serves an overlay destroyed without close(), for instance together
// with its window: a waiting coroutine gets an empty value instead of staying suspended.
ModalOverlay::~ModalOverlay()
{
    completeResult(*_result, {});
    auto &overlays = openOverlays();
    overlays.erase(std::remove_if(overlays.begin(), overlays.end(),
                                  [this](const QPointer<ModalOverlay> &o) { return !o || o == this; }),
                   overlays.end());
}

// The walk starts at the widget itself, so an overlay passed in returns itself, and null returns
// null.
ModalOverlay *ModalOverlay::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (auto *overlay = qobject_cast<const ModalOverlay *>(w))
            return const_cast<ModalOverlay *>(overlay);
    return nullptr;
}

// Closing overlays are skipped although they stay listed until destroyed, so during an exit the
// overlay below already counts as the top one.
ModalOverlay *ModalOverlay::topmost(const QWidget *window)
{
    const auto &overlays = openOverlays();
    for (auto it = overlays.rbegin(); it != overlays.rend(); ++it)
        if (*it && !(*it)->_closing && (*it)->window() == window)
            return *it;
    return nullptr;
}

// Worked out anew at each call, so resizing the window across the breakpoint switches an open
// sheet between centred and bottom placement.
bool ModalOverlay::isBottomSheet() const
{
    return _options.kind == ModalKind::sheet && !LayoutBreakpoints::isWideLayout(this);
}

void ModalOverlay::setDefaultButton(QPushButton *button)
{
    _defaultButton = button;
}

// Falls back to the whole overlay when the area is gone or lies in another window. The position
// goes through window coordinates because the overlay is a child of the window, and the result is
// clipped to the overlay.
QRect ModalOverlay::areaRect() const
{
    if (!isDrawer() || !_area || _area->window() != window())
        return rect();
    const QPoint topLeft = _area->mapTo(window(), QPoint(0, 0));
    return QRect(mapFromParent(topLeft), _area->size()).intersected(rect());
}

QRect ModalOverlay::_panelGeometry() const
{
    if (isDrawer()) {
        const QRect area = areaRect();
        // The gap yields to a floor of 160, and the floor to the area's width. An area of 1000
        // gives 304, 300 gives 244 with 56 uncovered, 200 gives 160, and 120 gives all 120.
        const int drawerWidth = std::max(std::min(kDrawerWidth, area.width() - kDrawerEdgeGap), std::min(area.width(), 160));
        return {area.x() + area.width() - drawerWidth, area.y(), drawerWidth, area.height()};
    }
    const int windowWidth = width();
    const int windowHeight = height();
    const bool wide = LayoutBreakpoints::isWideLayout(this);
    const bool bottomSheet = isBottomSheet();
    int panelWidth = 0;
    if (wide)
        panelWidth = std::min(_options.maxWidth, windowWidth - 2 * space::xl);
    else if (bottomSheet)
        panelWidth = std::min(windowWidth, kSheetMaxWidth);
    else
        panelWidth = std::min(_options.maxWidth, windowWidth - 2 * kDialogSideInset);
    // The side insets could leave almost nothing on a tiny window. A dialog with maxWidth 400 gets
    // 280 in a narrow window of 360, but in one of 200 the inset result of 120 is raised to 160.
    panelWidth = std::max(panelWidth, std::min(windowWidth, 160));

    // The width has to be final before this point, since wrapped text needs more height the
    // narrower it gets. Content without height-for-width falls back to its size hint.
    int wanted = 0;
    if (QLayout *layout = _content->layout(); layout && layout->hasHeightForWidth())
        wanted = layout->totalHeightForWidth(panelWidth);
    else if (_content->hasHeightForWidth())
        wanted = _content->heightForWidth(panelWidth);
    else
        wanted = _content->sizeHint().height();
    wanted = std::max(wanted, _content->minimumSizeHint().height());
    wanted = std::clamp(wanted, _content->minimumHeight(), _content->maximumHeight());
    const int maxHeight = bottomSheet ? windowHeight - space::xxxl : windowHeight - 2 * space::xl;
    // What exceeds the limit is reached by scrolling. The floor of 1 keeps the height positive
    // when the window is shorter than its margins.
    const int panelHeight = std::max(1, std::min(wanted, maxHeight));
    const int x = (windowWidth - panelWidth) / 2;
    // In a window 800 high, a panel of 300 starts at 500 as a bottom sheet and at 250 when
    // centred.
    const int y = bottomSheet ? windowHeight - panelHeight : (windowHeight - panelHeight) / 2;
    return {x, y, panelWidth, panelHeight};
}

void ModalOverlay::_relayout()
{
    // The overlay is resized first because _panelGeometry() reads its width and height.
    if (QWidget *window = parentWidget())
        setGeometry(window->rect());
    _panel->setGeometry(_panelGeometry());
}

void ModalOverlay::_animate(bool in)
{
    _animation->stop();
    // Without animation the same end steps run at once, so close() reaches _done() before it
    // returns. _done() only schedules the deletion, so the update() after it still has a live
    // object.
    if (!motion::animationsEnabled()) {
        _shown = in ? 1 : 0;
        if (in) {
            _panel->show();
            _focusInitially();
        } else {
            _done();
        }
        update();
        return;
    }
    // The panel is shown just long enough to take its picture, then hidden for the whole run:
    // paintEvent() moves the picture, and the real widgets get no clicks meanwhile.
    _panel->show();
    _snapshot = snapshotOf(_panel);
    _panel->hide();
    // The exit starts from the current value, so closing during the entrance at 0.4 runs from 0.4
    // to 0 without a jump to fully shown.
    _animation->setStartValue(in ? 0.0 : _shown);
    _animation->setEndValue(in ? 1.0 : 0.0);
    _animation->setDuration(motion::scaled(kOverlayAnimationMs));
    _animation->setEasingCurve(in ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    // Each run connects its own handler. If the entrance's stayed connected, it would show the
    // panel and take the focus again at the end of the exit.
    disconnect(_animation, &QVariantAnimation::finished, this, nullptr);
    connect(_animation, &QVariantAnimation::finished, this, [this, in] {
        _snapshot = QPixmap();
        if (in) {
            _panel->show();
            _focusInitially();
            update();
        } else {
            _done();
        }
    });
    _shown = in ? 0 : _shown;
    update();
    _animation->start();
}

// Call it after the panel is shown: under a hidden panel isVisible() is false and the preferred
// widget would be passed over. A widget outside the content or a disabled one is passed over too.
void ModalOverlay::_focusInitially()
{
    QWidget *preferred = _initialFocus;
    if (preferred && isInside(preferred, _content) && preferred->isVisible() && preferred->isEnabled())
        preferred->setFocus(Qt::OtherFocusReason);
    else
        focusFirstIn(_panel);
}

// _closing is set before anything else, so a nested call returns and topmost() already skips this
// overlay. The result is completed before the exit runs, so a waiting coroutine can resume while
// the panel is still moving out.
void ModalOverlay::close(std::any result)
{
    if (_closing)
        return;
    _closing = true;
    completeResult(*_result, std::move(result));
    _animate(false);
}

void ModalOverlay::setFocusReturn(FocusReturn where)
{
    overlayFocusReturn = where;
}

// Picks the next focus in order: the widget chosen while closing, if still visible, then the
// hook's answer, then the widget focused before opening. Another open overlay in the window
// overrules all three. The application filter goes first, so the focus changes made here are not
// recorded as new wishes.
void ModalOverlay::_done()
{
    qApp->removeEventFilter(this);
    hide();
    QWidget *back = _focusAfter && _focusAfter->isVisible() ? _focusAfter.data() : nullptr;
    if (!back && overlayFocusReturn)
        back = overlayFocusReturn(window());
    if (!back)
        back = _focusBefore.data();
    if (ModalOverlay *top = topmost(window())) {
        // Another sheet is open (one below, or one the action opened): the keyboard is its.
        if (!isInside(QApplication::focusWidget(), top->_panel))
            focusFirstIn(top->_panel);
    } else if (back && back->isVisible()) {
        back->setFocus(Qt::OtherFocusReason);
    }
    // Emitted while the overlay and its content still exist; the deletion waits for the event
    // loop.
    emit finished();
    deleteLater();
}

void ModalOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor scrim = currentTheme().colorScheme.scrim;
    scrim.setAlphaF(kScrimOpacity * _shown);
    const QRect area = areaRect();
    painter.fillRect(area, scrim);
    // No picture means no animation is running: the real panel paints itself and only the scrim is
    // needed here.
    if (_snapshot.isNull())
        return;
    const QRect box = _panel->geometry();
    if (isDrawer()) {
        // Clipping keeps the sliding picture within the area. At _shown 0.25 a drawer 304 wide is
        // drawn 228 to the right of its final place.
        painter.setClipRect(area);
        painter.drawPixmap(QPointF(box.x() + (1.0 - _shown) * box.width(), box.y()), _snapshot);
    } else if (isBottomSheet()) {
        painter.drawPixmap(QPointF(box.x(), box.y() + (1.0 - _shown) * box.height()), _snapshot);
    } else {
        painter.setOpacity(_shown);
        // At _shown 0.25 the picture is a quarter opaque and 12 below its final place.
        painter.drawPixmap(QPointF(box.x(), box.y() + (1.0 - _shown) * kDialogRise), _snapshot);
    }
}

// Every press is accepted so that none reaches the page below. The overlay spans the whole window
// even for a drawer, so a click beyond the drawer's area dismisses it as well.
void ModalOverlay::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (_options.dismissible && !_panel->geometry().contains(event->position().toPoint()))
        close();
}

void ModalOverlay::keyPressEvent(QKeyEvent *event)
{
    // Keys are swallowed during the exit and under another overlay, so an Enter that has just
    // closed a dialog cannot press its default button too.
    if (_closing || topmost(window()) != this) {
        event->accept();
        return;
    }
    // Shift is not in the mask, so Shift+Enter and Shift+Escape act like the plain keys.
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (event->key() == Qt::Key_Escape && plain) {
        // Accepted even when the overlay is not dismissible, so that Escape does not travel on to
        // the window behind it.
        event->accept();
        if (_options.dismissible)
            close();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain) {
        QWidget *focus = QApplication::focusWidget();
        auto *focusedButton = qobject_cast<QAbstractButton *>(focus);
        // A focused button goes before the default one: with the focus on Cancel, Enter cancels
        // even if Confirm is the default.
        if (focusedButton && isInside(focusedButton, _panel) && focusedButton->isEnabled()) {
            event->accept();
            focusedButton->click();
            return;
        }
        if (_defaultButton && _defaultButton->isEnabled() && _defaultButton->isVisible() && !takesEnter(focus)) {
            event->accept();
            _defaultButton->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// Both paths return true, which keeps Qt from continuing its own tab order into the widgets under
// the scrim.
bool ModalOverlay::focusNextPrevChild(bool next)
{
    if (QWidget *target = nextTabStopIn(_panel, QApplication::focusWidget(), next)) {
        target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return true; // nothing to focus: the keyboard stays here
}

// One filter serves the window, the area, the content and the application. It only observes: the
// base call at the end lets every event go on to its receiver.
bool ModalOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == parentWidget() || (watched == _area && watched != parentWidget()))
        && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        _relayout();
        update();
    } else if (watched == _content && event->type() == QEvent::LayoutRequest) {
        // A filter runs before the receiver handles the event, so the content's layout is not
        // updated yet. The queued call measures it afterwards.
        QMetaObject::invokeMethod(this, &ModalOverlay::_relayout, Qt::QueuedConnection);
    } else if (event->type() == QEvent::FocusIn && _closing) {
        // Focus given outside the panel once closing began: where the action wants it.
        // (Focus moved on by Tab or by the window's activation is not such a wish.)
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        const bool wished = reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason
                            && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
        auto *widget = qobject_cast<QWidget *>(watched);
        // Widgets inside any overlay are left out, so a sheet opened by the action is not
        // remembered as a place on the page. The latest fitting widget wins.
        if (wished && widget && widget != this && widget->window() == window() && !of(widget))
            _focusAfter = widget;
    } else if (event->type() == QEvent::FocusIn && !_closing) {
        // Only the topmost overlay pulls stray focus back, otherwise stacked ones would fight over
        // it. The overlay itself may hold the focus, as it does during the entrance while the
        // panel is hidden. The move is queued so that it does not happen in the middle of another
        // focus change.
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget != this && widget->window() == window() && !isInside(widget, _panel) &&
            topmost(window()) == this)
            QMetaObject::invokeMethod(
                this, [this] { focusFirstIn(_panel); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

// Does nothing when the widget is null or not inside an overlay, so content shown elsewhere can
// call it too.
void closeModal(const QWidget *inside, std::any result)
{
    if (ModalOverlay *overlay = ModalOverlay::of(inside))
        overlay->close(std::move(result));
}

} // namespace veltrana
