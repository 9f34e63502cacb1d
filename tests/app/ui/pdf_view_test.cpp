// The PDF view against a loopback HTTP server: progress while the body arrives, pages in
// one scroll with the page pill, and the error for a refused status, a truncated body, an
// oversized one and bytes that are no PDF; the render scale, and documents of thousands of
// pages or of huge pages held within the pixel budget.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN
#include "app/core/modules/media_module_loader.h"
#include "app/ui/media/pdf_view_store.h"
#include "app/ui/media/veltrana_pdf_view.h"
#include "app/ui/theme/motion.h"

#include "lib/rx/reaction.h"
#endif

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QScrollBar>
#include <QTest>

namespace veltrana {

namespace {

// A document of pages of a size (in points), each page filled with a colour and numbered.
QByteArray makePdf(int pages, QSizeF points = QSizeF(612, 792))
{
    // The buffer writes straight into this array, so it is declared first and outlives buffer,
    // writer and painter.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // At 72 dots per inch one painter unit is one point, so the sizes and positions below can be
    // given in points.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(points, QPageSize::Point));
    // Without margins the painter's origin is the corner of the sheet and the drawable area is the
    // full page size.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        // Starting the painter already opens the first page. Calling newPage() for page 0 as well
        // would put an empty sheet in front and make every page count one too high.
        if (page > 0)
            writer.newPage();
        // Half the width and half the height cover the upper left quarter: 306 x 396 of a 612 x
        // 792 page. The index counts from 0, so "Page 1" is green and "Page 2" is blue.
        painter.fillRect(QRectF(QPointF(0, 0), points / 2), page % 2 ? Qt::blue : Qt::green);
        painter.drawText(QPointF(20, 40), QStringLiteral("Page %1").arg(page + 1));
    }
    // Ending the painter completes the document; before that the array does not yet hold a whole
    // PDF.
    painter.end();
    return bytes;
}

// Labels any body as a PDF, even one that is none, so a test for bad bytes reaches the opening
// step with a content type that raises no objection. Status, declared length and chunking keep
// their defaults until a test changes them.
test::LoopbackHttpServer::Response pdfResponse(const QByteArray &body)
{
    test::LoopbackHttpServer::Response response;
    response.body = body;
    response.contentType = "application/pdf";
    return response;
}

} // namespace

class PdfViewTest : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests of the class, so whatever one test serves is still there for the next.
    // Each test therefore uses paths of its own, and "/missing.pdf" must never be served.
    test::LoopbackHttpServer _server;

    // Gives back a shown widget of 800 x 600 that the caller owns. The fixed size matters to the
    // tests that scroll or sample a pixel. A maxBytes of 0 sets no cap that the ordinary documents
    // here would meet; the tests of the cap pass 1000.
    std::unique_ptr<VeltranaWebPdfView> view(const QString &path, qint64 maxBytes = 0)
    {
        auto widget = std::make_unique<VeltranaWebPdfView>(_server.url(path).toString(), nullptr, maxBytes);
        widget->resize(800, 600);
        widget->show();
        return widget;
    }

