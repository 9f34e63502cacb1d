/*
 * Lays a list and a detail pane side by side and lets the user resize or collapse the list. The
 * handle only reports gestures as signals; CollapsibleMasterDetail turns them into a width or a
 * collapsed state, applies it in _layout() and records it in the process-wide MasterPaneMemory,
 * from which the next layout with the same key starts. Collapse changes are announced through the
 * layout's MasterDetailScope, which buttons inside the panes find by walking up their parents. The
 * layout calls setCollapsed() for drags, keys and double clicks as well as for the buttons, so the
 * state changes in one place.
 */
#include "app/shell/layout/collapsible_master_detail.h"

#include "app/stores/session_preferences.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

namespace veltrana {

namespace {

constexpr int kHandleAnimationMs = 120;

QString widthKey(const QString &key)
{
    return QString::fromStdString(SessionPreferenceKeys::masterPaneWidth(key.toStdString()));
}

QString collapsedKey(const QString &key)
{
    return QString::fromStdString(SessionPreferenceKeys::masterPaneCollapsed(key.toStdString()));
}

} // namespace

// ---- MasterPaneMemory -----------------------------------------------------------------

MasterPaneMemory &MasterPaneMemory::instance()
{
    static MasterPaneMemory memory;
    return memory;
}

// The result is cached even when it is the default, so the preferences are read at most once per
// key until forgetInMemory().
double MasterPaneMemory::widthFor(const QString &key)
{
    if (const auto it = _widths.constFind(key); it != _widths.constEnd())
        return *it;
    double width = masterPaneDefaultWidth;
    if (const auto preferences = maybeSharedPreferences()) {
        bool ok = false;
        const double stored = preferences->value(widthKey(key)).toDouble(&ok);
        if (ok)
            width = stored;
    }
    _widths.insert(key, width);
    return width;
}

bool MasterPaneMemory::collapsedFor(const QString &key)
{
    if (const auto it = _collapsed.constFind(key); it != _collapsed.constEnd())
        return *it;
    bool collapsed = false;
    if (const auto preferences = maybeSharedPreferences())
        collapsed = preferences->value(collapsedKey(key), false).toBool();
    _collapsed.insert(key, collapsed);
    return collapsed;
}

void MasterPaneMemory::record(const QString &key, std::optional<double> width, std::optional<bool> collapsed)
{
    const auto preferences = maybeSharedPreferences();
    // The contains() test matters because value() returns 0 for an unknown key (and false for the
    // collapsed state below); without it, a first record of that value would look unchanged and
    // never be written.
    if (width && (!_widths.contains(key) || _widths.value(key) != *width)) {
        _widths.insert(key, *width);
        if (preferences)
            preferences->setValue(widthKey(key), *width);
    }
    if (collapsed && (!_collapsed.contains(key) || _collapsed.value(key) != *collapsed)) {
        _collapsed.insert(key, *collapsed);
        if (preferences)
            preferences->setValue(collapsedKey(key), *collapsed);
    }
}

void MasterPaneMemory::forgetInMemory()
{
    _widths.clear();
    _collapsed.clear();
}

// ---- MasterDetailScope ----------------------------------------------------------------

MasterDetailScope::MasterDetailScope(CollapsibleMasterDetail *layout) : QObject(layout), _layout(layout)
{
    setObjectName(QStringLiteral("MasterDetailScope"));
}

bool MasterDetailScope::collapsed() const
{
    return _layout->isCollapsed();
}

void MasterDetailScope::toggle()
{
    // Going through setCollapsed() gets the change recorded, laid out and announced.
    _layout->setCollapsed(!_layout->isCollapsed());
}

MasterDetailScope *MasterDetailScope::maybeOf(const QWidget *context)
{
    // The search starts at the context itself, so passing the layout returns its own scope; with
    // nested layouts the innermost one wins.
    for (const QWidget *w = context; w; w = w->parentWidget())
        if (const auto *layout = qobject_cast<const CollapsibleMasterDetail *>(w))
            return layout->scope();
    return nullptr;
}

// ---- MasterResizeHandle ---------------------------------------------------------------

MasterResizeHandle::MasterResizeHandle(QWidget *parent) : QWidget(parent), _animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("masterResizeHandle"));
    setCursor(Qt::SplitHCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Resize list"));
    setFixedWidth(kWidth);
    _animation->setDuration(kHandleAnimationMs);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _activeness = value.toDouble();
        update();
    });
}

// Hover and focus both lead here, and a repeated state returns early so that a running animation
// is not restarted.
void MasterResizeHandle::_setActive(bool active)
{
    if (active == _active)
        return;
    _active = active;
    _animation->stop();
    // With animations off no valueChanged arrives, so the end value is set and painted directly.
    if (!motion::animationsEnabled()) {
        _activeness = active ? 1 : 0;
        update();
        return;
    }
    _animation->setDuration(motion::scaled(kHandleAnimationMs));
    // Starting from the current value rather than 0 or 1 avoids a jump when the pointer leaves
    // halfway: at 0.4 the line shrinks from 0.4.
    _animation->setStartValue(_activeness);
    _animation->setEndValue(active ? 1.0 : 0.0);
    _animation->start();
}

