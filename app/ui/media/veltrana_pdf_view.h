#pragma once

// A PDF document at a web address, the PDF page of the media viewer.
//
// VeltranaWebPdfView downloads the document (PdfDownload: only a successful answer, at most
// PdfDownload::kDefaultMaxBytes) while it shows a 200-wide progress bar and "Loading PDF"
// with the percentage received (PdfViewStore), opens it with the media module's PDF document
// (Qt PDF, loaded the first time a document opens) and shows its pages in
// one vertical, continuous scroll on a grey page. A pill at the top right shows the current
// page and the page count ("3/12"; "0/0" before the document is open). A failed download or
// bytes that are not a readable PDF (or a missing media module) show "Unable to load pdf";
// nothing is retried.
//
// Pages are rendered off the user-interface thread, one at a time, only for the pages in
// view and next to it; a page still rendering shows the spinner. The render scale follows
// pdfRenderScale() and every page stays within kMaxPagePixels; rendered pages are kept
// while they fit kCachePixels, the farthest from the view dropped first, so a document of
// thousands of pages or of huge pages never holds more than that budget in memory.
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/media_module/media_module.h"
#include "app/ui/media/pdf_view_store.h"
#endif

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QSizeF>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace veltrana {

class PdfDownload;
class TextLabel;
class VeltranaLinearProgressIndicator;
class VisibleLoop;

inline constexpr qint64 kMaxPagePixels = 4096LL * 4096;
inline constexpr qint64 kCachePixels = 48LL * 1024 * 1024;

// The pixels per point a page is rendered at: the device pixel ratio times 2.5 within 3 to
// 5, at most 4096 over the page's longer side, at most 3 for a document of more than 60
// pages, at least 1; and then never more than a page of kMaxPagePixels allows.
double pdfRenderScale(double devicePixelRatio, QSizeF pagePoints, int pageCount);

// The pages of an open document in one vertical scroll.
class PdfPagesView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr int kPageGap = 8;
    static constexpr int kSpinnerSize = 20;

    // The document must outlive the view.
    explicit PdfPagesView(media::PdfDocument *document, QWidget *parent = nullptr);
    ~PdfPagesView() override;

    int pageCount() const { return int(_pages.size()); }
    // The page in the middle of the view, 0-based.
    int currentPage() const { return _current; }
    // Where a page lies in the scroll (content coordinates).
    QRectF pageRect(int page) const;
    void scrollToPage(int page);
    bool isRendered(int page) const { return _images.contains(page); }
    QSize renderedSize(int page) const;
    qint64 cachedPixels() const { return _cachedPixels; }
    int rendersStarted() const { return _rendersStarted; }
    // Whether a page is waiting for its render or rendering.
    bool isPending(int page) const;

signals:
    void currentPageChanged(int page);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _layout();
    void _updateCurrent();
    // Pages in view (and one either side), nearest to the middle first.
    std::vector<int> _wanted() const;
    void _renderNext();
    void _rendered(int page, const QImage &image, quint64 requestId);
    void _evict();
    QSize _renderSize(int page) const;

    media::PdfDocument *_document;
    std::vector<QSizeF> _pages; // points
    std::vector<double> _tops;
    double _scale = 1; // display pixels per point
    double _contentHeight = 0;
    int _current = 0;
    QHash<int, QImage> _images;
    QHash<int, QPixmap> _scaled; // the renders at the size shown
    qint64 _cachedPixels = 0;
    std::optional<int> _rendering;
    quint64 _requestId = 0;
    int _rendersStarted = 0;
    VisibleLoop *_spinner;
};

// The document view with its download, progress, error state and page pill.
class VeltranaWebPdfView : public QWidget
{
    Q_OBJECT

public:
    enum class State { downloading, opening, loaded, failed };

    explicit VeltranaWebPdfView(const QString &url, QWidget *parent = nullptr, qint64 maxBytes = 0);
    ~VeltranaWebPdfView() override;

    QString url() const { return _url.toString(); }
    State state() const { return _state; }
    PdfViewStore &store() { return *_store; }
    // The progress text shown while downloading.
    QString progressText() const;
    QString pillText() const;
    QString errorText() const;
    PdfPagesView *pagesView() const { return _pagesView; }

signals:
    void stateChanged(VeltranaWebPdfView::State state);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _setState(State state);
    void _open(const QByteArray &bytes);
    void _layoutChildren();

    QUrl _url;
    std::unique_ptr<PdfViewStore> _store;
    State _state = State::downloading;
    PdfDownload *_download;
    std::unique_ptr<media::PdfDocument> _document;
    PdfPagesView *_pagesView = nullptr;
    QWidget *_progress;
    VeltranaLinearProgressIndicator *_bar;
    TextLabel *_progressLabel;
    TextLabel *_error;
    QWidget *_pill;
};

// What other parts create on a stored PDF's address.
class VeltranaPdfView : public QWidget
{
    Q_OBJECT

public:
    explicit VeltranaPdfView(const QString &url, QWidget *parent = nullptr);
    VeltranaWebPdfView *webView() const { return _web; }

private:
    VeltranaWebPdfView *_web;
};

} // namespace veltrana
