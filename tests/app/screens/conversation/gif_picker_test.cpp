// GIF search and the GIF sheet against a GIF web API of the test's own on loopback, with a key
// set by the test: the requests' parameters, reading the answers (renditions, sizes, items
// that give nothing, malformed pages), failures that never show the key in the log, the off
// switch of an empty key, the sheet's grid, its empty texts, the latest search winning, and a
// picked GIF sent by the composer.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/signed_in_frame.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include "app/core/services/giphy_service.h"
#include "app/screens/conversation/conversation_composer.h"
#include "app/screens/conversation/conversation_screen.h"
#include "app/screens/conversation/gif_picker_sheet.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/motion.h"

#include "lib/async/spawn.h"
#endif

#include <QScopeGuard>
#include <QSignalSpy>

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

// Drives GiphyService, the sheet, its grid and the composer from outside, with canned answers in
// place of the real web API. A test fills a GifApi with routes and options, asks it for a service,
// then either awaits that service directly or hands it to a GifPickerSheet and waits for the
// widgets to settle. The requests the server recorded and the lines the log captured are then
// checked beside the results. The last test goes further, through a signed-in frame, and reads the
// sent message from the backend's store. This key is distinctive text, so finding it in a log line
// can only mean a leak.
const QString kTestGifKey = QStringLiteral("test-key-5ecret");

// Builds one item of an answer with the renditions the reader chooses between. The preview goes
// under fixed_width, and the full address under both downsized_medium and original.
QJsonObject gifItem(const QString &id, const QString &preview, const QString &full, const QJsonValue &title = {})
{
    // The width is text and the height a number on purpose: the reader must take both forms, and
    // readingAPage expects 480.0 and 270.0 from them.
    QJsonObject images{{QStringLiteral("fixed_width"), QJsonObject{{QStringLiteral("url"), preview}}},
                       {QStringLiteral("downsized_medium"), QJsonObject{{QStringLiteral("url"), full}}},
                       {QStringLiteral("original"),
                        QJsonObject{{QStringLiteral("url"), full}, {QStringLiteral("width"), QStringLiteral("480")},
                                    {QStringLiteral("height"), 270}}}};
    QJsonObject item{{QStringLiteral("id"), id}, {QStringLiteral("images"), images}};
    if (!title.isUndefined())
        item.insert(QStringLiteral("title"), title);
    return item;
}

// Wraps the items in the object with a "data" list that the service reads. An empty list gives a
// valid page without GIFs, which is not a failure.
QByteArray gifPage(const QJsonArray &items)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("data"), items}}).toJson(QJsonDocument::Compact);
}

// Turns the service's coroutine into a plain result, so that a test slot can check it in one
// expression. The task is taken by value and moved on, since a task has one owner.
std::vector<GiphyGif> awaitGifs(QCoro::Task<std::vector<GiphyGif>> task)
{
    return test::await(std::move(task));
}

// The GIF web API of a test: GiphyService against the loopback server with the test's key.
struct GifApi
{
    // Fills the options in the body, after the server and the log exist, because the address and
    // the logger come from them.
    GifApi()
    {
        options.apiKey = kTestGifKey;
        options.baseUrl = server.url(QStringLiteral("/"));
        options.logger = log.logger;
    }
    // Makes a new service from the options as they are now, so a test that changes a key or an
    // address must do so before this call.
    std::shared_ptr<GiphyService> service() { return std::make_shared<GiphyService>(options); }
    // The query of the request at index.
    QUrlQuery queryOf(int index) const
    {
        // A request head starts with the method, the target and the protocol, parted by spaces, so
        // word 1 is the target with its query. The index counts requests from 0 in order of
        // arrival and must exist, since at() does not accept one out of range.
        const QList<QByteArray> words = server.heads().at(index).split(' ');
        return QUrlQuery(QUrl(QString::fromLatin1(words.value(1))).query());
    }
    QString pathOf(int index) const
    {
        const QList<QByteArray> words = server.heads().at(index).split(' ');
        return QUrl(QString::fromLatin1(words.value(1))).path();
    }
    // Looks in both the captured lines and the printed output, since a key kept out of one could
    // still show in the other.
    bool keyLogged() const
    {
        for (const std::string &line : log.lines())
            if (QString::fromStdString(line).contains(kTestGifKey))
                return true;
        for (const std::string &line : *log.printed)
            if (QString::fromStdString(line).contains(kTestGifKey))
                return true;
        return false;
    }

