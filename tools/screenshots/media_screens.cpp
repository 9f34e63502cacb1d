// The media viewers and the privacy policy: the pager on a picture (as opened and zoomed in),
// a PDF in the middle of its pages with the page pill, a video with its controls, the HTML
// text's styles, and the privacy policy screen with a published policy and with none published.
//
// Pictures and the PDF come from a small HTTP server on loopback (the viewers fetch only
// http and https); the video is made by ffmpeg into a temporary folder.

#include "sample_files.h"
#include "screenshot_registry.h"

#include "app/core/locator/sl.h"
#include "app/core/repositories/privacy_policy_repository.h"
#include "app/screens/privacy/privacy_policy_screen.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/ui/html/html_text_widget.h"
#include "app/ui/media/full_video_player_screen.h"
#include "app/ui/media/media_pager_widget.h"
#include "app/ui/media/veltrana_pdf_view.h"
#include "app/ui/media/veltrana_zoomable_image_view.h"
#include "app/ui/theme/theme.h"

#include "backend/client/in_process/in_process_database.h"
#include "backend/common/write.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/application_indexes.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace veltrana::screenshots {
namespace {

// A report of twelve Letter pages: a title, paragraphs and a bar chart on each.
QByteArray reportPdf()
{
    // Declared before the buffer, the writer and the painter, each of which writes into the one
    // before it, so that it outlives them all.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    // At 72 dots per inch one painter unit is one point, so the font sizes and offsets below read
    // as points on the page.
    writer.setResolution(72);
    writer.setTitle(QStringLiteral("Quarterly report"));
    QPainter painter(&writer);
    // Just the width and height are used: the painter's origin is already the corner inside the
    // margins, so drawing starts at 0, 0.
    const QRect page = writer.pageLayout().paintRectPixels(72);
    for (int n = 1; n <= 12; ++n) {
        // The writer starts with its first page open; calling newPage() for n = 1 too would leave
        // a blank page in front.
        if (n > 1)
            writer.newPage();
        QFont title(QStringLiteral("Sans"));
        title.setPixelSize(22);
        title.setBold(true);
        painter.setFont(title);
        painter.setPen(QColor(0x1F, 0x2A, 0x44));
        painter.drawText(QRect(0, 0, page.width(), 40), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Section %1: Harbour operations").arg(n));
        QFont body(QStringLiteral("Sans"));
        body.setPixelSize(11);
        painter.setFont(body);
        painter.setPen(QColor(0x33, 0x33, 0x33));
        const QString paragraph = QStringLiteral(
            "Crossings rose through the quarter while the waiting time at the northern pier fell. The new "
            "schedule moved two departures to the early morning, which spread the load more evenly. Maintenance "
            "of the second ferry finished a week ahead of plan.");
        // The paragraphs start at 56, 126, 196 and 266. Each box is 64 high in a step of 70, which
        // leaves a gap of 6.
        for (int p = 0; p < 4; ++p)
            painter.drawText(QRect(0, 56 + p * 70, page.width(), 64), Qt::TextWordWrap, paragraph);
        // The bars stand on 516 and grow upwards. The last paragraph's box ends at 330 and a bar
        // is at most 169 high, so its top stays at 347 or below.
        const int base = 56 + 4 * 70 + 180;
        for (int bar = 0; bar < 8; ++bar) {
            // Heights run from 40 to 169 and shift with the page number, so the charts differ but
            // are the same on each run. On page 1, bar 0 gets 40 + 23 = 63 and bar 3 gets 40 +
            // (134 % 130) = 44.
            const int height = 40 + ((bar * 37 + n * 23) % 130);
            painter.fillRect(QRect(bar * 56 + 12, base - height, 36, height),
                             bar % 2 ? QColor(0x4A, 0x90, 0xD9) : QColor(0xF5, 0xA6, 0x23));
        }
        painter.drawText(QRect(0, page.height() - 24, page.width(), 20), Qt::AlignCenter,
                         QStringLiteral("Page %1 of 12").arg(n));
    }
    // Finishing the painter writes the end of the PDF into the buffer. It has to happen before the
    // return, since the destructors run too late for a copy of `bytes`.
    painter.end();
    return bytes;
}

// The static local encodes and publishes the picture on the first call; later calls, from either
// pager screen, reuse the address.
QUrl pictureUrl()
{
    static const QUrl url =
        publishSampleFile(QStringLiteral("/dusk.jpg"), landscapeJpeg(QSize(1600, 1000)), "image/jpeg");
    return url;
}

VeltranaMedia storedPicture(const QUrl &url)
{
    VeltranaImage image;
    image.resourceUrl = url.toString();
    return image;
}

// Opens at index 1 of three, so the landscape picture is shown with a neighbour on both sides. The
// portrait one serves as both neighbours.
QWidget *pagerOnPicture(const Context &)
{
    const QUrl second =
        publishSampleFile(QStringLiteral("/second.jpg"), landscapeJpeg(QSize(800, 1200)), "image/jpeg");
    return new MediaPagerWidget(
        MediaPagerWidgetArguments{1, {storedPicture(second), storedPicture(pictureUrl()), storedPicture(second)}});
}

// The static_cast relies on the widget coming from pagerOnPicture. The result is null while the
// current viewer is absent or of another kind, and callers have to check for that.
VeltranaZoomableImageView *shownPicture(QWidget *widget)
{
    return qobject_cast<VeltranaZoomableImageView *>(static_cast<MediaPagerWidget *>(widget)->currentViewer());
}

void waitForPicture(QWidget *widget, const Context &)
{
    // Looks the viewer up again at each check, because it may not exist yet at the first. Any
    // state but loading ends the wait, a failed load included.
    waitUntil([widget] {
        VeltranaZoomableImageView *view = shownPicture(widget);
        return view && view->state() != VeltranaZoomableImageView::State::loading;
    });
}

void zoomThePicture(QWidget *widget, const Context &context)
{
    waitForPicture(widget, context);
    if (VeltranaZoomableImageView *view = shownPicture(widget)) {
        // The point is in the view's own coordinates and scales with the window: in a view of 1000
        // by 800 it is (620, 440).
        view->zoomIn(QPointF(view->width() * 0.62, view->height() * 0.55)); // about the sun
        // Without this wait the picture could be taken halfway through the zoom.
        waitUntil([view] { return !view->isZoomAnimating(); });
    }
}

// The report is drawn and published once per process; a later build opens the same address in a
// new view.
QWidget *pdfDocument(const Context &)
{
    static const QUrl url =
        publishSampleFile(QStringLiteral("/report.pdf"), reportPdf(), "application/pdf");
    return new VeltranaPdfView(url.toString());
}

void scrollToTheMiddle(QWidget *widget, const Context &)
{
    auto *view = static_cast<VeltranaPdfView *>(widget)->webView();
    // Waits through both the download and the opening. A failure also ends the wait, which is why
    // the pages are checked for null next.
    waitUntil([view] { return view->state() != VeltranaWebPdfView::State::downloading &&
                              view->state() != VeltranaWebPdfView::State::opening; });
    PdfPagesView *pages = view->pagesView();
    if (!pages)
        return;
    // Puts the top of pageRect(5) a third of the way down, so the end of the page before it fills
    // the space above. With a top of 4000 and a height of 900 the bar goes to 3700.
    pages->verticalScrollBar()->setValue(int(pages->pageRect(5).top() - pages->height() / 3));
    // Two pages are in view after the scroll, so both must be rendered. The current page is read
    // again at each check because the scroll may still be taking effect.
    waitUntil([pages] {
        const int current = pages->currentPage();
        return pages->isRendered(current) && pages->isRendered(current + 1);
    });
}

// Encodes the video once per process. The folder is static as well, since a QTemporaryDir deletes
// its contents when destroyed and the returned path must stay valid after the call.
QString sampleVideo()
{
    static QTemporaryDir folder;
    static const QString path = [] {
        const QString out = folder.filePath(QStringLiteral("sample.mp4"));
        QProcess ffmpeg;
        // A generated test pattern of 90 seconds at 25 frames a second, which is long enough for
        // the jump to 23 seconds in pauseAFewSecondsIn. The faststart flag moves the index to the
        // front of the file, so playback over HTTP can begin before the whole file has arrived.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                      QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc2=s=640x360:r=25:d=90"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                      QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-movflags"),
                      QStringLiteral("+faststart"), QStringLiteral("-y"), out});
        // Blocks for up to 60 seconds, as the caller reads the file right after this returns.
        ffmpeg.waitForFinished(60000);
        return out;
    }();
    return path;
}

