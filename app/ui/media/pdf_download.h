#pragma once

// Fetches a document over HTTP(S) with a plain GET (no extra headers), reporting progress
// after every chunk: the bytes received so far and the response's length, or the bytes
// received when the response gives none.
//
// Only a successful answer counts: an address that is not http or https, a failed request,
// a status outside 200-299, a body larger than the cap (refused from the declared length
// before anything is read, or as soon as the received bytes pass it) and a body shorter than
// its declared length all end in failed() with a reason (never the address, which may carry
// a download token). Redirects are followed only to addresses as safe as the first.
// Main thread only; the download stops when the object goes.

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <memory>

namespace veltrana::net {
class HttpClient;
class HttpTransfer;
}

namespace veltrana {

class PdfDownload : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kDefaultMaxBytes = 100LL * 1024 * 1024;

    explicit PdfDownload(const QUrl &url, qint64 maxBytes = kDefaultMaxBytes, QObject *parent = nullptr);
    ~PdfDownload() override;

    // Starts the request (once).
    void start();
    bool isFinished() const { return _finished; }

signals:
    void progress(qint64 received, qint64 total);
    void succeeded(const QByteArray &body);
    void failed(const QString &reason);

private:
    void _headers(int status, qint64 declaredLength);
    void _read(const QByteArray &chunk);
    void _done(int status, int error);
    void _fail(const QString &reason);

    QUrl _url;
    qint64 _maxBytes;
    std::unique_ptr<net::HttpClient> _network; // made by start()
    std::unique_ptr<net::HttpTransfer> _transfer;
    QByteArray _body;
    qint64 _declared = -1;
    bool _finished = false;
};

} // namespace veltrana