    test::LoopbackHttpServer server;
    test::LogCapture log;
    GiphyService::Options options;
};

} // namespace

// Qt Test runs each private slot as a test and takes the rows for a slot from the one of the same
// name ending in _data. The slots share no fields: each builds its own server, log and widgets, so
// they can run alone or in another order.
class GifPickerTest : public QObject
{
    Q_OBJECT

private slots:
    void anEmptyKeySwitchesSearchOff()
    {
        // A key of blanks must count as empty too, so both go through the same checks with a fresh
        // server and log.
        for (const QString &key : {QString(), QStringLiteral("   ")}) {
            GifApi api;
            api.options.apiKey = key;
            const auto service = api.service();
            QVERIFY(!service->isEnabled());
            QVERIFY(awaitGifs(service->search(QStringLiteral("cat"))).empty());
            QVERIFY(awaitGifs(service->trending()).empty());
            // Empty results alone would also come from a failed request. The count of 0 proves
            // that nothing was sent, and the empty log that being switched off is not treated as
            // an error.
            QCOMPARE(api.server.requests(), 0);
            QCOMPARE(api.log.total(), std::size_t(0));
        }
        // The shipped build has no key.
        QCOMPARE(giphyBuildApiKey(), QString());
    }

    void requestsCarryTheFixedParameters()
    {
        GifApi api;
        api.server.serve(QStringLiteral("/v1/gifs/search"),
                         {gifPage({gifItem("a", "http://x/a.gif", "http://x/A.gif")}), "application/json"});
        api.server.serve(QStringLiteral("/v1/gifs/trending"), {gifPage({}), "application/json"});
        const auto service = api.service();
        QCOMPARE(awaitGifs(service->search(QStringLiteral("  cat  "))).size(), std::size_t(1));
        QVERIFY(awaitGifs(service->search(QStringLiteral("   "))).empty()); // blanks: trending
        QCOMPARE(api.server.requests(), 2);
        QCOMPARE(api.pathOf(0), QStringLiteral("/v1/gifs/search"));
        // Compares the whole list in order, so an added, missing or moved parameter fails here.
        // The search text arrives trimmed, "  cat  " as "cat". theLatestSearchWins spells out the
        // same order in its route, so a change here must be made there as well.
        QCOMPARE(api.queryOf(0).queryItems(),
                 (QList<std::pair<QString, QString>>{{"api_key", kTestGifKey},
                                                     {"rating", "pg-13"},
                                                     {"bundle", "messaging_non_clips"},
                                                     {"q", "cat"},
                                                     {"limit", "24"}}));
        QCOMPARE(api.pathOf(1), QStringLiteral("/v1/gifs/trending"));
        QCOMPARE(api.queryOf(1).queryItemValue(QStringLiteral("limit")), QStringLiteral("24"));
        QVERIFY(!api.queryOf(1).hasQueryItem(QStringLiteral("q")));
    }

