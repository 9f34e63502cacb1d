/*
 * Configures list views for delegate-painted rows and keeps the photos those rows draw. A delegate
 * can ask for a photo on every paint: it gets the kept image, a cached one or a null image, and an
 * arriving image triggers the repaint that asks again.
 */
#include "app/screens/messaging/painted_list_support.h"

#include "app/ui/media/network_image_cache.h"

#include <QListView>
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

ListPhotos::ListPhotos(QListView *view, int side) : _view(view), _side(side) {}

// The reference may point into the hash, where a later insertion can move it, so use it before
// asking for another photo.
const QImage &ListPhotos::photo(const QString &url)
{
    static const QImage none;
    if (const auto found = _photos.constFind(url); found != _photos.constEnd())
        return *found;
    // Rounded up to whole device pixels: 30 logical pixels at a ratio of 1.25 are 37.5, so 38 are
    // loaded.
    const int pixels = int(std::ceil(_side * _view->devicePixelRatioF()));
    const QSize box(pixels, pixels);
    if (const auto cached = NetworkImageCache::instance().cachedScaled(QUrl(url), box))
        return *_photos.insert(url, *cached);
    // A URL stays in the set after its request, so repeated paints start one load. The callback
    // writes into this object, which must still exist when the image arrives.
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
