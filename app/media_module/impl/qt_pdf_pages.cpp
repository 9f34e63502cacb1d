/*
 * Loads a PDF from a buffer held in memory and has its pages drawn by a multi-threaded renderer,
 * passing results on through stored callbacks. A load may finish inside open() or later through
 * the status signal, and both ways end in _settle(), which answers the caller once.
 */
#include "qt_pdf_pages.h"

#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QPdfPageRenderer>

namespace veltrana::media {

QtPdfPages::QtPdfPages() : _document(new QPdfDocument(&_context)), _renderer(new QPdfPageRenderer(&_context))
{
    _renderer->setDocument(_document);
    _renderer->setRenderMode(QPdfPageRenderer::RenderMode::MultiThreaded);
    QObject::connect(_renderer, &QPdfPageRenderer::pageRendered, &_context,
                     [this](int page, QSize, const QImage &image, QPdfDocumentRenderOptions, quint64 requestId) {
                         if (_rendered)
                             _rendered(page, image, requestId);
                     });
    QObject::connect(_document, &QPdfDocument::statusChanged, &_context, [this](QPdfDocument::Status status) {
        if (status == QPdfDocument::Status::Error)
            _settle(false);
        else if (status == QPdfDocument::Status::Ready)
            _settle(true);
    });
}

QtPdfPages::~QtPdfPages()
{
    // Cleared first, so that a signal raised during the teardown finds nobody to call.
    _opened = nullptr;
    _rendered = nullptr;
    _renderer->disconnect(&_context);
    _document->disconnect(&_context);
    delete _renderer; // the renderer goes before the document it reads
    _renderer = nullptr;
    _document->close();
}

void QtPdfPages::open(const QByteArray &bytes, std::function<void(bool ready)> opened)
{
    _opened = std::move(opened);
    // QBuffer ignores setData() while it is open, so it is closed before the new bytes go in.
    _bytes.close();
    _bytes.setData(bytes);
    _bytes.open(QIODevice::ReadOnly);
    _document->load(&_bytes);
    // Covers a load already finished here. If the signal has settled it, _opened is empty and this
    // does nothing.
    if (_document->status() == QPdfDocument::Status::Error)
        _settle(false);
    else if (_document->status() == QPdfDocument::Status::Ready)
        _settle(true);
}

void QtPdfPages::_settle(bool ready)
{
    if (!_opened)
        return;
    // Taken out before the call, so a second status finds nothing and the running function
    // outlives its member.
    const auto opened = std::move(_opened);
    _opened = nullptr;
    if (!ready)
        _bytes.close();
    opened(ready);
}

int QtPdfPages::pageCount() const { return _document->pageCount(); }
QSizeF QtPdfPages::pagePointSize(int page) const { return _document->pagePointSize(page); }

quint64 QtPdfPages::requestPage(int page, QSize size)
{
    return _renderer->requestPage(page, size, QPdfDocumentRenderOptions());
}

void QtPdfPages::setRenderedCallback(std::function<void(int, const QImage &, quint64)> rendered)
{
    _rendered = std::move(rendered);
}

} // namespace veltrana::media