QWidget *videoWithControls(const Context &)
{
    // Served over loopback: the player plays web addresses only.
    static const QUrl address = [] {
        // A file that cannot be opened is published as an empty body, so the address exists either
        // way.
        QFile file(sampleVideo());
        return publishSampleFile(QStringLiteral("/sample.mp4"), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(),
                                 "video/mp4");
    }();
    return new FullVideoPlayerScreen(address.toString());
}

// Plays a few seconds, then pauses there, the controls shown.
void pauseAFewSecondsIn(QWidget *widget, const Context &)
{
    auto *player = static_cast<FullVideoPlayerScreen *>(widget);
    // The seek waits for a first decoded frame as well as for readiness.
    waitUntil([player] { return player->isReady() && player->hasFrame(); });
    // The position is in milliseconds: 23 seconds into the 90.
    player->player()->setPosition(23000);
    // The position alone is not enough: it may reach the target while the player is still
    // buffering the frames there.
    waitUntil([player] { return player->player()->position() >= 23000 && !player->isBuffering(); });
    player->player()->pause();
    player->debounceControls();
    // The condition never holds, so this is a plain pause that lasts until its limit of 600.
    waitUntil([] { return false; }, 600);
}

// The raw string needs its `html` delimiter: the script link contains a closing parenthesis
// followed by a quote, which would end a string opened without one.
const char *const kSampleHtml = R"html(<h1>Heading one</h1>
<p>Body text at 14 with a line height of 1.5, with <strong>strong</strong>, <em>emphasis</em>,
<code>inline code</code> and <a href="https://example.com/terms">a link</a>.</p>
<h2>Heading two</h2>
<ul><li>A bullet item</li><li>Another bullet item that is long enough to wrap onto a second line
in a narrow window, so that the marker stays outside the text.</li></ul>
<ol><li>First step</li><li>Second step</li></ol>
<h3>Heading three</h3>
<blockquote>A quotation: the brand bar on its left and a tint behind it.</blockquote>
<pre>veltrana --version
1.4.0</pre>
<hr>
<p>Removed on the way in: <img src="https://tracker.example/pixel.png"> a remote picture,
<span onclick="steal()">an event handler</span> and <a href="javascript:alert(1)">a script link</a>.</p>
<script>alert('never')</script>)html";

