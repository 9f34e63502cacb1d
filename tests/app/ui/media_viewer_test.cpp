// The media viewer: paging with the arrows, keys, drags and touchpad scrolls; back through
// the route service; the lock while a picture is zoomed; and the zoomable picture's own
// limits, double taps and badge.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN
#include "app/core/locator/sl.h"
#include "app/core/services/route_service.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/media/full_video_player_screen.h"
#include "app/ui/media/media_pager_widget.h"
#include "app/ui/media/veltrana_pdf_view.h"
#include "app/ui/media/veltrana_zoomable_image_view.h"
#include "app/ui/theme/motion.h"
#endif

#include <QStandardPaths>
#include <QTest>
#include <QSignalSpy>
#include <QWheelEvent>

namespace veltrana {

namespace {

// Stands in for the app's route service so that backPopsTheViewer can count how often the viewer
// asks to go back. Going to or pushing a route does nothing, so a test stays on the widget it
// built.
class CountingRouteService final : public RouteService
{
public:
    int pops = 0;
    void goNamed(const QString &, const QMap<QString, QString> &) override {}
    void pushNamed(const QString &) override {}
    void pop() override { ++pops; }
    // The location is fixed, and pop only counts, so the same route is reported however often back
    // was asked for.
    QString location() const override { return QStringLiteral("/mediaViewer"); }
};

// Takes the address as a QUrl but stores it as text, which is the form the media types carry.
VeltranaMedia imageAt(const QUrl &url)
{
    VeltranaImage image;
    image.resourceUrl = url.toString();
    return image;
}

// A wheel event at a point of the widget.
void wheel(QWidget *widget, QPointF at, QPoint angle, QPoint pixels = {}, Qt::KeyboardModifiers modifiers = {},
           Qt::ScrollPhase phase = Qt::NoScrollPhase)
{
    // QWheelEvent takes the pixel delta before the angle delta, the reverse of this helper's
    // parameters. sendEvent delivers at once, so a test can check the widget directly after the
    // call.
    QWheelEvent event(at, widget->mapToGlobal(at), pixels, angle, Qt::NoButton, modifiers, phase, false);
    QApplication::sendEvent(widget, &event);
}

} // namespace

// Each test builds its own widget, drives it with synthetic input and reads the result back
// through the widget's accessors. Pictures come from a loopback server owned by the class, so
// loading is real and asynchronous: a test that needs the picture itself waits for the loaded
// state first.
class MediaViewerTest : public QObject
{
    Q_OBJECT

private:
    // One server lasts for the whole class, so paths served in one test stay served in later ones.
    // Names differ from test to test, except that l.png is served twice with the same content.
    test::LoopbackHttpServer _server;

    // Serves a 64 x 48 picture under the name and only then hands out its address, so a view can
    // never ask for it too early.
    VeltranaMedia picture(const QString &name)
    {
        _server.serve(QLatin1Char('/') + name, test::pngOf(QSize(64, 48), Qt::darkCyan));
        return imageAt(_server.url(QLatin1Char('/') + name));
    }

    // A pager of the media, shown at 800 x 600.
    std::unique_ptr<MediaPagerWidget> pager(std::vector<VeltranaMedia> media, int initial = 0)
    {
        // The initial index is passed on unchecked, so that an index past the end reaches the
        // pager itself. The caller owns the widget; as a local of the test it is destroyed before
        // cleanup resets the locator.
        auto widget = std::make_unique<MediaPagerWidget>(MediaPagerWidgetArguments{initial, std::move(media)});
        widget->resize(800, 600);
        widget->show();
        return widget;
    }

    // Gives null when the page in view is not a picture, so callers can use it both to reach the
    // view and to check its kind.
    static VeltranaZoomableImageView *imageOf(MediaPagerWidget &widget)
    {
        return qobject_cast<VeltranaZoomableImageView *>(widget.currentViewer());
    }

private slots:
    void initTestCase()
    {
        // Points QStandardPaths at its test locations, which keeps the user's own files out of the
        // tests.
        QStandardPaths::setTestModeEnabled(true);
        // Without animations a page turn is finished when the input call returns, so currentIndex
        // and page can be compared without waiting. The setting is global, which is why
        // cleanupTestCase turns it on again.
        motion::setAnimationsEnabled(false);
    }
    void cleanupTestCase() { motion::setAnimationsEnabled(true); }
    // Qt Test runs this after each test function and each data row, so a route service registered
    // by one test does not reach the next.
    void cleanup() { sl().resetForTests(); }

