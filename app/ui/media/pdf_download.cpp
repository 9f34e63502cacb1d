#include "app/ui/media/pdf_download.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace veltrana {

PdfDownload::PdfDownload(const QUrl &url, qint64 maxBytes, QObject *parent)
    : QObject(parent), _url(url), _maxBytes(maxBytes), _network(new QNetworkAccessManager(this))
{
    _network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

PdfDownload::~PdfDownload()
{
    if (_reply) {
        _reply->disconnect(this);
        _reply->abort();
    }
}

void PdfDownload::start()
{
    if (_reply || _finished)
        return;
    const QString scheme = _url.scheme().toLower();
    if (!_url.isValid() || _url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // Reported from the event loop, like every other outcome.
        QTimer::singleShot(0, this, [this] { _fail(QStringLiteral("not an http or https address")); });
        return;
    }
    QNetworkRequest request(_url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    _reply = _network->get(request);
    connect(_reply, &QNetworkReply::metaDataChanged, this, &PdfDownload::_metaData);
    connect(_reply, &QNetworkReply::readyRead, this, &PdfDownload::_read);
    connect(_reply, &QNetworkReply::finished, this, &PdfDownload::_done);
}

void PdfDownload::_metaData()
{
    if (!_reply || _finished)
        return;
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        if (code >= 300 && code < 400)
            return; // a redirect the manager follows
        if (code < 200 || code > 299) {
            _fail(QStringLiteral("the server answered %1").arg(code));
            return;
        }
    }
    const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid()) {
        _declared = length.toLongLong();
        if (_declared > _maxBytes)
            _fail(QStringLiteral("the document is larger than %1 bytes").arg(_maxBytes));
    }
}

void PdfDownload::_read()
{
    if (!_reply || _finished)
        return;
    const QByteArray chunk = _reply->readAll();
    if (chunk.isEmpty())
        return;
    if (_body.size() + chunk.size() > _maxBytes) {
        _fail(QStringLiteral("the document is larger than %1 bytes").arg(_maxBytes));
        return;
    }
    _body += chunk;
    const qint64 received = _body.size();
    emit progress(received, _declared >= 0 ? std::max(_declared, received) : received);
}

void PdfDownload::_done()
{
    if (!_reply || _finished)
        return;
    _read();
    if (_finished)
        return;
    QNetworkReply *reply = _reply;
    if (reply->error() != QNetworkReply::NoError) {
        _fail(QStringLiteral("the request failed (%1)").arg(int(reply->error())));
        return;
    }
    _metaData();
    if (_finished)
        return;
    if (_declared >= 0 && _body.size() < _declared) {
        _fail(QStringLiteral("the body ended after %1 of %2 bytes").arg(_body.size()).arg(_declared));
        return;
    }
    _finished = true;
    reply->disconnect(this);
    reply->deleteLater();
    emit succeeded(_body);
}

void PdfDownload::_fail(const QString &reason)
{
    if (_finished)
        return;
    _finished = true;
    if (QNetworkReply *reply = _reply) {
        // Ended from the event loop: the reply may be inside one of its own signals now.
        reply->disconnect(this);
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        reply->deleteLater();
    }
    _body.clear();
    emit failed(reason);
}

} // namespace veltrana