void MasterResizeHandle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const ColorScheme &scheme = currentTheme().colorScheme;
    const QColor idle = withOpacity(scheme.onSurface, 0.38);
    // Activeness 0 gives a width of 1, 0.5 gives 2 and 1 gives 3. At 3 the line starts at (8 - 3)
    // / 2 = 2.5, which keeps it centred in the strip.
    const double lineWidth = 1 + 2 * _activeness;
    painter.fillRect(QRectF((width() - lineWidth) / 2.0, 0, lineWidth, height()),
                     lerpColor(idle, scheme.primary, _activeness));
}

void MasterResizeHandle::enterEvent(QEnterEvent *)
{
    _hovered = true;
    _setActive(true);
}

void MasterResizeHandle::leaveEvent(QEvent *)
{
    _hovered = false;
    // Keyboard focus keeps the handle highlighted after the pointer has gone; focusOutEvent does
    // the reverse with _hovered.
    _setActive(hasFocus());
}

void MasterResizeHandle::focusInEvent(QFocusEvent *)
{
    _setActive(true);
}

void MasterResizeHandle::focusOutEvent(QFocusEvent *)
{
    _setActive(_hovered);
}

void MasterResizeHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Global coordinates are needed because the handle moves along with the drag; a position
    // relative to the handle would shift under the pointer.
    _lastX = event->globalPosition().x();
    emit dragStarted();
}

void MasterResizeHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const double x = event->globalPosition().x();
    // Each move reports just the distance since the previous one; the layout adds these up in
    // _dragWidth.
    const double dx = x - _lastX;
    _lastX = x;
    if (dx != 0)
        emit dragged(dx);
}

void MasterResizeHandle::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit collapseRequested();
}