QWidget *htmlText(const Context &)
{
    auto *scroll = new QScrollArea;
    // Lets the content follow the width of the viewport, so the text wraps to the window instead
    // of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 32);
    column->addWidget(new HtmlTextWidget(QString::fromUtf8(kSampleHtml), content));
    // Takes up the spare height in a tall window, which keeps the text at its natural height at
    // the top.
    column->addStretch();
    scroll->setWidget(content);
    return new AppBackground(scroll);
}

// The policy documents the screen reads, registered in sl() while the screen lives.
struct PublishedPolicy
{
    // Must stay above `database`: members are built in this order and destroyed in reverse, and
    // the database is constructed over this store.
    backend::SqliteDocumentStore documents{backend::SqliteDocumentStore::Options::inMemory(backend::applicationIndexes())};
    std::shared_ptr<backend::InProcessDatabase> database =
        std::make_shared<backend::InProcessDatabase>(documents, backend::CallerContext{});

    // Registers the database before the repository, which is built without arguments and so is not
    // handed one directly. With `published` false both are still registered, but the store stays
    // empty, so the screen meets an empty collection and not a missing service.
    explicit PublishedPolicy(bool published = true)
    {
        sl().registerSingleton<backend::Database>(database);
        sl().registerSingleton<PrivacyPolicyRepository>(std::make_shared<PrivacyPolicyRepository>());
        if (!published)
            return;
        const std::string content =
            "<p>This policy says what Veltrana keeps about you and your workspaces, why, and for how long.</p>"
            "<h2>What we collect</h2><ul><li><strong>Account details:</strong> your name, email address and "
            "photo.</li><li><strong>Workspace content:</strong> messages, files, tasks and projects you and your "
            "teammates create.</li><li><strong>Usage:</strong> which screens are opened, to make the App "
            "better.</li></ul><h2>How we use it</h2><p>We use this information to run the service, keep it "
            "secure and answer you. We never sell it.</p><blockquote>You can export or delete your data at any "
            "time from your profile.</blockquote><h2>Contact</h2><p>Write to "
            "<a href=\"mailto:privacy@veltrana.example\">privacy@veltrana.example</a>.</p>";
        // Written as the system caller, whereas the database the screen reads through has a
        // default-built caller context. The times are fixed, the second 518400 seconds or six days
        // after the first, so they do not vary between runs.
        documents.commit(backend::CallerContext::system(),
                         {backend::Write::set(backend::DocumentPath::parse("privacyPolicies/p3"),
                                              backend::Map{{"version", "3"},
                                                           {"content", content},
                                                           {"createdAt", backend::Timestamp{1772366400, 0}},
                                                           {"publishedAt", backend::Timestamp{1772884800, 0}}})});
    }
    // Resets the whole locator, not just the two entries made here. It runs in the destructor's
    // body, before the database and the store are destroyed.
    ~PublishedPolicy() { sl().resetForTests(); }
};

