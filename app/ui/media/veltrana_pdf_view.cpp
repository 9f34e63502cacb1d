/*
 * Shows a PDF from its download to scrolling pages. The outer view moves through its states as the
 * download and then the document report back, and creates the pages view once the document is
 * open. The pages view computes a scale and the page tops from the viewport width; each layout or
 * scroll then updates the current page and asks for the next missing render. A finished render
 * enters a cache with a pixel budget and triggers the next request. The pages view uses the
 * document until it is destroyed, so it has to go first.
 */
#include "app/ui/media/veltrana_pdf_view.h"

#include "app/core/modules/media_module_loader.h"
#include "app/l10n/s.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/media/pdf_download.h"
#include "app/ui/progress/progress_indicators.h"
#include "app/ui/progress/progress_palette.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/theme.h"

#include "lib/rx/qt/bind_render.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

// The framework's grey the pages lie on.
constexpr QRgb kPdfPageBackground = 0xFF9E9E9E;
constexpr int kPdfBarWidth = 200;
constexpr int kPillTop = 32;
constexpr int kPillRight = 16;

// The current page and the page count on a translucent pill.
class PdfPagePill final : public QWidget
{
public:
    explicit PdfPagePill(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("pdfPagePill"));
        // The pill lies over the pages, so clicks and wheel turns on it must reach them.
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
    }

    QString text() const { return _text; }
    void setText(const QString &text)
    {
        if (text == _text)
            return;
        _text = text;
        setAccessibleName(QStringLiteral("Page ") + text);
        // This keeps the top left corner, so a longer text grows to the right. Owners call
        // _layoutChildren() afterwards to restore the right margin.
        resize(sizeHint());
        update();
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(themeTextTheme().labelMedium().font());
        return {8 + metrics.horizontalAdvance(_text) + 8, 4 + metrics.height() + 4};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const DynamicColors &colors = themeColors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 15, 15);
        p.fillPath(shape, withOpacity(colors.contrast, 0.3));
        p.setFont(themeTextTheme().labelMedium().font());
        p.setPen(colors.background);
        p.drawText(rect(), Qt::AlignCenter, _text);
    }

private:
    QString _text;
};

} // namespace

// The limits apply in order, and later ones win. An A4 page of 595 x 842 points at ratio 1 starts
// at 2.5, is raised to 3 and stays there, giving 1785 x 2526 pixels.
double pdfRenderScale(double devicePixelRatio, QSizeF pagePoints, int pageCount)
{
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    double scale = std::clamp(ratio * 2.5, 3.0, 5.0);
    const double longer = std::max(pagePoints.width(), pagePoints.height());
    if (longer > 0)
        scale = std::min(scale, 4096 / longer);
    if (pageCount > 60)
        scale = std::min(scale, 3.0);
    // This floor can undo the limit on the longer side: a strip of 10000 x 100 points gets 0.41
    // above, then 1, and is rendered 10000 pixels long.
    scale = std::max(scale, 1.0);
    const double area = pagePoints.width() * pagePoints.height();
    // Applied after the floor, so the result may be below 1: a page of 5000 x 5000 points ends at
    // about 0.82, which is 4096 x 4096 pixels.
    if (area > 0)
        scale = std::min(scale, std::sqrt(double(kMaxPagePixels) / area));
    return scale;
}

// ---------------------------------------------------------------------------------------------

