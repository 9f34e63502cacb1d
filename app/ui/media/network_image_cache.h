#pragma once

// Pictures from the network (avatars, covers, previews): fetched once over HTTP(S) through a
// disk cache, decoded, and kept in a small in-memory cache by URL.
//
// Only http and https addresses are fetched; anything else fails at once. A response larger
// than kMaxBytes, a failed request or bytes that are no image fail too. Several requests for
// one URL share one download. Callbacks run on the main thread, and not at all once their
// receiver is gone. URLs are never logged (they may carry download tokens). Main thread only.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace veltrana {

class NetworkImageCache : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxBytes = 20 * 1024 * 1024;
    static constexpr int kMaxDimension = 4096; // decoded pictures are scaled down to fit
    static constexpr int kMemoryEntries = 128;

    static NetworkImageCache &instance();

    // Calls done with the picture, or with a null image when it cannot be had.
    void load(const QUrl &url, QObject *receiver, std::function<void(const QImage &)> done);
    // The picture when it is in memory.
    std::optional<QImage> cached(const QUrl &url) const;
    void clearMemory();

    int downloadsStarted() const { return _downloadsStarted; }

private:
    NetworkImageCache();
    void _finished(QNetworkReply *reply);
    void _remember(const QUrl &url, const QImage &image);

    struct Waiter
    {
        QPointer<QObject> receiver;
        std::function<void(const QImage &)> done;
    };

    QNetworkAccessManager *_network;
    QHash<QUrl, std::vector<Waiter>> _pending;
    QHash<QUrl, QImage> _memory;
    QList<QUrl> _order; // least recently stored first
    int _downloadsStarted = 0;
};

} // namespace veltrana
