/*
 * Turns picture URLs into images along two paths that share one download. load() and loadScaled()
 * answer from memory at once or queue a Waiter in _pending; the first waiter for a URL starts the
 * transfer, and _finished() takes the whole queue when it ends. Whole pictures are decoded there
 * and stored by _remember(), while boxed ones go on to _scale(), which queues them again in
 * _scaling, works on a pool thread and stores through _rememberScaled(). The maps and lists are
 * touched on the main thread alone, so they carry no locks.
 */
#include "app/ui/kit/network_image_cache.h"

#include "app/core/logging/shared_logger.h"
#include "app/core/modules/network_module_loader.h"
#include "app/core/services/address_rules.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QStandardPaths>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace veltrana {

namespace {

// Negative, so it can't be mistaken for an HTTP status, which reaches _finished() through the same
// parameter.
constexpr int kTooLarge = -2; // the download's error when the picture passes kMaxBytes

QImage decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The reader scales while decoding: 8192x4096 comes out as 4096x2048. A format that doesn't
    // tell its size beforehand is read as it is.
    if (size.isValid() && (size.width() > NetworkImageCache::kMaxDimension || size.height() > NetworkImageCache::kMaxDimension))
        reader.setScaledSize(size.scaled(NetworkImageCache::kMaxDimension, NetworkImageCache::kMaxDimension,
                                         Qt::KeepAspectRatio));
    return reader.read();
}

// The picture of bytes (or image, when bytes are empty) covering box exactly.
QImage coverImage(const QByteArray &bytes, QImage image, const QSize &box)
{
    if (box.isEmpty())
        return {};
    if (!bytes.isEmpty()) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        // Decoded straight to (about) the size it is shown at; the orientation is applied
        // after reading, so a turned picture is measured once it is read.
        if (size.isValid() && !reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
            reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatioByExpanding));
        image = reader.read();
    }
    if (image.isNull())
        return {};
    // Scales until both sides reach the box, then cuts the middle out. A 400x300 picture for a
    // 100x100 box becomes 133x100 and is cut from x = 16.
    if (image.size() != box) {
        const QSize covering = image.size().scaled(box, Qt::KeepAspectRatioByExpanding);
        if (covering != image.size())
            image = image.scaled(covering, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image = image.copy(QRect(QPoint((image.width() - box.width()) / 2, (image.height() - box.height()) / 2), box));
    }
    // Converted here, on the worker, to a format QPainter draws quickly, so painting doesn't pay
    // for it.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The box is part of the key, so one URL shown at two sizes has two entries, each with its own
// place in the eviction order.
QString scaledKeyText(const QUrl &url, const QSize &box)
{
    return QString::number(box.width()) + QLatin1Char('x') + QString::number(box.height()) + QLatin1Char(' ')
           + url.toString();
}

} // namespace

NetworkImageCache::NetworkImageCache() = default;

// Defined here and not in the header, where HttpClient and HttpTransfer are only declared: the
// unique_ptr members need the complete types to delete them.
NetworkImageCache::~NetworkImageCache() = default;

NetworkImageCache &NetworkImageCache::instance()
{
    // Never deleted, so its destructor doesn't run among the static objects at exit.
    static NetworkImageCache *cache = new NetworkImageCache();
    return *cache;
}

std::optional<QImage> NetworkImageCache::cached(const QUrl &url) const
{
    const auto it = _memory.constFind(url);
    return it == _memory.constEnd() ? std::nullopt : std::optional<QImage>(*it);
}

// Entries, orders and the byte count must go together, as eviction relies on their agreement.
// Downloads and scalings under way are left alone and store their results afterwards.
void NetworkImageCache::clearMemory()
{
    _memory.clear();
    _order.clear();
    _scaledMemory.clear();
    _scaledOrder.clear();
    _scaledBytes = 0;
}

std::optional<QImage> NetworkImageCache::cachedScaled(const QUrl &url, const QSize &pixelSize) const
{
    const auto it = _scaledMemory.constFind(scaledKeyText(url, pixelSize));
    return it == _scaledMemory.constEnd() ? std::nullopt : std::optional<QImage>(*it);
}

void NetworkImageCache::loadScaled(const QUrl &url, const QSize &pixelSize, QObject *receiver,
                                   std::function<void(const QImage &)> done)
{
    const QString key = scaledKeyText(url, pixelSize);
    if (const auto it = _scaledMemory.constFind(key); it != _scaledMemory.constEnd()) {
        // A hit moves the key to the young end, which keeps it from eviction longer.
        // cachedScaled() is const and leaves the order as it is.
        _scaledOrder.removeOne(key);
        _scaledOrder.append(key);
        done(*it);
        return;
    }
    Waiter waiter{receiver, std::move(done), pixelSize};
    // A whole picture already in memory is scaled from there, with no download; the empty bytes
    // tell coverImage() to use the image.
    if (const auto image = cached(url)) {
        _scale(url, pixelSize, {}, *image, std::move(waiter));
        return;
    }
    _fetch(url, std::move(waiter));
}