    void readingAPage()
    {
        GifApi api;
        // Exercises the fallbacks at once: no fixed_width, a downsized_medium with an empty
        // address, a width that is not a number, no height and no title. The item must still come
        // through, with both sizes unset and "GIF" as its title.
        QJsonObject downsizedOnly{{QStringLiteral("id"), "d"},
                                  {QStringLiteral("images"),
                                   QJsonObject{{QStringLiteral("downsized"), QJsonObject{{QStringLiteral("url"), "http://x/d.gif"}}},
                                               {QStringLiteral("downsized_medium"), QJsonObject{{QStringLiteral("url"), ""}}},
                                               {QStringLiteral("original"),
                                                QJsonObject{{QStringLiteral("url"), "http://x/o.gif"},
                                                            {QStringLiteral("width"), "abc"}}}}}};
        // An item with no address in any rendition has nothing to show or send, so it must be
        // dropped.
        QJsonObject noUrl{{QStringLiteral("id"), "n"},
                          {QStringLiteral("images"), QJsonObject{{QStringLiteral("original"), QJsonObject{}}}}};
        // Five entries, of which the bare string and noUrl give nothing, so three GIFs remain in
        // their order: a, d and e.
        const QJsonArray items{gifItem("a", "http://x/a.gif", "http://x/A.gif", QStringLiteral("  Happy cat ")),
                               QStringLiteral("not an item"), downsizedOnly, noUrl,
                               gifItem("e", "http://x/e.gif", "http://x/E.gif", QStringLiteral("   "))};
        api.server.serve(QStringLiteral("/v1/gifs/trending"), {gifPage(items), "application/json"});
        const std::vector<GiphyGif> gifs = awaitGifs(api.service()->trending());
        QCOMPARE(gifs.size(), std::size_t(3));
        // The title is trimmed, and the sizes come from the original rendition.
        QCOMPARE(gifs[0], (GiphyGif{"http://x/a.gif", "http://x/A.gif", "Happy cat", 480.0, 270.0}));
        // No fixed_width: the downsized preview; an empty downsized_medium: the downsized one sent.
        QCOMPARE(gifs[1], (GiphyGif{"http://x/d.gif", "http://x/d.gif", "GIF", std::nullopt, std::nullopt}));
        QCOMPARE(gifs[2].title, QString()); // a blank title stays empty
        // Dropped items are passed over without a log line, unlike the wrongly typed fields in the
        // failure rows below, which cost the whole page.
        QCOMPARE(api.log.total(), std::size_t(0));
    }