    void theArrowsShowWhereThereIsAPageToGoTo_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("previous");
        QTest::addColumn<bool>("next");
        QTest::newRow("one item") << 1 << 0 << false << false;
        QTest::newRow("first of three") << 3 << 0 << false << true;
        QTest::newRow("middle of three") << 3 << 1 << true << true;
        QTest::newRow("last of three") << 3 << 2 << true << false;
        // With three items, index 7 behaves as index 2: there is a previous page and no next one.
        QTest::newRow("an index past the end is the last") << 3 << 7 << true << false;
    }

    void theArrowsShowWhereThereIsAPageToGoTo()
    {
        QFETCH(int, count);
        QFETCH(int, index);
        QFETCH(bool, previous);
        QFETCH(bool, next);
        std::vector<VeltranaMedia> media;
        for (int i = 0; i < count; ++i)
            media.push_back(picture(QStringLiteral("p%1.png").arg(i)));
        auto widget = pager(media, index);
        // An arrow with nowhere to go is reported as a null pointer, so the test compares pointers
        // and not visibility.
        QCOMPARE(widget->previousButton() != nullptr, previous);
        QCOMPARE(widget->nextButton() != nullptr, next);
    }

    // Walks 0, 1, 2 and back to 0 over a picture, an unknown item and a picture, using both the
    // arrows and the keyboard.
    void pagingForwardAndBackBuildsOnlyThePageInView()
    {
        std::vector<VeltranaMedia> media = {picture(QStringLiteral("a.png")), UnknownMedia{},
                                            picture(QStringLiteral("c.png"))};
        auto widget = pager(media);
        // The spy is attached after the pager is built, so it counts only the changes the test
        // itself causes.
        QSignalSpy changes(widget.get(), &MediaPagerWidget::currentIndexChanged);
        QVERIFY(imageOf(*widget));

        QTest::mouseClick(widget->nextButton(), Qt::LeftButton);
        QCOMPARE(widget->currentIndex(), 1);
        auto *unknown = qobject_cast<TextLabel *>(widget->currentViewer());
        QVERIFY(unknown);
        QCOMPARE(unknown->text(), QStringLiteral("Unable to preview this item"));
        // Page 0 may either have no viewer any more or keep a hidden one; both count as not being
        // in view.
        QVERIFY(!widget->viewerAt(0) || !widget->viewerAt(0)->isVisible());

        QTest::keyClick(widget.get(), Qt::Key_Right);
        QCOMPARE(widget->currentIndex(), 2);
        QVERIFY(!widget->nextButton());
        QTest::keyClick(widget.get(), Qt::Key_Right); // nothing after the last
        QCOMPARE(widget->currentIndex(), 2);

        // The button is fetched again for each click, since the pager reports null for an arrow it
        // does not offer.
        QTest::mouseClick(widget->previousButton(), Qt::LeftButton);
        QTest::mouseClick(widget->previousButton(), Qt::LeftButton);
        QCOMPARE(widget->currentIndex(), 0);
        QVERIFY(!widget->previousButton());
        // The four changes are 0 to 1, 1 to 2, 2 to 1 and 1 to 0. The Right key on the last page
        // must not add a fifth.
        QCOMPARE(changes.size(), 4);
    }