private slots:
    // Switched off for the whole class, so that states and pixels are compared without a
    // transition under way; cleanupTestCase() switches animations on again.
    void initTestCase() { motion::setAnimationsEnabled(false); }
    void cleanupTestCase() { motion::setAnimationsEnabled(true); }

    // A percentage needs a total that is known and not yet reached. 1 of 200 is 0.5% and shows as
    // 1%, while 200 of 200 drops the number because opening the document has no measurable
    // progress. Without a declared length the total equals the bytes received, as in 5000 of 5000,
    // and so falls under the same rule.
    void theProgressTextFollowsTheCounts_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("determinate");
        QTest::newRow("before the first chunk") << qint64(0) << qint64(0) << QStringLiteral("Loading PDF") << false;
        QTest::newRow("a third") << qint64(1) << qint64(3) << QStringLiteral("Loading PDF 33%") << true;
        QTest::newRow("a half percent rounds up") << qint64(1) << qint64(200) << QStringLiteral("Loading PDF 1%") << true;
        QTest::newRow("forty-two") << qint64(42) << qint64(100) << QStringLiteral("Loading PDF 42%") << true;
        QTest::newRow("all received, opening") << qint64(200) << qint64(200) << QStringLiteral("Loading PDF") << false;
        QTest::newRow("no length given") << qint64(5000) << qint64(5000) << QStringLiteral("Loading PDF") << false;
    }

    void theProgressTextFollowsTheCounts()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(QString, text);
        QFETCH(bool, determinate);
        const std::optional<double> fraction = PdfViewStore::fraction(received, total);
        // An empty optional stands for indeterminate. It is compared apart from the text, so a
        // wrong fraction is not hidden by a text that happens to fit.
        QCOMPARE(fraction.has_value(), determinate);
        QCOMPARE(PdfViewStore::progressText(QStringLiteral("Loading PDF"), fraction), text);
    }

    void theStoreChangesBothCountsInOneAction()
    {
        PdfViewStore store;
        int runs = 0;
        // The reaction runs once on creation, which is how it learns what it depends on. Setting
        // both counts in one action adds a single run and makes 2; two separate changes would make
        // 3 and would let a reader see a new received count beside an old total.
        rx::Disposer watch = rx::autorun("watch", [&] {
            store.pdfDownloadReceivedBytes.get();
            store.pdfDownloadTotalBytes.get();
            ++runs;
        });
        store.setPdfDownloadProgress(10, 40);
        QCOMPARE(runs, 2);
        QCOMPARE(store.toString(), std::string("pdfDownloadReceivedBytes: 10,\npdfDownloadTotalBytes: 40\n    "));
    }

    // The first rows agree with 2.5 times the device pixel ratio and a floor of 3: 1.5 gives 3.75,
    // 2 gives 5, and 1 gives 3 rather than 2.5. Beyond 60 pages the scale stops at 3. A large page
    // is limited by its longer side to 4096 pixels: 4096 / 2000 = 2.048 and 4096 / 8000 = 0.512.
    void theRenderScaleFollowsTheScreenThePageAndTheLength_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QSizeF>("page");
        QTest::addColumn<int>("pages");
        QTest::addColumn<double>("scale");
        QTest::newRow("1x letter") << 1.0 << QSizeF(612, 792) << 10 << 3.0;
        QTest::newRow("2x letter") << 2.0 << QSizeF(612, 792) << 10 << 5.0;
        QTest::newRow("1.5x letter") << 1.5 << QSizeF(612, 792) << 10 << 3.75;
        QTest::newRow("60 pages keep the scale") << 2.0 << QSizeF(612, 792) << 60 << 5.0;
        QTest::newRow("61 pages are capped") << 2.0 << QSizeF(612, 792) << 61 << 3.0;
        QTest::newRow("a tall page") << 2.0 << QSizeF(1000, 2000) << 10 << 2.048;
        QTest::newRow("unknown ratio counts 1") << 0.0 << QSizeF(612, 792) << 10 << 3.0;
        // Never above 4096 x 4096 pixels, even below one pixel per point.
        QTest::newRow("8000 point square") << 2.0 << QSizeF(8000, 8000) << 10 << 0.512;
        QTest::newRow("20000 point square") << 2.0 << QSizeF(20000, 20000) << 10 << 0.2048;
    }

    void theRenderScaleFollowsTheScreenThePageAndTheLength()
    {
        QFETCH(double, ratio);
        QFETCH(QSizeF, page);
        QFETCH(int, pages);
        QFETCH(double, scale);
        // The expected scales are decimal fractions such as 2.048, which a double does not hold
        // exactly, so they are compared with a relative tolerance.
        QVERIFY2(qFuzzyCompare(pdfRenderScale(ratio, page, pages), scale),
                 qPrintable(QString::number(pdfRenderScale(ratio, page, pages))));
    }

    void aDocumentDownloadsWithProgressAndShowsItsPages()
    {
        const QByteArray pdf = makePdf(3);
        auto response = pdfResponse(pdf);
        // The added 1 keeps the remainder of the division from becoming a fifth chunk: 1003 bytes
        // make chunks of 251, 251, 251 and 250, where a size of 250 would leave 3 bytes over. The
        // first chunk then comes to about 25%.
        response.chunkSize = int(pdf.size() / 4 + 1);
        // The pause between chunks spreads the body out, so that progress can be observed before
        // the download is complete.
        response.chunkIntervalMs = 40;
        _server.serve(QStringLiteral("/three.pdf"), response);
        auto widget = view(QStringLiteral("/three.pdf"));
        // Looked at before the test first waits on events, so the view still shows its starting
        // state: no bytes counted and no pages known.
        QCOMPARE(widget->state(), VeltranaWebPdfView::State::downloading);
        QCOMPARE(widget->progressText(), QStringLiteral("Loading PDF"));
        QCOMPARE(widget->pillText(), QStringLiteral("0/0"));
        QStringList texts;
        // Records the text for the current counts at once and again after every change of them. It
        // is declared after the widget and the list, so it is disposed of before either of them
        // goes away.
        rx::Disposer watch = rx::autorun("texts", [&] {
            const qint64 received = widget->store().pdfDownloadReceivedBytes.get();
            const qint64 total = widget->store().pdfDownloadTotalBytes.get();
            texts << PdfViewStore::progressText(QStringLiteral("Loading PDF"), PdfViewStore::fraction(received, total));
        });
        QTRY_COMPARE_WITH_TIMEOUT(widget->state(), VeltranaWebPdfView::State::loaded, 10000);
        // Chunks may be read together, in which case the 25% step does not appear on its own; four
        // or more recorded texts are accepted as proof of gradual progress instead.
        QVERIFY2(texts.contains(QStringLiteral("Loading PDF 25%")) || texts.size() >= 4, qPrintable(texts.join(u'|')));
        QVERIFY(std::any_of(texts.cbegin(), texts.cend(), [](const QString &t) { return t.endsWith(u'%'); }));
        QCOMPARE(widget->store().pdfDownloadReceivedBytes.peek(), qint64(pdf.size()));
        QCOMPARE(widget->store().pdfDownloadTotalBytes.peek(), qint64(pdf.size()));
        QCOMPARE(widget->pillText(), QStringLiteral("1/3"));
        QVERIFY(widget->errorText().isEmpty());

        PdfPagesView *pages = widget->pagesView();
        QVERIFY(pages);
        QCOMPARE(pages->pageCount(), 3);
        // Loaded means that the document is open, not that its pages are drawn, so rendering has
        // its own wait.
        QTRY_VERIFY_WITH_TIMEOUT(pages->isRendered(0), 10000);
        // Takes the ratio of the screen the test runs on, so the expected size holds on any
        // display: 1836 x 2376 at a ratio of 1, and 3060 x 3960 at a ratio of 2.
        const double scale = pdfRenderScale(pages->devicePixelRatioF(), QSizeF(612, 792), 3);
        QCOMPARE(pages->renderedSize(0), QSize(qRound(612 * scale), qRound(792 * scale)));
        // The pages lie one under the other, as wide as the view allows.
        QVERIFY(pages->pageRect(1).top() > pages->pageRect(0).bottom());
        QCOMPARE(pages->pageRect(0).width(), pages->pageRect(1).width());
        // Scrolled to the last page, the pill follows and that page is drawn.
        pages->scrollToPage(2);
        QTRY_COMPARE(widget->pillText(), QStringLiteral("3/3"));
        QTRY_VERIFY_WITH_TIMEOUT(pages->isRendered(2), 10000);
        const QImage shot = test::render(widget.get());
        QCOMPARE(shot.pixelColor(2, 300), QColor(0xFF9E9E9E)); // the grey round the pages
    }

    void aResponseWithoutALengthStaysIndeterminate()
    {
        const QByteArray pdf = makePdf(1);
        auto response = pdfResponse(pdf);
        // A declared length of -1 stands for a response that does not announce its size.
        response.declaredLength = -1;
        response.chunkSize = int(pdf.size() / 3 + 1);
        response.chunkIntervalMs = 30;
        _server.serve(QStringLiteral("/nolength.pdf"), response);
        auto widget = view(QStringLiteral("/nolength.pdf"));
        QStringList texts;
        rx::Disposer watch = rx::autorun("texts", [&] {
            const qint64 received = widget->store().pdfDownloadReceivedBytes.get();
            const qint64 total = widget->store().pdfDownloadTotalBytes.get();
            texts << PdfViewStore::progressText(QStringLiteral("Loading PDF"), PdfViewStore::fraction(received, total));
        });
        QTRY_COMPARE_WITH_TIMEOUT(widget->state(), VeltranaWebPdfView::State::loaded, 10000);
        // The reaction runs again only when a count changes, so a second entry shows that bytes
        // were being counted although no percentage could be given.
        QVERIFY(texts.size() > 1);
        QCOMPARE(texts.removeDuplicates(), texts.size() - 1); // every one "Loading PDF"
        QCOMPARE(widget->pillText(), QStringLiteral("1/1"));
    }

    // Each row fails at a different point. The truncated body promises the full length but sends
    // half, so the transfer itself falls short; the half PDF declares its true length, so it
    // arrives complete and fails only on opening. With no length given, the cap can be noticed
    // only while the bytes come in.
    void refusedAnswersShowTheError_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("maxBytes");
        QTest::newRow("not found") << QStringLiteral("/missing.pdf") << qint64(0);
        QTest::newRow("an error status with a PDF body") << QStringLiteral("/status500.pdf") << qint64(0);
        QTest::newRow("a truncated body") << QStringLiteral("/truncated.pdf") << qint64(0);
        QTest::newRow("larger than the cap, by its length") << QStringLiteral("/big.pdf") << qint64(1000);
        QTest::newRow("larger than the cap, without a length") << QStringLiteral("/bignolength.pdf") << qint64(1000);
        QTest::newRow("not a PDF") << QStringLiteral("/page.html") << qint64(0);
        QTest::newRow("a PDF cut short by its own length") << QStringLiteral("/half.pdf") << qint64(0);
    }

    void refusedAnswersShowTheError()
    {
        QFETCH(QString, path);
        QFETCH(qint64, maxBytes);
        const QByteArray pdf = makePdf(2);
        // The body is a valid document, so the status alone can be the reason for the error.
        auto status = pdfResponse(pdf);
        status.status = 500;
        _server.serve(QStringLiteral("/status500.pdf"), status);
        auto truncated = pdfResponse(pdf.left(pdf.size() / 2));
        truncated.declaredLength = pdf.size();
        _server.serve(QStringLiteral("/truncated.pdf"), truncated);
        _server.serve(QStringLiteral("/big.pdf"), pdfResponse(pdf));
        auto noLength = pdfResponse(pdf);
        noLength.declaredLength = -1;
        _server.serve(QStringLiteral("/bignolength.pdf"), noLength);
        _server.serve(QStringLiteral("/page.html"), pdfResponse("<html><body>Not here</body></html>"));
        _server.serve(QStringLiteral("/half.pdf"), pdfResponse(pdf.left(pdf.size() / 2)));

        auto widget = view(path, maxBytes);
        QTRY_COMPARE_WITH_TIMEOUT(widget->state(), VeltranaWebPdfView::State::failed, 10000);
        QCOMPARE(widget->errorText(), QStringLiteral("Unable to load pdf"));
        QCOMPARE(widget->pillText(), QStringLiteral("0/0"));
        // A failed view has no pages view, so code that asks for one has to be ready for null.
        QVERIFY(!widget->pagesView());
        // The capped rows must also stop counting in time: the store may not report more than the
        // 1000 bytes allowed. A maxBytes of 0 is no limit to compare with.
        if (maxBytes > 0)
            QVERIFY(widget->store().pdfDownloadReceivedBytes.peek() <= maxBytes);
    }

    // Without the media module the document downloads but cannot open: the error shows.
    void withoutTheMediaModuleTheErrorShows()
    {
        // Declared before the widget, so it is in place when the document would be opened and is
        // destroyed after the widget. The document itself is valid, which leaves the absent module
        // as the cause of the error.
        ScopedMediaModule missing(nullptr, QStringLiteral("not found in /nowhere"));
        _server.serve(QStringLiteral("/whole.pdf"), pdfResponse(makePdf(2)));
        auto widget = view(QStringLiteral("/whole.pdf"));
        QTRY_COMPARE_WITH_TIMEOUT(widget->state(), VeltranaWebPdfView::State::failed, 10000);
        QCOMPARE(widget->errorText(), QStringLiteral("Unable to load pdf"));
        QCOMPARE(widget->pillText(), QStringLiteral("0/0"));
        QVERIFY(!widget->pagesView());
    }

    // Thousands of pages: only the pages in view are drawn, within the budget.
    void aLongDocumentDrawsOnlyWhatIsInView()
    {
        const QByteArray pdf = makePdf(2000, QSizeF(300, 400));
        _server.serve(QStringLiteral("/long.pdf"), pdfResponse(pdf));
        auto widget = view(QStringLiteral("/long.pdf"));
        QTRY_COMPARE_WITH_TIMEOUT(widget->state(), VeltranaWebPdfView::State::loaded, 20000);
        PdfPagesView *pages = widget->pagesView();
        QCOMPARE(pages->pageCount(), 2000);
        QCOMPARE(widget->pillText(), QStringLiteral("1/2000"));
        QTRY_VERIFY_WITH_TIMEOUT(pages->isRendered(0), 10000);
        // More than 60 pages: three pixels per point at most.
        QCOMPARE(pages->renderedSize(0), QSize(900, 1200));
        // Jumps over some 1500 pages at once. Had the pages in between been drawn on the way, the
        // count of started renders below would show it.
        pages->scrollToPage(1500);
        QTRY_COMPARE(widget->pillText(), QStringLiteral("1501/2000"));
        QTRY_VERIFY_WITH_TIMEOUT(pages->isRendered(1500), 10000);
        // The following page may be in view or queued as well; waiting until it is no longer
        // pending lets the work settle before the renders and the cached pixels are counted.
        QTRY_VERIFY_WITH_TIMEOUT(!pages->isPending(1501), 10000);
        QVERIFY(pages->rendersStarted() < 12);
        QVERIFY(pages->cachedPixels() <= kCachePixels);
    }

    // A page of 14,400 points square (the largest a PDF allows) renders at 4096 x 4096.
    void aHugePageStaysWithinThePixelBudget()
    {
        const QByteArray pdf = makePdf(2, QSizeF(14400, 14400));
        _server.serve(QStringLiteral("/huge.pdf"), pdfResponse(pdf));
        auto widget = view(QStringLiteral("/huge.pdf"));
        QTRY_COMPARE_WITH_TIMEOUT(widget->state(), VeltranaWebPdfView::State::loaded, 10000);
        PdfPagesView *pages = widget->pagesView();
        QTRY_VERIFY_WITH_TIMEOUT(pages->isRendered(0), 20000);
        const QSize size = pages->renderedSize(0);
        // Multiplied in 64 bits so that the check still works when the limit is broken: at a scale
        // of 5 the page would be 72000 x 72000, about 5.2 billion pixels, which does not fit a
        // 32-bit int.
        QVERIFY2(qint64(size.width()) * size.height() <= kMaxPagePixels,
                 qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
        // The lower bound rules out a page that meets the budget by being drawn far too small. The
        // expected scale is 4096 / 14400, about 0.284, and 4000 leaves room for rounding.
        QVERIFY(size.width() >= 4000);
        QVERIFY(pages->cachedPixels() <= kCachePixels);
    }
};

VELTRANA_WIDGET_TEST(PdfViewTest);

} // namespace veltrana

#include "pdf_view_test.moc"
