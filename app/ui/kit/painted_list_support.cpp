/*
 * Gives delegate-painted lists their set-up, keyboard movement, mouse handling and photos.
 * RowStops filters the key and focus events of the list, and of an optional field, before those
 * widgets see them, and moves the current row between the rows its predicate accepts.
 * ActivatableRowsView supplies isActivatable() as that predicate and keeps the hovered and pressed
 * rows, with -1 for none. ListPhotos answers from its own map, then from the shared cache, and
 * otherwise starts a load that repaints the view.
 */
#include "app/ui/kit/painted_list_support.h"

#include "app/ui/kit/network_image_cache.h"
#include "app/ui/theme/ink.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QUrl>

#include <cmath>

namespace veltrana {

void setUpPaintedList(QListView *view, const QString &objectName, const QString &accessibleName)
{
    view->setObjectName(objectName);
    view->setAccessibleName(accessibleName);
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without tracking, moves arrive only while a button is held, and rows would show no hover.
    view->setMouseTracking(true);
    view->setUniformItemSizes(false);
    view->setResizeMode(QListView::Adjust);
    view->setAutoFillBackground(false);
    view->viewport()->setAutoFillBackground(false);
    view->verticalScrollBar()->setSingleStep(24);
}

RowStops::RowStops(QListView *list, std::function<bool(int row)> isStop, QWidget *field)
    : QObject(list), _list(list), _isStop(std::move(isStop))
{
    list->installEventFilter(this);
    setField(field);
}

void RowStops::setField(QWidget *field)
{
    if (_field)
        _field->removeEventFilter(this);
    _field = field;
    if (field)
        field->installEventFilter(this);
}

// With stops at rows 1 and 3 of five, stopAfter(1, 1) gives 3, stopAfter(3, 1) gives -1 and
// stopAfter(5, -1) gives 3.
int RowStops::stopAfter(int row, int step) const
{
    const int count = _list->model() ? _list->model()->rowCount() : 0;
    for (int next = row + step; next >= 0 && next < count; next += step)
        if (_isStop(next))
            return next;
    return -1;
}

// Needs a model; eventFilter() checks for one before it gets here.
void RowStops::moveTo(int row)
{
    const QModelIndex index = _list->model()->index(row, 0);
    _list->setCurrentIndex(index);
    _list->scrollTo(index);
    _list->viewport()->update();
}

bool RowStops::eventFilter(QObject *watched, QEvent *event)
{
    if (!_list->model())
        return false;
    // Focus by mouse is left out, so a click doesn't make the first stop current. A plain
    // setFocus() has OtherFocusReason and counts as the keyboard.
    const auto byKeyboard = [](Qt::FocusReason reason) {
        return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason ||
               reason == Qt::OtherFocusReason;
    };
    if (watched == _list && event->type() == QEvent::FocusIn &&
        byKeyboard(static_cast<QFocusEvent *>(event)->reason())) {
        // Reached by the keyboard: a stop is current (the first, unless one already is).
        const QModelIndex current = _list->currentIndex();
        if (!current.isValid() || !_isStop(current.row()))
            if (const int first = stopAfter(-1, 1); first >= 0)
                moveTo(first);
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    // Arrow keys may carry the keypad modifier, on the number pad for instance, so it doesn't
    // count as one.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    if (_field && watched == _field && key->key() == Qt::Key_Down) {
        const int first = _list->isVisible() ? stopAfter(-1, 1) : -1;
        if (first < 0)
            return false;
        // Focus comes first: its FocusIn keeps an older current stop if there is one, and moveTo()
        // then puts the first stop in its place.
        _list->setFocus(Qt::TabFocusReason);
        moveTo(first);
        return true;
    }
    if (watched != _list || (key->key() != Qt::Key_Up && key->key() != Qt::Key_Down))
        return false;
    const int step = key->key() == Qt::Key_Down ? 1 : -1;
    const int current = _list->currentIndex().isValid() ? _list->currentIndex().row() : -1;
    // With no current row, Up starts past the end and reaches the last stop, while Down starts at
    // -1 and reaches the first.
    const int from = current < 0 && step < 0 ? _list->model()->rowCount() : current;
    if (const int next = stopAfter(from, step); next >= 0)
        moveTo(next);
    else if (step < 0 && _field && _field->isVisible())
        _field->setFocus(Qt::BacktabFocusReason);
    // Consumed even when there is no further stop, or the list's own arrow handling could land on
    // a row that isn't one.
    return true;
}

// The predicate calls a pure virtual method. That works because RowStops merely stores it during
// construction and first calls it when asked for a stop.
ActivatableRowsView::ActivatableRowsView(QWidget *parent)
    : QListView(parent), _stops(new RowStops(this, [this](int row) { return isActivatable(row); }))
{
}

void ActivatableRowsView::mouseMoveEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    const int hovered = index.isValid() && isActivatable(index.row()) ? index.row() : -1;
    // Repaints only when the hovered row changes, not at every mouse move.
    if (hovered != _hovered) {
        _hovered = hovered;
        setActingPointer(this, hovered >= 0);
        viewport()->update();
    }
}

void ActivatableRowsView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid() && isActivatable(index.row())) {
        setCurrentIndex(index);
        _pressed = index.row();
        viewport()->update();
    }
}

void ActivatableRowsView::mouseReleaseEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Cleared before activateRow(), so the pressed shade goes whatever the activation does.
    // Pressing row 3 and releasing on row 4 opens nothing.
    const int pressed = _pressed;
    _pressed = -1;
    viewport()->update();
    if (pressed >= 0 && index.isValid() && index.row() == pressed && event->button() == Qt::LeftButton)
        activateRow(pressed);
}

void ActivatableRowsView::leaveEvent(QEvent *event)
{
    QListView::leaveEvent(event);
    _hovered = -1;
    viewport()->update();
}

void ActivatableRowsView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        // The row is -1 when none is current, and it isn't checked here, so activateRow() must
        // accept both that and rows that aren't activatable.
        activateRow(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
    viewport()->update();
}

void ActivatableRowsView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    scheduleDelayedItemsLayout();
}

ListPhotos::ListPhotos(QListView *view, int side) : _view(view), _side(side) {}

const QImage &ListPhotos::photo(const QString &url)
{
    static const QImage none;
    if (const auto found = _photos.constFind(url); found != _photos.constEnd())
        return *found;
    // Physical pixels, rounded up: a side of 33 at ratio 1.25 is 41.25 and asks for 42.
    const int pixels = int(std::ceil(_side * _view->devicePixelRatioF()));
    const QSize box(pixels, pixels);
    if (const auto cached = NetworkImageCache::instance().cachedScaled(QUrl(url), box))
        return *_photos.insert(url, *cached);
    // Delegates ask at each paint; the set keeps that to one load per URL.
    if (!_requested.contains(url)) {
        _requested.insert(url);
        QListView *view = _view;
        NetworkImageCache::instance().loadScaled(QUrl(url), box, view, [this, view, url](const QImage &image) {
            // A failed load stores a null image, which later calls return without asking again.
            _photos.insert(url, image);
            view->viewport()->update();
        });
    }
    return none;
}

} // namespace veltrana