    void aDragOrASidewaysScrollTurnsThePage()
    {
        auto widget = pager({UnknownMedia{}, UnknownMedia{}, UnknownMedia{}});
        const QPoint middle(400, 300);
        // A short drag springs back; a long one turns the page.
        QTest::mousePress(widget->currentViewer(), Qt::LeftButton, {}, QPoint(400, 244));
        // Moves 20 of 800 pixels, a fortieth of the width. The events go to the page's viewer, not
        // to the pager, so this also covers a drag that starts on the page's content.
        QTest::mouseMove(widget->currentViewer(), QPoint(380, 244));
        QTest::mouseRelease(widget->currentViewer(), Qt::LeftButton, {}, QPoint(380, 244));
        QCOMPARE(widget->currentIndex(), 0);
        // page is the fractional position, so 0.0 shows that the page has come fully back to rest,
        // which the index alone would not.
        QCOMPARE(widget->page(), 0.0);
        QTest::mousePress(widget.get(), Qt::LeftButton, {}, middle);
        // Moves 300 of 800 pixels to the left, 0.375 of the width, which is enough to turn to the
        // next page.
        QTest::mouseMove(widget.get(), middle - QPoint(300, 0));
        QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, middle - QPoint(300, 0));
        QCOMPARE(widget->currentIndex(), 1);
        QCOMPARE(widget->page(), 1.0);