void NetworkImageCache::_scale(const QUrl &url, const QSize &box, QByteArray bytes, QImage image, Waiter waiter)
{
    const QString key = scaledKeyText(url, box);
    // The first waiter for this URL and box starts the work, and later ones join its queue
    // whatever source they bring.
    auto &waiters = _scaling[key];
    waiters.push_back(std::move(waiter));
    if (waiters.size() > 1)
        return; // already being decoded
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        const QImage scaled = watcher->result();
        if (!scaled.isNull())
            _rememberScaled(key, scaled);
        // Taken out before the callbacks run, so a callback may ask for the same key again without
        // disturbing the list being walked.
        const std::vector<Waiter> answered = _scaling.take(key);
        for (const Waiter &w : answered)
            if (w.receiver)
                w.done(scaled);
    });
    // The future is set after the connection, so the finished signal can't be missed. The worker
    // holds its own bytes and image and touches no member.
    watcher->setFuture(QtConcurrent::run([bytes = std::move(bytes), image = std::move(image), box] {
        return coverImage(bytes, image, box);
    }));
}

void NetworkImageCache::_rememberScaled(const QString &key, const QImage &image)
{
    // An entry being replaced gives its bytes back first, or the total would count it twice.
    if (const auto it = _scaledMemory.constFind(key); it != _scaledMemory.constEnd()) {
        _scaledBytes -= it->sizeInBytes();
        _scaledOrder.removeOne(key);
    }
    _scaledMemory.insert(key, image);
    _scaledOrder.append(key);
    _scaledBytes += image.sizeInBytes();
    // At 1000x1000 pixels and 4 bytes each, twelve pictures fit in the 48 MiB and a thirteenth
    // pushes out the oldest. The newest stays even if it alone passes the bound.
    while (_scaledBytes > kScaledBytes && _scaledOrder.size() > 1) {
        const QString oldest = _scaledOrder.takeFirst();
        _scaledBytes -= _scaledMemory.take(oldest).sizeInBytes();
    }
}

void NetworkImageCache::load(const QUrl &url, QObject *receiver, std::function<void(const QImage &)> done)
{
    if (const auto image = cached(url)) {
        done(*image);
        return;
    }
    _fetch(url, Waiter{receiver, std::move(done)});
}

void NetworkImageCache::_fetch(const QUrl &url, Waiter waiter)
{
    if (!isWebAddress(url)) {
        // Answered from the event loop, like every other outcome.
        QObject *context = waiter.receiver ? waiter.receiver.data() : this;
        // The receiver is the timer's context, so the answer is dropped if the receiver is
        // destroyed first.
        QTimer::singleShot(0, context, [done = std::move(waiter.done)] { done(QImage()); });
        return;
    }
    // An entry in _pending means a download is under way; requests that find one just wait with it
    // and aren't counted in _downloadsStarted.
    auto &waiters = _pending[url];
    waiters.push_back(std::move(waiter));
    if (waiters.size() > 1)
        return;
    ++_downloadsStarted;
    if (!_network) {
        // Made at the first download: the network module is opened then, not with the cache.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        _network = makeHttpClient(folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("images")),
                                  200 * 1024 * 1024);
    }
    // Shared because the data callback fills the buffer and the finished callback hands it on.
    auto body = std::make_shared<QByteArray>();
    net::HttpTransfer::Callbacks callbacks;
    // Stops a response by its declared length before the body arrives. The length may be missing
    // or too low, so the data callback counts the real bytes as well.
    callbacks.headers = [this, url](int, qint64 declared) {
        if (declared > kMaxBytes)
            _finished(url, {}, kTooLarge);
    };
    callbacks.data = [this, url, body](const QByteArray &bytes) {
        *body += bytes;
        if (body->size() > kMaxBytes)
            _finished(url, {}, kTooLarge);
    };
    callbacks.finished = [this, url, body](int status, int error, const QString &) {
        const bool ok = error == 0 && status >= 200 && status <= 299;
        _finished(url, ok ? std::move(*body) : QByteArray(), error != 0 ? error : status);
    };
    // The map owns the transfer until _finished() erases it.
    _downloads[url] = _network->get(net::HttpRequest{url, {}, net::HttpRequest::Cache::preferCache},
                                    std::move(callbacks));
}

// The arguments are taken by value because erasing the transfer can destroy the callback whose
// captures they came from.
void NetworkImageCache::_finished(QUrl url, QByteArray bytes, int error)
{
    _downloads.erase(url); // from inside its own callback, which allows it
    std::vector<Waiter> waiters = _pending.take(url);
    // Whole pictures are decoded here (and kept); boxes beside the main thread.
    const bool wantsWhole = std::any_of(waiters.begin(), waiters.end(), [](const Waiter &w) { return !w.scaled; });
    QImage image;
    if (wantsWhole && !bytes.isEmpty())
        image = decode(bytes);
    // When only boxes are wanted, undecodable bytes aren't noticed here; their waiters get a null
    // image from _scale().
    if (bytes.isEmpty() || (wantsWhole && image.isNull()))
        sharedLogger()->debug("A network image could not be loaded ({})", error);
    // Failures aren't stored, so the next request for the URL tries again.
    if (!image.isNull())
        _remember(url, image);
    for (Waiter &waiter : waiters) {
        if (!waiter.receiver)
            continue;
        if (!waiter.scaled)
            waiter.done(image);
        else if (bytes.isEmpty())
            waiter.done(QImage());
        else
            _scale(url, *waiter.scaled, bytes, {}, std::move(waiter));
    }
}

void NetworkImageCache::_remember(const QUrl &url, const QImage &image)
{
    // A URL stored again keeps its old place, so _order holds each URL once and its size matches
    // the map's.
    if (!_memory.contains(url))
        _order.append(url);
    _memory.insert(url, image);
    while (_order.size() > kMemoryEntries)
        _memory.remove(_order.takeFirst());
}

} // namespace veltrana
