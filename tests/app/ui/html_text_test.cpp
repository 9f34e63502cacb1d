// The HTML text view: hostile documents come out as text and harmless markup only, the view
// never loads anything, and a clicked link is recorded and opened only when it is http,
// https or mailto.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN
#include "tests/app/stores/recording_store_analytics.h"

#include "app/core/locator/sl.h"
#include "app/core/services/platform_service.h"
#include "app/ui/html/html_sanitizer.h"
#include "app/ui/html/html_text_widget.h"
#include "app/ui/theme/theme.h"

#include "lib/async/spawn.h"
#endif

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextLayout>
#include <QFontMetricsF>
#include <QTextImageFormat>

#include <cmath>

namespace veltrana {

namespace {

// Stands in for the platform's opener, so no browser starts during the test.
class RecordingUrlOpener final : public UrlOpener
{
public:
    QList<QUrl> opened;
    bool openExternal(const QUrl &url) override
    {
        opened << url;
        return true;
    }
};

// Every link address and every picture name the document holds.
struct DocumentParts
{
    QStringList links;
    QStringList images;
};

// Reads the document as Qt parsed it rather than the HTML source: block by block, and in a block
// fragment by fragment, a fragment being a run of text with one format. A link whose text has two
// formats, say half of it bold, therefore adds its address twice.
DocumentParts partsOf(const QTextDocument &document)
{
    DocumentParts parts;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            // The two checks are independent, so a picture inside a link lands in both lists.
            if (format.isAnchor())
                parts.links << format.anchorHref();
            if (format.isImageFormat())
                parts.images << format.toImageFormat().name();
        }
    }
    return parts;
}

void row(const char *name, const QString &html, const QString &expected) { QTest::newRow(name) << html << expected; }

} // namespace

class HtmlTextTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function and each data row. It resets the service locator,
    // so that the services one test registers are not found by the next.
    void cleanup() { sl().resetForTests(); }

    // Three outcomes are told apart here: an element that goes with its content (script, style,
    // iframe, object, svg), one that goes while its text stays (a refused link), and one that
    // stays without its attributes (a paragraph).
    void hostileMarkupIsDropped_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("expected");
        row("script with content", "<p>a<script>alert(1)</script>b</p>", "<p>ab</p>");
        // The script is not closed, so what follows it to the end of the input counts as its
        // content and goes too.
        row("script in capitals, unclosed", "<p>a</p><SCRIPT src=x>alert(1)", "<p>a</p>");
        row("style sheet", "<style>@import url(http://x/s.css)</style><p>t</p>", "<p>t</p>");
        row("event attributes", "<p onclick=\"steal()\" onmouseover='x'>t</p>", "<p>t</p>");
        row("inline style with a remote picture", "<p style=\"background:url(http://evil/x.png)\">t</p>", "<p>t</p>");
        row("remote picture", "<p><img src=\"http://evil/x.png\" alt=\"x\">t</p>", "<p>t</p>");
        row("picture by srcset, no quotes", "<img srcset=http://evil/x.png 2x>t", "t");
        row("javascript link", "<a href=\"javascript:alert(1)\">t</a>", "t");
        // The two references decode to the letter a and a colon, so the address is
        // javascript:alert(1) once they are resolved. Looking at the scheme before decoding would
        // miss it.
        row("javascript link in references", "<a href=\"jav&#x61;script&colon;alert(1)\">t</a>", "t");
        // Browsers drop tabs inside an address, so java, tab, script still names the javascript
        // scheme.
        row("javascript link with a tab", "<a href=\"java\tscript:alert(1)\">t</a>", "t");
        // The quoted address holds closing angle brackets of its own. They must not end the tag,
        // or the rest of the address would show as text.
        row("data link", "<a href='data:text/html,<script>x</script>'>t</a>", "t");
        row("file link", "<a href=\"file:///etc/passwd\">t</a>", "t");
        // The address is kept and target is dropped. The ampersand in the address is written as
        // one reference again, not escaped a second time.
        row("https link kept", "<a href=\"https://example.com/p?a=1&amp;b=2\" target=_blank>t</a>",
            "<a href=\"https://example.com/p?a=1&amp;b=2\">t</a>");
        row("mailto link kept", "<A HREF=mailto:privacy@example.com>m</A>",
            "<a href=\"mailto:privacy@example.com\">m</a>");
        row("iframe and object", "<iframe src=http://x></iframe><object data=x>o</object>z", "z");
        row("link and meta tags", "<link rel=stylesheet href=http://x/s.css><meta http-equiv=refresh>t", "t");
        row("comment", "a<!-- <img src=http://x> -->b", "ab");
        row("stray markup characters", "1 < 2 & 3 > 2", "1 &lt; 2 &amp; 3 &gt; 2");
        // The title ends at the second single quote, not at the double quote or the first closing
        // angle bracket. A scanner that stopped earlier would read the img as a tag of its own.
        row("attribute breaking out", "<p title='\"><img src=x>'>t</p>", "<p>t</p>");
        // The missing end tags are added from the inside out: strong, li, ul.
        row("unclosed elements are closed", "<ul><li><strong>a", "<ul><li><strong>a</strong></li></ul>");
        row("stray end tags", "</div>a</p>", "a");
        row("svg with script", "<svg><script>x</script><image href=http://x/></svg>t", "t");
    }

    void hostileMarkupIsDropped()
    {
        QFETCH(QString, html);
        QFETCH(QString, expected);
        // The comparison is exact, so it fixes the written form as well: lower-case names and
        // double quotes around values.
        QCOMPARE(sanitizeHtml(html), expected);
    }

    void thePolicyMarkupSurvives()
    {
        const QString policy = QStringLiteral(
            "<h1>Privacy</h1><p>We keep <strong>little</strong> and <em>nothing</em> else.</p>"
            "<h2>Data</h2><ul><li>one</li><li>two</li></ul><ol><li>first</li></ol>"
            "<blockquote>quoted</blockquote><pre><code>x = 1</code></pre><hr><h3>End</h3><br>");
        QCOMPARE(sanitizeHtml(policy), policy);
    }

    // A hostile document in the view: nothing is fetched, no picture or script shows, and
    // the only link left is the safe one.
    void theViewShowsNoneOfAHostileDocument()
    {
        test::LoopbackHttpServer server;
        const QString remote = server.url(QStringLiteral("/x.png")).toString();
        // The picture really is served, so the zero counted later means that nobody asked, not
        // that there was nothing to get.
        server.serve(QStringLiteral("/x.png"), test::pngOf(QSize(8, 8), Qt::red));
        // %1 stands twice, and one call to arg fills both: the address is tried as a picture and
        // as a style's background.
        const QString html = QStringLiteral("<p>Hello<script>document.write('owned')</script></p>"
                                            "<img src=\"%1\"><p style=\"background-image:url(%1)\">styled</p>"
                                            "<a href=\"javascript:alert(1)\">bad</a> <a href=\"https://example.com\">good</a>"
                                            "<p onclick=\"x()\">click</p>")
                                 .arg(remote);
        HtmlTextWidget view(html);
        view.resize(400, 300);
        view.show();
        // The view asks for what it shows only while it lays out and paints, on this thread:
        // once it has been drawn, whatever it would fetch was asked for.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        (void)view.grab();
        const DocumentParts parts = partsOf(*view.document());
        // The refused link loses its address but may keep its text, which is why the addresses are
        // compared and not the words.
        QCOMPARE(parts.links, QStringList{QStringLiteral("https://example.com")});
        QVERIFY(parts.images.isEmpty());
        const QString text = view.document()->toPlainText();
        QVERIFY(text.contains(QStringLiteral("Hello")));
        QVERIFY(!text.contains(QStringLiteral("owned")));
        QVERIFY(!text.contains(QStringLiteral("document.write")));
        QCOMPARE(server.requests(), 0);
        // Even a name asked for directly resolves to nothing.
        QVERIFY(!view.loadResource(QTextDocument::ImageResource, QUrl(remote)).isValid());
        QCOMPARE(server.requests(), 0);
    }

    void aClickedLinkIsRecordedAndOpenedOutside()
    {
        auto opener = std::make_shared<RecordingUrlOpener>();
        auto analytics = std::make_shared<test::RecordingStoreAnalytics>();
        // The locator is filled before the link is opened, because openLink gets the opener and
        // the analytics from there and not from an argument.
        sl().registerSingleton<PlatformService>(
            std::make_shared<PlatformService>(opener, std::make_shared<LinuxDeviceInfoSource>()));
        sl().registerSingleton<AnalyticsService>(analytics);
        std::vector<std::string> uncaught;
        async::setErrorSink([&](std::exception_ptr error, const std::string &context) {
            uncaught.push_back(context + ": " + async::describeException(error));
        });

        HtmlTextWidget view(QStringLiteral("<p><a href=\"https://example.com/policy\">policy</a></p>"));
        view.openLink(QUrl(QStringLiteral("https://example.com/policy")));
        QTRY_COMPARE(opener->opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/policy"))});
        // This wait also guards the next line: back() on an empty list is undefined.
        QTRY_VERIFY(!analytics->tracked.empty());
        QCOMPARE(analytics->tracked.back().value(QStringLiteral("url")).toString(),
                 QStringLiteral("https://example.com/policy"));

        // A link the platform refuses ends among the uncaught errors; nothing is opened.
        view.openLink(QUrl(QStringLiteral("javascript:alert(1)")));
        // Exactly one also tells that the first, accepted link left no error behind.
        QTRY_COMPARE(uncaught.size(), std::size_t(1));
        // Read after the error has arrived, so the refused link has run its course. The one entry
        // is still the https address.
        QCOMPARE(opener->opened.size(), 1);
        async::setErrorSink({});
    }

    void theViewIsAsHighAsItsText()
    {
        HtmlTextWidget view(QStringLiteral("<h1>Title</h1><p>") + QStringLiteral("word ").repeated(400) +
                            QStringLiteral("</p>"));
        const int narrow = view.heightForWidth(300);
        const int wide = view.heightForWidth(900);
        QVERIFY(narrow > wide);
        QVERIFY(wide > 100);
    }

    // A quotation is one box: the brand bar 16 in from the edge, the text
    // 20 further in, the tint behind both.
    void aQuotationHasItsBarAndTint()
    {
        HtmlTextWidget view(QStringLiteral("<p>before</p><blockquote>quoted</blockquote><p>after</p>"));
        // At its own height for this width the view has nothing to scroll, so the boxes and the
        // pixels of the picture share one origin.
        view.resize(400, view.heightForWidth(400));
        view.show();
        const std::vector<QRectF> quotes = view.quoteRects();
        QCOMPARE(quotes.size(), std::size_t(1));
        const QRectF box = quotes.front();
        QCOMPARE(box.left(), qreal(HtmlTextWidget::kQuoteMargin));
        QVERIFY(box.height() > 10);
        const QImage shown = test::render(&view);
        // One pixel in from the left edge and half-way down lies on the bar; four pixels outside
        // the same edge, checked next, the page must show.
        const QPoint bar(int(box.left()) + 1, int(box.center().y()));
        QVERIFY(test::near(shown.pixelColor(bar), currentTheme().colors.brand, 8));
        QVERIFY(!test::near(shown.pixelColor(QPoint(int(box.left()) - 4, int(box.center().y()))),
                            currentTheme().colors.brand, 8));
        // The tint runs to 16 before the right edge, as on the left.
        QVERIFY(std::abs(box.right() - (view.viewport()->width() - HtmlTextWidget::kQuoteMargin)) <= 1.0);
    }

    // Preformatted text sits 16 inside its tinted box on every side, the box as wide as the
    // view; consecutive lines share one box.
    void preformattedTextHasItsPaddedBox()
    {
        HtmlTextWidget view(QStringLiteral("<p>before</p><pre>first line\nsecond line</pre><p>after</p>"));
        view.resize(400, view.heightForWidth(400));
        view.show();
        const std::vector<QRectF> boxes = view.preformattedRects();
        QCOMPARE(boxes.size(), std::size_t(1));
        const QRectF box = boxes.front();
        QCOMPARE(box.left(), qreal(0));
        QVERIFY(std::abs(box.right() - view.viewport()->width()) <= 1.0);
        const QFontMetricsF metrics(view.document()->defaultFont());
        QVERIFY(box.height() >= 2 * metrics.height() + 2 * HtmlTextWidget::kPrePadding - 1);

        // The block is found by its text, since its place in the document depends on how the HTML
        // is split into blocks.
        QTextBlock first = view.document()->begin();
        while (first.isValid() && !first.text().startsWith(QStringLiteral("first")))
            first = first.next();
        QVERIFY(first.isValid());
        // A line's rectangle counts from its own layout. Adding the layout's position gives
        // document coordinates, which the boxes use too.
        const QRectF firstLine = first.layout()->lineAt(0).rect().translated(first.layout()->position());
        QCOMPARE(firstLine.top() - box.top(), qreal(HtmlTextWidget::kPrePadding));
        QCOMPARE(firstLine.left() - box.left(), qreal(HtmlTextWidget::kPrePadding));

        // The paragraph before keeps clear of the box.
        const QTextBlock before = view.document()->begin();
        const QRectF beforeLine = before.layout()->lineAt(0).rect().translated(before.layout()->position());
        QVERIFY(beforeLine.bottom() <= box.top());

        const QImage shown = test::render(&view);
        // Four pixels inside the corner is within the 16 of padding, so no letter can be hit. The
        // second point lies four below the box in the same column.
        const QColor tint = shown.pixelColor(QPoint(4, int(box.top()) + 4));
        const QColor page = shown.pixelColor(QPoint(4, int(box.bottom()) + 4));
        QVERIFY(tint != page);
    }
};

VELTRANA_WIDGET_TEST(HtmlTextTest);

} // namespace veltrana

#include "html_text_test.moc"