        // Two fingers sideways on a touchpad, ending with the gesture.
        wheel(widget.get(), middle, QPoint(-240, 0), QPoint(-240, 0), {}, Qt::ScrollUpdate);
        // The end of the gesture carries no movement of its own. The index is checked only after
        // it, when the 240 pixels scrolled before have been settled into a page.
        wheel(widget.get(), middle, {}, QPoint(0, 0), {}, Qt::ScrollEnd);
        QCOMPARE(widget->currentIndex(), 2);
        // A sideways wheel notch turns back one page.
        wheel(widget.get(), middle, QPoint(120, 0));
        // A notch has an angle but no pixels and no phase, so no end event follows and it must
        // turn the page by itself. A positive x goes back, here from 2 to 1.
        QCOMPARE(widget->currentIndex(), 1);
    }

    // The back button and Escape must both end in one pop each. The counting service closes
    // nothing, so the same widget can take both.
    void backPopsTheViewer()
    {
        auto routes = std::make_shared<CountingRouteService>();
        sl().registerSingleton<RouteService>(routes);
        auto widget = pager({UnknownMedia{}});
        QTest::mouseClick(widget->backButton(), Qt::LeftButton);
        QCOMPARE(routes->pops, 1);
        QTest::keyClick(widget.get(), Qt::Key_Escape);
        QCOMPARE(routes->pops, 2);
    }

    // The initial index is 0 although there is no item 0; the pager must answer with its text and
    // with null for the arrows and the viewer.
    void noMediaShowsNoItems()
    {
        auto widget = pager({});
        QVERIFY(widget->emptyText());
        QCOMPARE(widget->emptyText()->text(), QStringLiteral("No items"));
        QVERIFY(!widget->previousButton() && !widget->nextButton());
        QVERIFY(!widget->currentViewer());
    }

    // Only the class of each viewer matters here. It is checked right after the page turn, without
    // waiting for the video or the document to load, and the loopback addresses keep the test on
    // this machine.
    void eachKindOfMediumHasItsViewer()
    {
        VeltranaVideo video;
        video.resourceUrl = QStringLiteral("http://127.0.0.1:1/v.mp4");
        VeltranaPdf pdf;
        pdf.resourceUrl = QStringLiteral("http://127.0.0.1:1/d.pdf");
        auto widget = pager({picture(QStringLiteral("k.png")), video, pdf});
        QVERIFY(qobject_cast<VeltranaZoomableImageView *>(widget->currentViewer()));
        widget->nextPage();
        QVERIFY(qobject_cast<FullVideoPlayerScreen *>(widget->currentViewer()));
        widget->nextPage();
        QVERIFY(qobject_cast<VeltranaPdfView *>(widget->currentViewer()));
    }

    // A zoomed picture locks dragging and scrolling to another page; the arrows still turn
    // it, and that ends the lock.
    void aZoomedPictureLocksPaging()
    {
        auto widget = pager({picture(QStringLiteral("z1.png")), picture(QStringLiteral("z2.png"))});
        VeltranaZoomableImageView *image = imageOf(*widget);
        // The picture arrives through the event loop, so the test keeps that loop running until
        // there is something to zoom.
        QTRY_COMPARE(image->state(), VeltranaZoomableImageView::State::loaded);
        const QPoint inside = image->rect().center();
        QTest::mouseDClick(image, Qt::LeftButton, {}, inside);
        QVERIFY(image->zoomedIn());
        QVERIFY(widget->zoomLocked());
        QVERIFY(image->zoomBadge());

        // A drag pans the picture, the page stays.
        QTest::mousePress(image, Qt::LeftButton, {}, inside);
        // The same 300 pixels turn the page in aDragOrASidewaysScrollTurnsThePage; here the zoom
        // must keep them from doing so.
        QTest::mouseMove(image, inside - QPoint(300, 0));
        QTest::mouseRelease(image, Qt::LeftButton, {}, inside - QPoint(300, 0));
        QCOMPARE(widget->currentIndex(), 0);
        wheel(widget.get(), QPointF(inside), QPoint(-240, 0), QPoint(-240, 0), {}, Qt::ScrollUpdate);
        wheel(widget.get(), QPointF(inside), {}, {}, {}, Qt::ScrollEnd);
        QCOMPARE(widget->currentIndex(), 0);

        // The arrow works in spite of the lock, and the lock must not carry over to the second
        // picture, which starts unzoomed.
        QTest::mouseClick(widget->nextButton(), Qt::LeftButton);
        QCOMPARE(widget->currentIndex(), 1);
        QVERIFY(!widget->zoomLocked());
    }

    // Covers doubleTap called without a point, and the second tap that takes the zoom away again.
    void aDoubleTapWithoutAPositionZoomsAroundTheDefaultPoint()
    {
        VeltranaZoomableImageView image(picture(QStringLiteral("d.png")).resourceUrl());
        image.resize(600, 400);
        image.show();
        QTRY_COMPARE(image.state(), VeltranaZoomableImageView::State::loaded);
        image.doubleTap();
        // The scale is 3 and the offset -200, so x = 100 maps to 3 * 100 - 200 = 100. The point
        // (100, 100) therefore stays where it is, and it is not the centre of the 600 x 400 view.
        QCOMPARE(image.transformation(), QTransform(3, 0, 0, 3, -200, -200));
        QCOMPARE(image.transformation().map(QPointF(100, 100)), QPointF(100, 100));
        image.doubleTap();
        QCOMPARE(image.transformation(), QTransform());
        QVERIFY(!image.zoomedIn());
    }

    // Uses two views of the same picture: one that reports zoom changes through a callback, for
    // the wheel limits, and one without a callback, for panning and the double tap's own scale.
    void zoomStaysWithinTheLimits()
    {
        VeltranaZoomableImageView image(picture(QStringLiteral("l.png")).resourceUrl());
        image.resize(600, 400);
        image.show();
        QTRY_COMPARE(image.state(), VeltranaZoomableImageView::State::loaded);
        // The callback keeps a reference to this list, so the list is declared before the view and
        // outlives it.
        QList<bool> reports;
        VeltranaZoomableImageView reported(picture(QStringLiteral("l.png")).resourceUrl(),
                                           [&reports](bool zoomed) { reports << zoomed; });
        reported.resize(600, 400);
        reported.show();
        QTRY_COMPARE(reported.state(), VeltranaZoomableImageView::State::loaded);

        // Twenty notches are more than the limit allows, so the scale must end exactly on
        // kMaxScale.
        for (int i = 0; i < 20; ++i)
            wheel(&reported, QPointF(300, 200), QPoint(0, 120));
        QCOMPARE(reported.transformation().m11(), VeltranaZoomableImageView::kMaxScale);
        // The pointer is near a corner this time, so the centring checked below cannot come from
        // where the wheel was turned.
        for (int i = 0; i < 40; ++i)
            wheel(&reported, QPointF(10, 10), QPoint(0, -120));
        QCOMPARE(reported.transformation().m11(), VeltranaZoomableImageView::kMinScale);
        // Smaller than the view, the picture stays centred.
        QCOMPARE(reported.transformation().dx(), 600 * (1 - VeltranaZoomableImageView::kMinScale) / 2);
        // Zoomed in and out again: one report each way.
        QCOMPARE(reports, (QList<bool>{true}));
        // Turning the wheel down to the smallest scale has sent no second report; the false
        // arrives with zoomOut.
        reported.zoomOut();
        QCOMPARE(reports, (QList<bool>{true, false}));

        // Zoomed in, a pan never leaves the picture's edge behind.
        wheel(&image, QPointF(300, 200), QPoint(0, 240));
        // The event above carries an angle of 240, two notches in one. The exact scale is left
        // open, as the pan only needs it to be above 1.
        const double scale = image.transformation().m11();
        QVERIFY(scale > 1);
        QTest::mousePress(&image, Qt::LeftButton, {}, QPoint(300, 200));
        // Drags 299 right and 199 down. If the scale were 1.5 around the pointer, dx would start
        // at 300 - 1.5 * 300 = -150 and the drag would make it 149; the limit stops it at 0, where
        // the picture's left edge meets the view's.
        QTest::mouseMove(&image, QPoint(599, 399));
        QTest::mouseRelease(&image, Qt::LeftButton, {}, QPoint(599, 399));
        QCOMPARE(image.transformation().dx(), 0.0);
        QCOMPARE(image.transformation().dy(), 0.0);
        // The double tap's 3 is beyond the wheel's limit, and the wheel does not push it further.
        image.zoomOut();
        image.zoomIn(QPointF(300, 200));
        // Clamping to the wheel's limit would shrink the picture on an inward notch, so the scale
        // must stay at 3, neither raised nor pulled back.
        wheel(&image, QPointF(300, 200), QPoint(0, 120));
        QCOMPARE(image.transformation().m11(), 3.0);
    }

    // At scale 1 neither a drag nor a touchpad scroll may move the picture or call the callback,
    // since a report of a zoom would lock the pager.
    void aPanWithoutScaleIsNoZoom()
    {
        QList<bool> reports;
        VeltranaZoomableImageView image(picture(QStringLiteral("p.png")).resourceUrl(),
                                        [&reports](bool zoomed) { reports << zoomed; });
        image.resize(600, 400);
        image.show();
        QTRY_COMPARE(image.state(), VeltranaZoomableImageView::State::loaded);
        QTest::mousePress(&image, Qt::LeftButton, {}, QPoint(300, 200));
        QTest::mouseMove(&image, QPoint(100, 100));
        QTest::mouseRelease(&image, Qt::LeftButton, {}, QPoint(100, 100));
        // This scroll carries pixel deltas, unlike the plain notches that zoom in
        // zoomStaysWithinTheLimits, and it must leave the scale alone.
        wheel(&image, QPointF(300, 200), QPoint(0, 40), QPoint(30, 40));
        QVERIFY(!image.zoomedIn());
        QCOMPARE(image.transformation(), QTransform());
        QVERIFY(reports.isEmpty());
    }

    // The path was never given to the server, so the request fails and the view has to go from
    // loading to failed.
    void aPictureThatCannotBeHadSaysSo()
    {
        VeltranaZoomableImageView image(_server.url(QStringLiteral("/missing.png")).toString());
        image.resize(300, 300);
        image.show();
        // Checked before the event loop runs again, so the answer cannot have arrived yet.
        QCOMPARE(image.state(), VeltranaZoomableImageView::State::loading);
        QTRY_COMPARE(image.state(), VeltranaZoomableImageView::State::failed);
        image.doubleTap(); // nothing to zoom
        QCOMPARE(image.transformation(), QTransform());
        // The failure text is the same one the pager shows for an unknown item, and here it is
        // read through the accessible name.
        QCOMPARE(image.accessibleName(), QStringLiteral("Unable to preview this item"));
    }
};

// The test class is declared in a .cpp file, so the moc output is included at the end; without it
// the Q_OBJECT members would have no definitions.
VELTRANA_WIDGET_TEST(MediaViewerTest);

} // namespace veltrana

#include "media_viewer_test.moc"