    void failuresAnswerEmptyAndNeverLogTheKey_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("logged"); // the start of the one line logged
        // The expected text names the path without its query, because the query carries the key.
        QTest::newRow("404") << 404 << QByteArray() << "GiphyService: HTTP 404 for /v1/gifs/search";
        QTest::newRow("no JSON") << 200 << QByteArray("<html>") << "GiphyService./v1/gifs/search error";
        QTest::newRow("data not a list") << 200 << QByteArray("{\"data\":{}}") << "GiphyService./v1/gifs/search error";
        // The item has a usable address, so only the type of its id can be what empties the page.
        QTest::newRow("an id that is a number empties the page")
            << 200 << QByteArray("{\"data\":[{\"id\":1,\"images\":{\"original\":{\"url\":\"http://x/o.gif\"}}}]}")
            << "GiphyService./v1/gifs/search error";
        QTest::newRow("images not an object")
            << 200 << QByteArray("{\"data\":[{\"id\":\"a\",\"images\":[]}]}") << "GiphyService./v1/gifs/search error";
    }
    void failuresAnswerEmptyAndNeverLogTheKey()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, logged);
        GifApi api;
        // For the 404 row no route is registered, and the server's own answer to an unknown path
        // gives the status.
        if (status != 404)
            api.server.serve(QStringLiteral("/v1/gifs/search"), {body, "application/json", status});
        QVERIFY(awaitGifs(api.service()->search(QStringLiteral("cat"))).empty());
        // Exactly one line: a failure must be reported, but not twice. Only its start is compared,
        // and the whole line is printed when that does not match.
        QCOMPARE(api.log.total(), std::size_t(1));
        QVERIFY2(QString::fromStdString(api.log.lines().front()).startsWith(logged),
                 api.log.lines().front().c_str());
        QVERIFY(!api.keyLogged());
    }

    void noConnectionNeverLogsTheKey()
    {
        GifApi api;
        // Nothing is expected to listen on port 1, so the connection itself fails and no HTTP
        // status comes back. The key is part of the requested address, so an error text quoting
        // that address in full would give it away.
        api.options.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:1/"));
        QVERIFY(awaitGifs(api.service()->search(QStringLiteral("cat"))).empty());
        QCOMPARE(api.log.errorCount(), std::size_t(1));
        QVERIFY(!api.keyLogged());
    }

    void theSheetShowsTheGridAndItsEmptyTexts()
    {
        motion::setAnimationsEnabled(false);
        // The switch is global to the process. The guard turns animations on again even when a
        // failed check returns early from the slot.
        const auto restore = qScopeGuard([] { motion::setAnimationsEnabled(true); });
        GifApi api;
        api.server.serve(QStringLiteral("/a.png"), test::pngOf(QSize(40, 40), Qt::red));
        api.server.serve(QStringLiteral("/b.png"), test::pngOf(QSize(40, 40), Qt::blue));
        // The previews point back at this server so that the grid can load them. No route exists
        // for /missing.png, which makes the third picture fail.
        api.server.serve(QStringLiteral("/v1/gifs/trending"),
                         {gifPage({gifItem("a", api.server.url("/a.png").toString(), "http://x/A.gif"),
                                   gifItem("b", api.server.url("/b.png").toString(), "http://x/B.gif"),
                                   gifItem("c", api.server.url("/missing.png").toString(), "http://x/C.gif")}),
                          "application/json"});
        api.server.serve(QStringLiteral("/v1/gifs/search"), {gifPage({}), "application/json"});
        GifPickerSheet sheet(api.service());
        sheet.resize(560, 420);
        sheet.show();
        QVERIFY(sheet.isLoading());
        QTRY_VERIFY(!sheet.isLoading());
        QVERIFY(sheet.grid()->isVisible());
        QCOMPARE(sheet.grid()->gifs().size(), std::size_t(3));
        QVERIFY(!sheet.clearButton()->isVisible());
        // Tiles at most 140 wide, 8 apart: 560 - 32 gives four across.
        QCOMPARE(sheet.grid()->columns(), 4);
        // tileSide() includes the gap beside the tile, so space::s comes off before comparing with
        // the limit. Three tiles would span at most 3 * 140 + 2 * 8 = 436 of the 528, hence the
        // fourth column.
        QVERIFY(sheet.grid()->tileSide() - space::s <= GifGridView::kMaxTile);
        // Pictures arrive; the missing one shows its warning.
        QTRY_VERIFY(!sheet.grid()->picture(api.server.url("/a.png").toString()).isNull());
        QTRY_VERIFY(sheet.grid()->failed(api.server.url("/missing.png").toString()));

        // A search without hits names the trimmed text.
        QTest::keyClicks(sheet.searchField(), QStringLiteral(" zzz "));
        // Both conditions are needed: the search starts only after a pause in typing, and until
        // then the sheet is not loading but still shows the trending grid.
        QTRY_VERIFY(!sheet.isLoading() && sheet.emptyText()->isVisible());
        QCOMPARE(sheet.emptyText()->text(), QStringLiteral("No GIFs found for “zzz”."));
        QVERIFY(sheet.clearButton()->isVisible());

        // Clearing shows the trending GIFs again.
        QVERIFY(qobject_cast<IconButton *>(sheet.clearButton())); // the kit's icon button
        QTest::mouseClick(sheet.clearButton(), Qt::LeftButton);
        QCOMPARE(sheet.searchField()->text(), QString());
        // Waits for the grid to be visible again, as the click below needs a laid-out tile to aim
        // at.
        QTRY_VERIFY(!sheet.isLoading() && sheet.grid()->isVisible());

        // A click on a tile picks it.
        QSignalSpy picked(&sheet, &GifPickerSheet::picked);
        // Index 1 is the second item served, b. visualRect gives viewport coordinates, so the
        // click goes to the viewport and not to the grid itself.
        const QRect second = sheet.grid()->visualRect(sheet.grid()->model()->index(1, 0));
        QTest::mouseClick(sheet.grid()->viewport(), Qt::LeftButton, {}, second.center());
        QCOMPARE(picked.count(), 1);
        // The pick carries the full address, not the preview that the tile shows.
        QCOMPARE(picked.at(0).at(0).value<GiphyGif>().fullUrl, QStringLiteral("http://x/B.gif"));
    }

    // The grid keeps as many columns as tiles of at most 140 with 8 between them need to span
    // the width inside the 16 of padding, and the view lays out exactly that many in a row.
    void theGridFillsTheWidthWithTilesOfAtMost140_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("tile");
        QTest::addColumn<int>("perRow"); // tiles the view lays out in its first row
        // width: the view's, 16 of padding on either side (a scroll bar's width of it kept
        // free on the right for the bar).
        QTest::newRow("narrow: one tile") << 170 << 1 << 133 << 1;
        QTest::newRow("two narrow tiles") << 190 << 2 << 72 << 2;
        QTest::newRow("three") << 460 << 3 << 135 << 3;
        // The rows agree with 37 taken off the width, the columns rounded up and the tile rounded
        // down. For 600: 563 is left, (563 + 8) / 148 = 3.86 gives 4 columns, and 571 / 4 = 142
        // less the gap of 8 gives tiles of 134.
        QTest::newRow("the narrow window") << 600 << 4 << 134 << 4;
        // The exact limit: 621 - 37 = 584 = 4 * 140 + 3 * 8. One pixel more no longer fits four
        // tiles of at most 140, so the next row has five, each shrunk to 110.
        QTest::newRow("four at their widest") << 621 << 4 << 140 << 4;
        QTest::newRow("one more than the widest four") << 622 << 5 << 110 << 5;
        QTest::newRow("wide") << 1000 << 7 << 130 << 7;
    }
    void theGridFillsTheWidthWithTilesOfAtMost140()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QFETCH(int, tile);
        QFETCH(int, perRow);
        GifGridView grid;
        // Two rows: the second holds one tile, and the view needs no scroll bar.
        std::vector<GiphyGif> gifs(std::size_t(perRow + 1));
        for (std::size_t i = 0; i < gifs.size(); ++i)
            gifs[i].title = QStringLiteral("gif %1").arg(i);
        grid.setGifs(gifs);
        grid.resize(width, 400);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        // Lets layout work still queued after the exposure run, so that the rectangles read below
        // are final.
        QCoreApplication::processEvents();
        QCOMPARE(grid.columns(), columns);
        QCOMPARE(grid.tileSide() - space::s, tile);
        QVERIFY(grid.tileSide() - space::s <= GifGridView::kMaxTile);
        // The model is a flat list with one row per GIF, so a visual row is recognised by its
        // tiles sharing the same top.
        const int firstTop = grid.visualRect(grid.model()->index(0, 0)).top();
        int inFirstRow = 0;
        for (int row = 0; row < grid.model()->rowCount(); ++row)
            if (grid.visualRect(grid.model()->index(row, 0)).top() == firstTop)
                ++inFirstRow;
        QCOMPARE(inFirstRow, perRow);
        // The last tile of a row ends inside the 16 of padding on the right.
        const QRect last = grid.visualRect(grid.model()->index(perRow - 1, 0));
        // Maps the tile's left edge from the viewport to the grid and adds the tile's own width,
        // because the item's rectangle may include the gap. For 621: 16 + 3 * 148 + 140 = 600,
        // within the limit of 621 - 16 = 605.
        const int lastTileRight = grid.viewport()->mapTo(&grid, last.topLeft()).x() + tile;
        QVERIFY2(lastTileRight <= width - space::l,
                 qPrintable(QStringLiteral("the last tile ends at %1").arg(lastTileRight)));
    }

    void theLatestSearchWins()
    {
        GifApi api;
        api.server.serve(QStringLiteral("/v1/gifs/trending"), {gifPage({}), "application/json"});
        // "ca" answers slowly, "cat" at once: the slower, older answer must not replace the newer one.
        test::LoopbackHttpServer::Response slow{gifPage({gifItem("old", "http://x/o.gif", "http://x/O.gif")}),
                                                "application/json"};
        // About two hundred bytes in pieces of 8, sent 40 ms apart, take around a second, long
        // enough for the newer search to finish first.
        slow.chunkSize = 8;
        slow.chunkIntervalMs = 40;
        // The full target with its query matches only the search for "ca". The one for "cat" falls
        // to the plain path registered below. The parameters must stand in the order the service
        // sends them, or "ca" would be answered at once and the test would prove nothing.
        api.server.serve(QStringLiteral("/v1/gifs/search?api_key=") + kTestGifKey +
                             QStringLiteral("&rating=pg-13&bundle=messaging_non_clips&q=ca&limit=24"),
                         slow);
        api.server.serve(QStringLiteral("/v1/gifs/search"),
                         {gifPage({gifItem("new", "http://x/n.gif", "http://x/N.gif")}), "application/json"});
        GifPickerSheet sheet(api.service());
        sheet.resize(560, 420);
        sheet.show();
        QTRY_VERIFY(!sheet.isLoading());
        // Typed quickly: one search, after the last key.
        QTest::keyClicks(sheet.searchField(), QStringLiteral("ca"));
        // Request 1 was the trending list and request 2 is "ca". Waiting for it before typing on
        // makes sure that the slow search is really under way, since quick typing would merge both
        // into one search.
        QTRY_COMPARE(api.server.requests(), 2);
        QTest::keyClick(sheet.searchField(), Qt::Key_T);
        QTRY_COMPARE(api.server.requests(), 3);
        QTRY_VERIFY(!sheet.isLoading());
        QCOMPARE(sheet.grid()->gifs().size(), std::size_t(1));
        QCOMPARE(sheet.grid()->gifs()[0].fullUrl, QStringLiteral("http://x/N.gif"));
        // The slow answer arrives later and changes nothing: once the server has sent all of it,
        // the picker has a moment to read it.
        QTRY_COMPARE_WITH_TIMEOUT(api.server.closedConnections(), 3, 30000);
        // The condition never holds, so this just keeps events running for 100 ms. Its result is
        // ignored on purpose.
        test::waitUntil([] { return false; }, 100);
        QCOMPARE(sheet.grid()->gifs()[0].fullUrl, QStringLiteral("http://x/N.gif"));
    }

    void aPickedGifIsSentAsAnImage()
    {
        // An empty title makes the file's name fall back to "GIF". The preview address differs
        // from the full one, so sending the wrong one would show.
        const GiphyGif untitled{"http://x/p.gif", "http://x/full.gif", "", 320.0, 240.0};
        const MessageFile file = gifMessageFile(untitled);
        QCOMPARE(file.name, QStringLiteral("GIF"));
        QCOMPARE(file.url, QStringLiteral("http://x/full.gif"));
        QCOMPARE(file.contentType, std::optional<QString>(QStringLiteral("image/gif")));
        QVERIFY(file.isImage);
        QVERIFY(!file.isAudio);
        QCOMPARE(file.width, std::optional<double>(320.0));
        // The answer gives no size in bytes, so the field stays unset instead of claiming 0.
        QCOMPARE(file.sizeBytes, std::optional<std::int64_t>());
        QCOMPARE(file.thumbnailUrl, std::optional<QString>());

        // Through the composer: the typed text stays, the message carries the one image.
        test::SignedInFrame frame;
        // The order matters: bea can join only a workspace that exists, and she joins before the
        // channel names her as a member.
        const Workspace workspace = frame.ann.createWorkspace(frame.clock, QStringLiteral("Harbour"));
        frame.bea.joinOnInvitation(frame.clock, frame.ann, workspace);
        const Conversation channel =
            frame.ann.createChannel(frame.clock, workspace, QStringLiteral("general"), {frame.bea.uid()});
        QVERIFY(frame.start(QSize(1000, 700)));
        frame.router().go(QStringLiteral("/conversation/") + channel.id);
        ConversationComposer *composer = nullptr;
        QVERIFY(test::waitUntil([&] {
            frame.settle(50ms);
            // Screens that are hidden or have no composer yet are passed over, so the loop goes on
            // until the opened conversation is ready to type in.
            for (ConversationScreen *screen : frame.app->findChildren<ConversationScreen *>())
                if (screen->isVisible() && screen->composer())
                    composer = screen->composer();
            return composer != nullptr;
        }));
        composer->setText(QStringLiteral("half a thought"));
        // Spawned, not awaited: pickGif() finishes only after a pick, and the pick is made further
        // down in this same function.
        async::spawn(composer->pickGif(), "test.pickGif");
        frame.settle();
        // The overlay may be absent and its content may be another widget. Both give null here, so
        // the check below fails cleanly instead of crashing.
        auto *sheet = frame.overlay() ? qobject_cast<GifPickerSheet *>(frame.overlay()->content()) : nullptr;
        QVERIFY(sheet);
        // The shipped build has no key: the sheet says so.
        QTRY_VERIFY(!sheet->isLoading());
        QCOMPARE(sheet->emptyText()->text(), QStringLiteral("No GIFs to show."));
        // The sheet has no tiles to click without a key, so the signal is emitted directly, as a
        // click on a tile would cause it to be.
        emit sheet->picked(untitled);
        const std::string messages = "workspaces/" + workspace.id.toStdString() + "/conversations/" +
                                     channel.id.toStdString() + "/messages";
        std::vector<backend::Document> found;
        QVERIFY(test::waitUntil([&] {
            // Each round lets the app work for a while and then reads the messages from the
            // server's store, so the check covers what was really sent and not just a local copy.
            frame.settle(50ms);
            found = frame.services.backend()
                        .serverStore()
                        .run(backend::CallerContext::system(),
                             backend::Query::collection(backend::CollectionPath::parse(messages)))
                        .documents;
            // Matching on bea's id finds the message sent from this frame even if the channel
            // holds others. The lookup is dereferenced unchecked, so it relies on each message
            // having a senderId.
            return std::any_of(found.begin(), found.end(), [&](const backend::Document &d) {
                return d.data.find("senderId")->asString() == frame.bea.client.uid;
            });
        }));
        // Cannot miss, as the wait above ended with such a document in found. The iterator and the
        // references taken from it below point into found, which must not be changed from here on.
        const auto sent = std::find_if(found.begin(), found.end(), [&](const backend::Document &d) {
            return d.data.find("senderId")->asString() == frame.bea.client.uid;
        });
        const backend::Map &content = sent->data.find("content")->asMap();
        const backend::Value *caption = content.find("caption");
        // A missing caption and a null one both mean that there is none. The draft must not slip
        // into the message as its caption.
        QVERIFY(!caption || caption->isNull());
        const backend::Map &sentFile = content.find("files")->asArray().at(0).asMap();
        QCOMPARE(sentFile.find("name")->asString(), std::string("GIF"));
        QCOMPARE(sentFile.find("contentType")->asString(), std::string("image/gif"));
        // The draft is still in the field: sending a GIF neither uses nor clears it.
        QCOMPARE(composer->text(), QStringLiteral("half a thought"));
    }
};

VELTRANA_WIDGET_TEST(GifPickerTest);

} // namespace veltrana

#include "gif_picker_test.moc"