PdfPagesView::PdfPagesView(media::PdfDocument *document, QWidget *parent)
    : QAbstractScrollArea(parent), _document(document),
      _spinner(new VisibleLoop(viewport(), VeltranaProgressIndicator::kPeriodMs))
{
    setObjectName(QStringLiteral("pdfPages"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    // The viewport paints no background, so the parent's grey shows between the pages.
    viewport()->setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("PDF pages"));
    // Set before _layout(), which already requests the first render.
    document->setRenderedCallback(
        [this](int page, const QImage &image, quint64 requestId) { _rendered(page, image, requestId); });
    const int count = document->pageCount();
    _pages.reserve(std::size_t(std::max(0, count)));
    for (int i = 0; i < count; ++i)
        _pages.push_back(document->pagePointSize(i));
    _layout();
}

// The document outlives this view and its callback holds this pointer, so the callback is cleared
// here.
PdfPagesView::~PdfPagesView() { _document->setRenderedCallback(nullptr); }

// Every page uses the one scale, and narrower pages are centred. In a viewport 816 wide with a
// widest page of 600 points, a page of 300 points is shown 400 wide at left 208. An unknown page
// gives an empty rectangle.
QRectF PdfPagesView::pageRect(int page) const
{
    if (page < 0 || page >= pageCount())
        return {};
    const QSizeF shown = _pages[std::size_t(page)] * _scale;
    const double left = (viewport()->width() - shown.width()) / 2;
    return QRectF(QPointF(left, _tops[std::size_t(page)]), shown);
}

// Empty for a page that is not cached, and 1 x 1 for one that could not be drawn.
QSize PdfPagesView::renderedSize(int page) const { return _images.value(page).size(); }

// Pages outside the wanted range are not pending, even when they have no render.
bool PdfPagesView::isPending(int page) const
{
    if (_images.contains(page))
        return false;
    const std::vector<int> wanted = _wanted();
    return std::find(wanted.begin(), wanted.end(), page) != wanted.end();
}

void PdfPagesView::scrollToPage(int page)
{
    // Leaves one gap visible above the page. The scroll bar clamps the value, so the last pages
    // may stop lower in the view, and an unknown page scrolls to the top.
    verticalScrollBar()->setValue(int(pageRect(page).top()) - kPageGap);
}

// Fits the widest page between two side gaps and stacks the pages with a gap before, between and
// after them. Two pages 100 points high at scale 2 get tops 8 and 216 and a content height of 424.
// Renders are kept, since their size does not depend on the viewport.
void PdfPagesView::_layout()
{
    double widest = 0;
    for (const QSizeF &page : _pages)
        widest = std::max(widest, page.width());
    // At least 1, so a viewport narrower than the two gaps still gives a positive scale.
    const double available = std::max(1, viewport()->width() - 2 * kPageGap);
    _scale = widest > 0 ? available / widest : 1;
    _tops.resize(_pages.size());
    double y = kPageGap;
    for (std::size_t i = 0; i < _pages.size(); ++i) {
        _tops[i] = y;
        y += _pages[i].height() * _scale + kPageGap;
    }
    _contentHeight = y;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(48);
    // Shrinking the range can move the value and so call scrollContentsBy() at once; _tops and
    // _contentHeight must be up to date by then.
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(_contentHeight)) - viewport()->height()));
    // Needed even when the value did not move, because the pages under it did.
    _updateCurrent();
    _renderNext();
    viewport()->update();
}

void PdfPagesView::_updateCurrent()
{
    if (_pages.empty())
        return;
    const double middle = verticalScrollBar()->value() + viewport()->height() / 2.0;
    // Finds the first page that starts below the middle and steps back one, so a gap belongs to
    // the page above it. With tops 8 and 216, a middle of 210 is page 0 and 216 is page 1. Above
    // the first top the result is held at 0.
    const auto it = std::upper_bound(_tops.begin(), _tops.end(), middle);
    const int page = std::max(0, int(it - _tops.begin()) - 1);
    if (page != _current) {
        _current = page;
        emit currentPageChanged(page);
    }
}

std::vector<int> PdfPagesView::_wanted() const
{
    std::vector<int> pages;
    if (_pages.empty())
        return pages;
    const double top = verticalScrollBar()->value();
    const double bottom = top + viewport()->height();
    // The last page starting at or above the top edge, found as in _updateCurrent().
    const int first = std::max(0, int(std::upper_bound(_tops.begin(), _tops.end(), top) - _tops.begin()) - 1);
    int last = first;
    while (last + 1 < pageCount() && _tops[std::size_t(last + 1)] < bottom)
        ++last;
    // One more page on each side, within the document: if pages 3 and 4 of ten are in view, the
    // result holds 2 to 5.
    for (int page = std::max(0, first - 1); page <= std::min(pageCount() - 1, last + 1); ++page)
        pages.push_back(page);
    const double middle = (top + bottom) / 2;
    // Pages equally far from the middle keep their order, so the earlier one is rendered first.
    std::stable_sort(pages.begin(), pages.end(), [&](int a, int b) {
        return std::abs(pageRect(a).center().y() - middle) < std::abs(pageRect(b).center().y() - middle);
    });
    return pages;
}

