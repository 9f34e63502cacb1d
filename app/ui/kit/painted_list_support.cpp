#include "app/ui/kit/painted_list_support.h"

#include "app/ui/kit/network_image_cache.h"
#include "app/ui/theme/ink.h"

#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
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
    view->setMouseTracking(true);
    view->setUniformItemSizes(false);
    view->setResizeMode(QListView::Adjust);
    view->setAutoFillBackground(false);
    view->viewport()->setAutoFillBackground(false);
    view->verticalScrollBar()->setSingleStep(24);
}

void ActivatableRowsView::mouseMoveEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    const int hovered = index.isValid() && isActivatable(index.row()) ? index.row() : -1;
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
    const int pixels = int(std::ceil(_side * _view->devicePixelRatioF()));
    const QSize box(pixels, pixels);
    if (const auto cached = NetworkImageCache::instance().cachedScaled(QUrl(url), box))
        return *_photos.insert(url, *cached);
    if (!_requested.contains(url)) {
        _requested.insert(url);
        QListView *view = _view;
        NetworkImageCache::instance().loadScaled(QUrl(url), box, view, [this, view, url](const QImage &image) {
            _photos.insert(url, image);
            view->viewport()->update();
        });
    }
    return none;
}

} // namespace veltrana