// Ties the life of the registered policy to the widget on show. The policy is created in the
// initialiser list, so the locator is filled before the constructor's body builds the screen.
class PrivacyPolicyShot : public QWidget
{
public:
    explicit PrivacyPolicyShot(bool published = true) : _policy(std::make_unique<PublishedPolicy>(published))
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        _screen = new PrivacyPolicyScreen(this);
        column->addWidget(_screen);
    }
    // Qt deletes child widgets in the base class's destructor, which runs after the members are
    // gone. Left to that, the screen would outlive the policy, so it is deleted by hand first.
    ~PrivacyPolicyShot() override
    {
        delete _screen; // the screen's store goes before the documents it read
        _policy.reset();
    }
    PrivacyPolicyScreen *screen() const { return _screen; }

private:
    std::unique_ptr<PublishedPolicy> _policy;
    PrivacyPolicyScreen *_screen;
};

QWidget *privacyPolicy(const Context &) { return new PrivacyPolicyShot; }
QWidget *noPrivacyPolicy(const Context &) { return new PrivacyPolicyShot(false); }

// Serves both policy screens: any view but loading ends the wait, so having no published policy
// counts as settled too. The static_cast relies on the widget being a PrivacyPolicyShot.
void waitForThePolicy(QWidget *widget, const Context &)
{
    PrivacyPolicyScreen *screen = static_cast<PrivacyPolicyShot *>(widget)->screen();
    waitUntil([screen] { return screen->view() != PrivacyPolicyScreen::View::loading; });
}

} // namespace

VELTRANA_SCREENSHOT(Screen{.name = QStringLiteral("media-pager-picture"), .build = pagerOnPicture,
                           .prepare = waitForPicture});
// The same build as the picture above; just the preparation differs.
VELTRANA_SCREENSHOT(Screen{.name = QStringLiteral("media-picture-zoomed"), .build = pagerOnPicture,
                           .prepare = zoomThePicture});
VELTRANA_SCREENSHOT(Screen{.name = QStringLiteral("media-pdf"), .build = pdfDocument, .prepare = scrollToTheMiddle});
VELTRANA_SCREENSHOT(Screen{.name = QStringLiteral("media-video"), .build = videoWithControls,
                           .prepare = pauseAFewSecondsIn});
VELTRANA_SCREENSHOT(Screen{.name = QStringLiteral("html-text"), .build = htmlText});
VELTRANA_SCREENSHOT(Screen{.name = QStringLiteral("privacy-policy"), .build = privacyPolicy,
                           .prepare = waitForThePolicy});
VELTRANA_SCREENSHOT(Screen{.name = QStringLiteral("privacy-policy-none"), .build = noPrivacyPolicy,
                           .prepare = waitForThePolicy});

} // namespace veltrana::screenshots
