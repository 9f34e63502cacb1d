/*
 * Runs one download from start() to a single succeeded() or failed(). The transfer's callbacks
 * feed _headers(), _read() and _done(), which check status, cap and length as they go and send
 * refusals to _fail(). They share _finished as a latch: once it is set, late callbacks do nothing.
 */
#include "app/ui/media/pdf_download.h"

#include "app/core/modules/network_module_loader.h"
#include "app/core/services/address_rules.h"

#include <QTimer>

namespace veltrana {

PdfDownload::PdfDownload(const QUrl &url, qint64 maxBytes, QObject *parent)
    : QObject(parent), _url(url), _maxBytes(maxBytes)
{
}

// Defined here because the header only forward-declares the two net classes, and unique_ptr needs
// their full types to delete them.
PdfDownload::~PdfDownload() = default;

void PdfDownload::start()
{
    if (_network || _finished)
        return;
    if (!isWebAddress(_url)) {
        // Reported from the event loop, like every other outcome.
        QTimer::singleShot(0, this, [this] { _fail(QStringLiteral("not an http or https address")); });
        return;
    }
    _network = makeHttpClient();
    net::HttpTransfer::Callbacks callbacks;
    callbacks.headers = [this](int status, qint64 declaredLength) { _headers(status, declaredLength); };
    callbacks.data = [this](const QByteArray &bytes) { _read(bytes); };
    callbacks.finished = [this](int status, int error, const QString &) { _done(status, error); };
    _transfer = _network->get(net::HttpRequest{_url, {}, net::HttpRequest::Cache::alwaysNetwork}, std::move(callbacks));
}

// Called again by _done(), so the final status is checked even when no headers were reported
// before; status 0 passes.
void PdfDownload::_headers(int status, qint64 declaredLength)
{
    if (_finished)
        return;
    if (status != 0 && (status < 200 || status > 299)) {
        _fail(QStringLiteral("the server answered %1").arg(status));
        return;
    }
    if (declaredLength >= 0) {
        _declared = declaredLength;
        if (_declared > _maxBytes)
            _fail(QStringLiteral("the document is larger than %1 bytes").arg(_maxBytes));
    }
}

void PdfDownload::_read(const QByteArray &chunk)
{
    if (_finished)
        return;
    if (_body.size() + chunk.size() > _maxBytes) {
        _fail(QStringLiteral("the document is larger than %1 bytes").arg(_maxBytes));
        return;
    }
    _body += chunk;
    const qint64 received = _body.size();
    // The total is never below the received count: with 100 declared and 120 received it is 120.
    emit progress(received, _declared >= 0 ? std::max(_declared, received) : received);
}

void PdfDownload::_done(int status, int error)
{
    if (_finished)
        return;
    if (error != 0) {
        _fail(QStringLiteral("the request failed (%1)").arg(error));
        return;
    }
    _headers(status, _declared);
    // _headers() may just have failed the download, and going on would emit a second outcome.
    if (_finished)
        return;
    // 90 bytes of 100 declared fail, while a body longer than declared passes. Without a declared
    // length (-1) nothing is compared.
    if (_declared >= 0 && _body.size() < _declared) {
        _fail(QStringLiteral("the body ended after %1 of %2 bytes").arg(_body.size()).arg(_declared));
        return;
    }
    _finished = true;
    _transfer.reset();
    emit succeeded(_body);
}

void PdfDownload::_fail(const QString &reason)
{
    if (_finished)
        return;
    _finished = true;
    _transfer.reset(); // possibly from inside one of its callbacks, which allows it
    _body.clear();
    emit failed(reason);
}

} // namespace veltrana
