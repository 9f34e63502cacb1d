/*
 * Exercises the process-wide image cache against a loopback HTTP server that counts its requests,
 * so that sharing and caching can be told apart from repeated downloads. Each test passes its URL
 * through one helper, which stores the answer in an Outcome, then waits on the called flag before
 * it looks at the picture.
 */
#include "tests/app/ui/widget_test_support.h"

#include "app/ui/kit/network_image_cache.h"

#include <QStandardPaths>
#include <QTest>

namespace veltrana {

class NetworkImageCacheTest : public QObject
{
    Q_OBJECT

private:
    struct Outcome
    {
        // Kept apart from the image because a failure also answers, with a null picture: the flag
        // tells "answered with nothing" from "not answered yet".
        bool called = false;
        QImage image;
    };

    // The callback keeps the bare Outcome pointer, so the Outcome has to live until the answer has
    // come or the receiver is gone.
    static void load(const QUrl &url, QObject *receiver, Outcome *outcome)
    {
        NetworkImageCache::instance().load(url, receiver, [outcome](const QImage &image) {
            outcome->called = true;
            outcome->image = image;
        });
    }

private slots:
    // Qt then resolves its standard locations to test directories, away from the user's own files.
    // This has to happen before the first use of the cache instance.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void aPictureIsFetchedOnceAndKept()
    {
        test::LoopbackHttpServer server;
        server.serve(QStringLiteral("/red.png"), test::pngOf(QSize(4, 3), Qt::red));
        QObject receiver;
        Outcome first;
        Outcome second;
        load(server.url(QStringLiteral("/red.png")), &receiver, &first);
        load(server.url(QStringLiteral("/red.png")), &receiver, &second); // shares the download
        QTRY_VERIFY(first.called && second.called);
        QCOMPARE(server.requests(), 1);
        QCOMPARE(first.image.size(), QSize(4, 3));
        QCOMPARE(first.image.pixelColor(1, 1), QColor(Qt::red));
        QCOMPARE(second.image.size(), QSize(4, 3));

        Outcome third;
        load(server.url(QStringLiteral("/red.png")), &receiver, &third);
        QVERIFY(third.called); // from memory, at once
        QCOMPARE(server.requests(), 1);
        QVERIFY(NetworkImageCache::instance().cached(server.url(QStringLiteral("/red.png"))));
    }

    // Where useServer is false, path holds a complete URL that goes to the cache as it stands;
    // otherwise it is a path on the loopback server.
    void failuresAnswerANullPicture_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("useServer");
        QTest::newRow("not found") << QStringLiteral("/missing.png") << true;
        QTest::newRow("no image") << QStringLiteral("/text") << true;
        QTest::newRow("a local file") << QStringLiteral("file:///etc/hostname") << false;
        QTest::newRow("another scheme") << QStringLiteral("ftp://127.0.0.1/a.png") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void failuresAnswerANullPicture()
    {
        QFETCH(QString, path);
        QFETCH(bool, useServer);
        test::LoopbackHttpServer server;
        server.serve(QStringLiteral("/text"), QByteArray("hello"), "text/plain");
        QObject receiver;
        Outcome outcome;
        load(useServer ? server.url(path) : QUrl(path), &receiver, &outcome);
        QTRY_VERIFY(outcome.called);
        QVERIFY(outcome.image.isNull());
        if (!useServer)
            QCOMPARE(server.requests(), 0);
    }

    void nothingIsCalledForAReceiverThatIsGone()
    {
        test::LoopbackHttpServer server;
        server.serve(QStringLiteral("/blue.png"), test::pngOf(QSize(2, 2), Qt::blue));
        Outcome outcome;
        // Asks for the same picture with a receiver that stays alive. Once it has been answered
        // the download is over, so an outcome still untouched was really skipped and is not merely
        // late. Both outcomes are declared outside the inner block, so they outlive the
        // short-lived receiver.
        Outcome witness;
        QObject stays;
        {
            QObject receiver;
            load(server.url(QStringLiteral("/blue.png")), &receiver, &outcome);
            load(server.url(QStringLiteral("/blue.png")), &stays, &witness);
        }
        QTRY_VERIFY(witness.called);
        QVERIFY(!outcome.called);
    }
};

VELTRANA_WIDGET_TEST(NetworkImageCacheTest);

} // namespace veltrana

#include "network_image_cache_test.moc"