QSize PdfPagesView::_renderSize(int page) const
{
    const QSizeF points = _pages[std::size_t(page)];
    const double scale = pdfRenderScale(devicePixelRatioF(), points, pageCount());
    // At least one pixel each way, so a very thin page does not ask for an empty image.
    return QSize(std::max(1, int(std::lround(points.width() * scale))),
                 std::max(1, int(std::lround(points.height() * scale))));
}

// Run after each layout, scroll and finished render. The choice is made from the position at that
// moment, so pages scrolled past while another render was running are skipped.
void PdfPagesView::_renderNext()
{
    const std::vector<int> wanted = _wanted();
    bool pendingInView = false;
    for (int page : wanted)
        pendingInView = pendingInView || !_images.contains(page);
    // Done before the early return, so the spinner follows the scroll position even while a render
    // is running.
    _spinner->update(pendingInView);
    if (_rendering)
        return; // one at a time
    for (int page : wanted) {
        if (_images.contains(page))
            continue;
        _rendering = page;
        ++_rendersStarted;
        _requestId = _document->requestPage(page, _renderSize(page));
        return;
    }
}

void PdfPagesView::_rendered(int page, const QImage &image, quint64 requestId)
{
    // Only the answer to the outstanding request counts; page and id must both match.
    if (!_rendering || *_rendering != page || requestId != _requestId)
        return;
    _rendering.reset();
    // A page that cannot be drawn still takes its place, on white.
    QImage shown = image;
    // The white pixel is cached like a render and later stretched over the page. Without an entry,
    // _renderNext() would request the same page again and again.
    if (shown.isNull()) {
        shown = QImage(1, 1, QImage::Format_RGB32);
        shown.fill(Qt::white);
    } else if (shown.hasAlphaChannel()) {
        // Transparent parts are flattened onto white here, so the cached image needs no blending
        // later.
        QImage opaque(shown.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, shown);
        painter.end();
        shown = opaque;
    }
    _images.insert(page, shown);
    // _cachedPixels is the sum over _images. A page is requested only while it has no image, so
    // the insert above replaces nothing and no page is counted twice.
    _cachedPixels += qint64(shown.width()) * shown.height();
    _evict();
    viewport()->update();
    _renderNext();
}

// Drops the renders farthest from the middle until the rest fit. The budget is 50,331,648 pixels,
// or three pages of kMaxPagePixels. A4 pages at scale 3 take 4,508,910 each, so eleven fit and a
// twelfth drops one.
void PdfPagesView::_evict()
{
    if (_cachedPixels <= kCachePixels)
        return;
    const double middle = verticalScrollBar()->value() + viewport()->height() / 2.0;
    QList<int> pages = _images.keys();
    std::sort(pages.begin(), pages.end(), [&](int a, int b) {
        return std::abs(pageRect(a).center().y() - middle) > std::abs(pageRect(b).center().y() - middle);
    });
    for (int page : pages) {
        // The last image stays whatever its size, so there is something left to show.
        if (_cachedPixels <= kCachePixels || _images.size() <= 1)
            break;
        const QImage dropped = _images.take(page);
        // The copy goes with its render; paintEvent() compares sizes only and would otherwise keep
        // using the old copy after a new render.
        _scaled.remove(page);
        _cachedPixels -= qint64(dropped.width()) * dropped.height();
    }
}

