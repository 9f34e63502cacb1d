#pragma once

// Pictures from the network (avatars, covers, previews): fetched once over HTTP(S) through a
// disk cache, decoded, and kept in a small in-memory cache by URL.
//
// Pictures shown at a fixed box in long lists (message images, video thumbnails) come through
// loadScaled(): decoded beside the user-interface thread straight to the box (scaled to cover
// it and cut to it), and kept in their own cache bounded by bytes, never at full size.
//
// Only http and https addresses are fetched; anything else fails at once. A response larger
// than kMaxBytes, a failed request or bytes that are no image fail too. Several requests for
// one URL share one download. Callbacks run on the main thread, and not at all once their
// receiver is gone. URLs are never logged (they may carry download tokens). Main thread only.

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace veltrana::net {
class HttpClient;
class HttpTransfer;
}

namespace veltrana {

class NetworkImageCache : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxBytes = 20 * 1024 * 1024;
    static constexpr int kMaxDimension = 4096; // decoded pictures are scaled down to fit
    static constexpr int kMemoryEntries = 128;

    static NetworkImageCache &instance();
    ~NetworkImageCache() override;

    static constexpr qint64 kScaledBytes = 48 * 1024 * 1024;

    // Calls done with the picture, or with a null image when it cannot be had.
    void load(const QUrl &url, QObject *receiver, std::function<void(const QImage &)> done);
    // The picture when it is in memory.
    std::optional<QImage> cached(const QUrl &url) const;
    // Calls done with the picture covering pixelSize exactly (scaled with its aspect kept,
    // the overflow cut evenly), or a null image when it cannot be had; decoded off the main
    // thread. Answered at once when it is in memory.
    void loadScaled(const QUrl &url, const QSize &pixelSize, QObject *receiver,
                    std::function<void(const QImage &)> done);
    std::optional<QImage> cachedScaled(const QUrl &url, const QSize &pixelSize) const;
    void clearMemory();

    int downloadsStarted() const { return _downloadsStarted; }

private:
    NetworkImageCache();
    struct Waiter
    {
        QPointer<QObject> receiver;
        std::function<void(const QImage &)> done;
        std::optional<QSize> scaled{}; // loadScaled(): the box
    };

    void _fetch(const QUrl &url, Waiter waiter);
    // The end of the download of url: its bytes, or none and why (the transfer's error, else
    // the answer's status).
    void _finished(QUrl url, QByteArray bytes, int error);
    void _remember(const QUrl &url, const QImage &image);
    // Decodes (bytes) or scales (image) to the box beside the main thread, then answers.
    void _scale(const QUrl &url, const QSize &box, QByteArray bytes, QImage image, Waiter waiter);
    void _rememberScaled(const QString &key, const QImage &image);

    std::unique_ptr<net::HttpClient> _network; // made at the first download
    std::map<QUrl, std::unique_ptr<net::HttpTransfer>> _downloads;
    QHash<QUrl, std::vector<Waiter>> _pending;
    QHash<QUrl, QImage> _memory;
    QList<QUrl> _order; // least recently stored first
    QHash<QString, std::vector<Waiter>> _scaling; // by scaledKeyText
    QHash<QString, QImage> _scaledMemory;          // by scaledKeyText
    QList<QString> _scaledOrder;                   // least recently used first
    qint64 _scaledBytes = 0;
    int _downloadsStarted = 0;
};

} // namespace veltrana
