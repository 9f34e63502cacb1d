#pragma once

// What the painted lists of the messaging home share: the set-up of a list view whose rows a
// delegate paints (no frame, pixel scrolling, no selection or editors, hover tracking, the
// background of what is behind), and the avatar photos their rows show, loaded once per URL
// through NetworkImageCache::loadScaled (decoded off the main thread into its bounded cache)
// and repainted when they arrive.
//
// Main thread only.

#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>

class QListView;

namespace veltrana {

void setUpPaintedList(QListView *view, const QString &objectName, const QString &accessibleName);

class ListPhotos
{
public:
    // Photos of side x side logical pixels for the view (repainted as they arrive).
    ListPhotos(QListView *view, int side);

    // The photo when it is here (a null image until then; the first ask starts loading it).
    const QImage &photo(const QString &url);

private:
    QListView *_view;
    int _side;
    QHash<QString, QImage> _photos;
    QSet<QString> _requested;
};

} // namespace veltrana