void PdfPagesView::paintEvent(QPaintEvent *event)
{
    QPainter p(viewport());
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setRenderHint(QPainter::Antialiasing, true);
    const int offset = verticalScrollBar()->value();
    const QRect dirty = event->rect();
    const VeltranaProgressPalette palette = VeltranaProgressPalette::fromColorScheme(currentTheme().colorScheme);
    for (int page : _wanted()) {
        const QRectF shown = pageRect(page).translated(0, -offset);
        // _wanted() includes neighbours outside the view, which end here.
        if (!shown.intersects(dirty))
            continue;
        p.fillRect(shown, Qt::white);
        const auto it = _images.constFind(page);
        if (it != _images.constEnd()) {
            // Drawn from a copy at the shown size, so scrolling does not rescale the render.
            const QSize pixels = (shown.size() * devicePixelRatioF()).toSize();
            QPixmap &scaled = _scaled[page];
            // A new entry is a null pixmap of size 0 x 0, so it is filled here too. At ratio 2 a
            // page shown 400 x 500 gets a copy of 800 x 1000 pixels, and the ratio set on it makes
            // it draw at 400 x 500.
            if (scaled.size() != pixels) {
                scaled = QPixmap::fromImage(it->scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
                scaled.setDevicePixelRatio(devicePixelRatioF());
            }
            p.drawPixmap(shown.topLeft(), scaled);
        } else {
            const QRectF spinner(shown.center() - QPointF(kSpinnerSize / 2.0, kSpinnerSize / 2.0),
                                 QSizeF(kSpinnerSize, kSpinnerSize));
            paintSpinner(p, spinner, palette, _spinner->phase());
        }
    }
}

void PdfPagesView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Taken before _layout(), which changes the height and may clamp the value. The view stays at
    // the same share of the content: 500 of 1000 becomes 1000 of 2000.
    const double before = _contentHeight > 0 ? verticalScrollBar()->value() / _contentHeight : 0;
    _layout();
    verticalScrollBar()->setValue(int(before * _contentHeight));
}

// Replaces the base handling: pages are painted at the scroll offset, so nothing is moved and the
// whole viewport is repainted.
void PdfPagesView::scrollContentsBy(int, int)
{
    _updateCurrent();
    _renderNext();
    viewport()->update();
}

