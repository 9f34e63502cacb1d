/*
 * Loads images over HTTP for on-screen use, keeping decoded ones in memory and downloaded bytes in
 * a disk cache. A load is answered from memory if possible; otherwise the caller joins the waiters
 * for that URL, and the first of them starts the download. When the reply finishes, the image is
 * decoded, remembered and handed to the waiters, with a null image standing for failure.
 */
#include "app/ui/media/network_image_cache.h"

#include "app/core/logging/shared_logger.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTimer>

namespace veltrana {

namespace {

QImage decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The size is read before the pixels are decoded, so a huge image is scaled while reading.
    // With a limit of 1000, 4000x2000 would become 1000x500.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > NetworkImageCache::kMaxDimension || size.height() > NetworkImageCache::kMaxDimension))
        reader.setScaledSize(size.scaled(NetworkImageCache::kMaxDimension, NetworkImageCache::kMaxDimension,
                                         Qt::KeepAspectRatio));
    return reader.read();
}

} // namespace

NetworkImageCache::NetworkImageCache() : _network(new QNetworkAccessManager(this))
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!folder.isEmpty()) {
        auto *disk = new QNetworkDiskCache(this);
        disk->setCacheDirectory(QDir(folder).filePath(QStringLiteral("images")));
        disk->setMaximumCacheSize(200 * 1024 * 1024);
        _network->setCache(disk);
    }
    // Redirects are followed, but not from https down to http.
    _network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

NetworkImageCache &NetworkImageCache::instance()
{
    // Deliberately never deleted, so no destructor runs during static teardown, when Qt's
    // application object may be gone.
    static NetworkImageCache *cache = new NetworkImageCache();
    return *cache;
}

std::optional<QImage> NetworkImageCache::cached(const QUrl &url) const
{
    const auto it = _memory.constFind(url);
    return it == _memory.constEnd() ? std::nullopt : std::optional<QImage>(*it);
}

void NetworkImageCache::clearMemory()
{
    // Both go together: eviction relies on _order listing exactly the keys of _memory.
    _memory.clear();
    _order.clear();
}

void NetworkImageCache::load(const QUrl &url, QObject *receiver, std::function<void(const QImage &)> done)
{
    // A memory hit calls done before load() returns, so callers must be ready for that.
    if (const auto image = cached(url)) {
        done(*image);
        return;
    }
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // Answered from the event loop, like every other outcome.
        QTimer::singleShot(0, receiver ? receiver : this, [done = std::move(done)] { done(QImage()); });
        return;
    }
    auto &waiters = _pending[url];
    waiters.push_back({receiver, std::move(done)});
    // A download for this URL is already under way and will answer this waiter too.
    if (waiters.size() > 1)
        return;
    ++_downloadsStarted;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    QNetworkReply *reply = _network->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // The total is -1 when the server gives no length, hence the check on received bytes as
        // well. abort() still emits finished, so the waiters get their null image.
        if (received > kMaxBytes || total > kMaxBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { _finished(reply); });
}

void NetworkImageCache::_finished(QNetworkReply *reply)
{
    reply->deleteLater();
    // The requested URL, not the one reached after redirects, because _pending is keyed by it.
    const QUrl url = reply->request().url();
    QImage image;
    if (reply->error() == QNetworkReply::NoError) {
        const QByteArray bytes = reply->readAll();
        if (bytes.size() <= kMaxBytes)
            image = decode(bytes);
    }
    if (image.isNull())
        sharedLogger()->debug("A network image could not be loaded ({})", int(reply->error()));
    else
        _remember(url, image);
    // Taken out before the callbacks run, so a callback may call load() for the same URL again
    // without altering the list being walked.
    const std::vector<Waiter> waiters = _pending.take(url);
    for (const Waiter &waiter : waiters) {
        if (waiter.receiver)
            waiter.done(image);
    }
}

void NetworkImageCache::_remember(const QUrl &url, const QImage &image)
{
    // A URL already present keeps its place, so the oldest insertion is evicted first, however
    // recently it was used.
    if (!_memory.contains(url))
        _order.append(url);
    _memory.insert(url, image);
    while (_order.size() > kMemoryEntries)
        _memory.remove(_order.takeFirst());
}

} // namespace veltrana