void MasterResizeHandle::keyPressEvent(QKeyEvent *event)
{
    const double step = CollapsibleMasterDetail::kKeyStep;
    switch (event->key()) {
    case Qt::Key_Left: emit stepRequested(-step); break;
    case Qt::Key_Right: emit stepRequested(step); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: emit collapseRequested(); break;
    // Other keys go to the base class and skip the accept() below, so they can still reach the
    // parent widgets.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

// ---- CollapsibleMasterDetail ----------------------------------------------------------

CollapsibleMasterDetail::CollapsibleMasterDetail(const QString &memoryKey, QWidget *master, QWidget *detail,
                                                 QWidget *parent)
    : QWidget(parent), _key(memoryKey), _master(master), _detail(detail), _scope(new MasterDetailScope(this)),
      _width(MasterPaneMemory::instance().widthFor(memoryKey)),
      _collapsed(MasterPaneMemory::instance().collapsedFor(memoryKey))
{
    setObjectName(QStringLiteral("CollapsibleMasterDetail"));
    // Parented in this order, so the handle comes between the panes in the tab order.
    _master->setParent(this);
    _handle = new MasterResizeHandle(this);
    _detail->setParent(this);
    // A drag starts from the width on screen, not the stored one, which may be larger than the
    // window currently allows.
    connect(_handle, &MasterResizeHandle::dragStarted, this, [this] { _dragWidth = shownWidth(); });
    connect(_handle, &MasterResizeHandle::dragged, this, [this](double dx) { _dragTo(_dragWidth + dx); });
    // Each key press starts again from the shown width, which is at least 240. Left at the minimum
    // therefore asks for 224, which is above 190, so it neither narrows nor collapses the list.
    connect(_handle, &MasterResizeHandle::stepRequested, this, [this](double dx) {
        _dragWidth = shownWidth();
        _dragTo(_dragWidth + dx);
    });
    connect(_handle, &MasterResizeHandle::collapseRequested, this, [this] { setCollapsed(true); });
    _layout();
}

int CollapsibleMasterDetail::maxMasterWidth(int available)
{
    // For 1000 available this gives 480, for 720 it gives 360, and for 500 the 140 left over is
    // raised to 240. The result is never below kMinMasterWidth, which keeps the clamps that use it
    // as an upper bound valid.
    return std::max(kMinMasterWidth, std::min(kMaxMasterWidth, available - kDetailReserve));
}

int CollapsibleMasterDetail::shownWidth() const
{
    // Only the shown value is clamped; _width stays as it was. A stored 450 shows as 360 in a
    // layout 720 wide and as 450 again once there is room.
    return int(std::clamp(_width, double(kMinMasterWidth), double(maxMasterWidth(width()))));
}

void CollapsibleMasterDetail::setCollapsed(bool collapsed)
{
    // Recorded before the early return, since the memory is shared by key and may differ from this
    // layout's own state; record() itself skips equal values.
    MasterPaneMemory::instance().record(_key, std::nullopt, collapsed);
    if (collapsed == _collapsed)
        return;
    // Must be read before _layout() hides the panes, because Qt moves the focus away from a widget
    // that is being hidden.
    const bool focusInMaster = focusWidget() && (_master->isAncestorOf(focusWidget()) || _handle->hasFocus());
    _collapsed = collapsed;
    _layout();
    if (collapsed && focusInMaster)
        _detail->setFocus(Qt::OtherFocusReason);
    // Emitted last, so listeners that call collapsed() see the new state and geometry.
    emit _scope->collapsedChanged(collapsed);
}

void CollapsibleMasterDetail::adoptDetail()
{
    if (_detail->parentWidget() != this)
        _detail->setParent(this); // the last child, after the handle, as when built
    // Needed even when the parent was right, and setParent() hides a widget, so this is also what
    // shows the detail again.
    _layout();
}

void CollapsibleMasterDetail::_dragTo(double width)
{
    const int limit = maxMasterWidth(this->width());
    // _dragWidth follows the pointer below the minimum while the list stays at 240. At 200 the
    // list still shows 240 wide; at 189 it collapses. Without this separate value the collapse
    // threshold could not be reached in small moves.
    _dragWidth = std::clamp(width, 0.0, double(limit));
    if (_dragWidth < kCollapseBelow) {
        setCollapsed(true);
        return;
    }
    const double next = std::clamp(_dragWidth, double(kMinMasterWidth), double(limit));
    // Moves beyond either end change nothing, so they cost no layout and no write to the
    // preferences.
    if (next == _width)
        return;
    _width = next;
    _layout();
    MasterPaneMemory::instance().record(_key, next);
}

void CollapsibleMasterDetail::resizeEvent(QResizeEvent *)
{
    _layout();
}

void CollapsibleMasterDetail::_layout()
{
    const QRect area = rect();
    // The width is left untouched while collapsed, so the list returns at its former size.
    if (_collapsed) {
        _master->hide();
        _handle->hide();
        _detail->setGeometry(area);
        _detail->show();
        return;
    }
    const int shown = shownWidth();
    _master->setGeometry(0, 0, shown, area.height());
    _handle->setGeometry(shown, 0, MasterResizeHandle::kWidth, area.height());
    const int detailX = shown + MasterResizeHandle::kWidth;
    // With a list of 320 in a width of 1000, the detail starts at 328 and gets 672. In a layout
    // narrower than the list and handle together the difference is negative, hence the floor of 0.
    _detail->setGeometry(detailX, 0, std::max(0, area.width() - detailX), area.height());
    _master->show();
    _handle->show();
    _detail->show();
}

// ---- Show and hide buttons ------------------------------------------------------------

MasterDetailButton::MasterDetailButton(bool showsWhenCollapsed, IconButtonSize size, const QString &tooltip,
                                       QWidget *parent)
    : IconButton(QStringLiteral("sidebar"), tooltip, size, parent), _showsWhenCollapsed(showsWhenCollapsed)
{
    connect(this, &QToolButton::clicked, this, [this] {
        if (_scope && _active)
            _scope->toggle();
    });
    _update();
}

bool MasterDetailButton::event(QEvent *event)
{
    // ParentChange reaches only the widget that is reparented. When an ancestor is put into a
    // layout later, Show is the moment to look for the scope again.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        _attach();
    return IconButton::event(event);
}

void MasterDetailButton::_attach()
{
    MasterDetailScope *scope = MasterDetailScope::maybeOf(this);
    // The old scope is disconnected first, so a button moved between layouts reacts only to its
    // present one. An unchanged scope is not connected twice.
    if (scope != _scope) {
        if (_scope)
            disconnect(_scope, nullptr, this, nullptr);
        _scope = scope;
        if (scope)
            connect(scope, &MasterDetailScope::collapsedChanged, this, [this] { _update(); });
    }
    _update();
}

void MasterDetailButton::_update()
{
    _active = _scope && _scope->collapsed() == _showsWhenCollapsed;
    // An empty box while it does not apply: it stays in the tree to hear when it does.
    const int box = iconButtonMetrics(buttonSize()).box;
    setFixedSize(_active ? QSize(box, box) : QSize(0, 0));
    // An inactive button is still a visible widget of size zero, so it must leave the tab order or
    // the focus could land on nothing.
    setFocusPolicy(_active ? Qt::TabFocus : Qt::NoFocus);
}

ShowListButton::ShowListButton(QWidget *parent)
    : MasterDetailButton(true, IconButtonSize::large, QStringLiteral("Show list"), parent)
{
    setObjectName(QStringLiteral("ShowListButton"));
}

ShowListButton *ShowListButton::maybeOf(const QWidget *context)
{
    MasterDetailScope *scope = MasterDetailScope::maybeOf(context);
    // The new button has no parent: the caller has to place it, and it stays an empty box until it
    // finds its scope through event().
    return scope && scope->collapsed() ? new ShowListButton : nullptr;
}

HideListButton::HideListButton(QWidget *parent)
    : MasterDetailButton(false, IconButtonSize::medium, QStringLiteral("Hide list"), parent)
{
    setObjectName(QStringLiteral("HideListButton"));
}

} // namespace veltrana