void PdfPagesView::wheelEvent(QWheelEvent *event)
{
    // Sideways scrolls belong to whatever pages around this view.
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    // Pixel deltas are used when the device gives them, else the wheel angle. A tie counts as
    // vertical.
    const bool sideways = pixels.isNull() ? std::abs(angle.x()) > std::abs(angle.y())
                                          : std::abs(pixels.x()) > std::abs(pixels.y());
    if (sideways) {
        // An ignored wheel event goes on to the parent widget.
        event->ignore();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void PdfPagesView::keyPressEvent(QKeyEvent *event)
{
    // Keys move the bar only; its value change leads to scrollContentsBy(), which updates the page
    // number and the renders.
    QScrollBar *bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Down:
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        return;
    case Qt::Key_Up:
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        return;
    case Qt::Key_PageDown:
    case Qt::Key_Space:
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        return;
    case Qt::Key_PageUp:
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        return;
    case Qt::Key_Home:
        bar->setValue(0);
        return;
    case Qt::Key_End:
        bar->setValue(bar->maximum());
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

// ---------------------------------------------------------------------------------------------

VeltranaWebPdfView::VeltranaWebPdfView(const QString &url, QWidget *parent, qint64 maxBytes)
    : QWidget(parent), _url(url), _store(std::make_unique<PdfViewStore>()),
      _download(new PdfDownload(_url, maxBytes > 0 ? maxBytes : PdfDownload::kDefaultMaxBytes, this)),
      _document(makePdfDocument())
{
    setObjectName(QStringLiteral("VeltranaWebPdfView"));
    // paintEvent() fills the whole widget, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);

    _progress = new QWidget(this);
    auto *column = new QVBoxLayout(_progress);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    _bar = new VeltranaLinearProgressIndicator(_progress);
    _bar->setFixedWidth(kPdfBarWidth);
    column->addWidget(_bar, 0, Qt::AlignHCenter);
    _progressLabel = new TextLabel(TextRole::labelMedium, S().loadingPdf(), _progress);
    _progressLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(_progressLabel, 0, Qt::AlignHCenter);

    _error = new TextLabel(TextRole::bodyMedium, S().unableToLoadPdf(), this);
    _error->setAlignment(Qt::AlignCenter);
    _error->setObjectName(QStringLiteral("pdfError"));
    _error->hide();

    auto *pill = new PdfPagePill(this);
    pill->setText(QStringLiteral("0/0"));
    _pill = pill;

    // Bound after the children exist, because the function ends in _layoutChildren(), which uses
    // _progress, _error and _pill.
    rx::bindRender(this, "VeltranaWebPdfView.progress", [this] {
        const std::optional<double> fraction =
            PdfViewStore::fraction(_store->pdfDownloadReceivedBytes.get(), _store->pdfDownloadTotalBytes.get());
        _bar->setValue(fraction);
        _progressLabel->setText(PdfViewStore::progressText(S().loadingPdf(), fraction));
        // The label's width changes with its text, so the column is centred again.
        _layoutChildren();
    });

    connect(_download, &PdfDownload::progress, this,
            [this](qint64 received, qint64 total) { _store->setPdfDownloadProgress(received, total); });
    connect(_download, &PdfDownload::failed, this, [this](const QString &) { _setState(State::failed); });
    connect(_download, &PdfDownload::succeeded, this, &VeltranaWebPdfView::_open);
    // Started after the connections are made, so no outcome can be missed.
    _download->start();
    _layoutChildren();
}

// Qt deletes child widgets in the base destructor, after members such as _document are gone. The
// pages view clears its callback on the document when it is destroyed, so it cannot wait for that.
VeltranaWebPdfView::~VeltranaWebPdfView()
{
    rx::unbindRender(this);
    delete _pagesView; // it renders from the document: it goes first
    _pagesView = nullptr;
}

void VeltranaWebPdfView::_open(const QByteArray &bytes)
{
    _setState(State::opening);
    _document->open(bytes, [this](bool ready) {
        // The answer counts only while the view is waiting for it.
        if (_state != State::opening)
            return;
        // A document that opens but has no pages is shown as a failure.
        if (!ready || _document->pageCount() <= 0) {
            _setState(State::failed);
            return;
        }
        // Created only now, since its constructor reads the page count and sizes from the open
        // document.
        _pagesView = new PdfPagesView(_document.get(), this);
        connect(_pagesView, &PdfPagesView::currentPageChanged, this, [this](int page) {
            // Pages count from 0 inside and from 1 on the pill: page 2 of 12 reads "3/12".
            static_cast<PdfPagePill *>(_pill)->setText(QStringLiteral("%1/%2").arg(page + 1).arg(_document->pageCount()));
            _layoutChildren();
        });
        // The current page starts at 0 and is signalled only on a change, so the first text is set
        // by hand.
        static_cast<PdfPagePill *>(_pill)->setText(QStringLiteral("1/%1").arg(_document->pageCount()));
        _setState(State::loaded);
    });
}

// Makes the children match the state before stateChanged() goes out, so receivers see the finished
// view. Setting the current state again does nothing.
void VeltranaWebPdfView::_setState(State state)
{
    if (state == _state)
        return;
    _state = state;
    _progress->setVisible(state == State::downloading || state == State::opening);
    _error->setVisible(state == State::failed);
    // A child created after its parent was shown stays hidden until this call.
    if (_pagesView)
        _pagesView->setVisible(state == State::loaded);
    _layoutChildren();
    emit stateChanged(state);
}

QString VeltranaWebPdfView::progressText() const { return _progressLabel->text(); }
QString VeltranaWebPdfView::pillText() const { return static_cast<PdfPagePill *>(_pill)->text(); }
// Asks whether the label would show within this view, so the answer is right even while the window
// itself is hidden.
QString VeltranaWebPdfView::errorText() const { return _error->isVisibleTo(this) ? _error->text() : QString(); }

// Centres the progress column, gives the error and the pages the full area and pins the pill to
// the top right. In a view 800 wide, a pill 40 wide starts at 744.
void VeltranaWebPdfView::_layoutChildren()
{
    const QSize progress = _progress->sizeHint();
    _progress->setGeometry((width() - progress.width()) / 2, (height() - progress.height()) / 2, progress.width(),
                           progress.height());
    _error->setGeometry(rect());
    if (_pagesView)
        _pagesView->setGeometry(rect());
    const QSize pill = _pill->sizeHint();
    _pill->setGeometry(width() - kPillRight - pill.width(), kPillTop, pill.width(), pill.height());
    // The pages view is created after the pill and would otherwise cover it.
    _pill->raise();
}

void VeltranaWebPdfView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _layoutChildren();
}

void VeltranaWebPdfView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kPdfPageBackground));
}

// ---------------------------------------------------------------------------------------------

VeltranaPdfView::VeltranaPdfView(const QString &url, QWidget *parent)
    : QWidget(parent), _web(new VeltranaWebPdfView(url, this))
{
    setObjectName(QStringLiteral("VeltranaPdfView"));
    auto *layout = new QVBoxLayout(this);
    // No margins, so the web view fills this widget completely.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_web);
}

} // namespace veltrana
