#pragma once

// PdfDocument on Qt PDF: a QPdfDocument read from a buffer and a multi-threaded page renderer.

#include "app/media_module/media_module.h"

#include <QBuffer>
#include <QObject>

class QPdfDocument;
class QPdfPageRenderer;

namespace veltrana::media {

class QtPdfPages final : public PdfDocument
{
public:
    QtPdfPages();
    ~QtPdfPages() override;

    void open(const QByteArray &bytes, std::function<void(bool ready)> opened) override;
    int pageCount() const override;
    QSizeF pagePointSize(int page) const override;
    quint64 requestPage(int page, QSize size) override;
    void setRenderedCallback(std::function<void(int page, const QImage &image, quint64 requestId)> rendered) override;

private:
    void _settle(bool ready);

    QBuffer _bytes;   // read by the document: goes after it
    QObject _context; // owns the document and the renderer; the connections end with it
    QPdfDocument *_document;
    QPdfPageRenderer *_renderer;
    std::function<void(bool)> _opened;
    std::function<void(int, const QImage &, quint64)> _rendered;
};

} // namespace veltrana::media
