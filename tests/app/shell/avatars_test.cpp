/*
 * Draws member and workspace avatars into images and checks single pixels for the photo, the
 * initials, the presence dot, the ring and the corners. Photos come from a loopback HTTP server
 * and arrive while the event loop runs, so the tests wait for them with QTRY macros before they
 * look at the result. Downloaded pictures also land in the process-wide NetworkImageCache, which
 * one test empties first so that its own download can be observed.
 */
#include "tests/app/ui/widget_test_support.h"

#include "app/data/models/workspace.h"
#include "app/shell/widgets/avatars.h"
#include "app/ui/kit/network_image_cache.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/theme.h"

#include <QStandardPaths>
#include <QApplication>
#include <QTest>

namespace veltrana {

class AvatarsTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other tests and points QStandardPaths at test locations, so that files
    // written there stay apart from the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void presenceDotsScaleWithTheRadius_data()
    {
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("diameter");
        QTest::addColumn<double>("border");
        // The diameters are 0.6 of the radius. The borders fit 0.12 of it held between 1.5 and 3:
        // radius 20 gives 2.4, while 10 would give 1.2 and 40 would give 4.8.
        QTest::newRow("10") << 10.0 << 6.0 << 1.5;
        QTest::newRow("20") << 20.0 << 12.0 << 2.4;
        QTest::newRow("40") << 40.0 << 24.0 << 3.0;
    }

    void presenceDotsScaleWithTheRadius()
    {
        QFETCH(double, radius);
        QFETCH(double, diameter);
        QFETCH(double, border);
        QCOMPARE(MemberAvatar::presenceDotDiameter(radius), diameter);
        QCOMPARE(MemberAvatar::presenceBorderWidth(radius), border);
    }

    void presenceColours()
    {
        QCOMPARE(MemberAvatar::presenceColor(PresenceType::online), argb(0xFF2ECC71));
        QCOMPARE(MemberAvatar::presenceColor(PresenceType::idle), argb(0xFFF1C40F));
        QCOMPARE(MemberAvatar::presenceColor(PresenceType::busy), argb(0xFFE74C3C));
        // Having no colour is how an offline member ends up without a dot.
        QCOMPARE(MemberAvatar::presenceColor(PresenceType::offline), std::nullopt);
    }

    void anOfflineMemberShowsNoDot()
    {
        MemberAvatar online(QStringLiteral("AR"), 20);
        online.setPresence(PresenceType::online);
        MemberAvatar offline(QStringLiteral("AR"), 20);
        offline.setPresence(PresenceType::offline);
        const QImage withDot = test::render(&online);
        const QImage without = test::render(&offline);
        // Inside the dot near the bottom-right corner.
        const QPoint inDot(33, 33);
        // The tolerance of 8 allows for slight blending.
        QVERIFY(test::near(withDot.pixelColor(inDot), argb(0xFF2ECC71), 8));
        // Pixel (33, 33) is still inside the disc of radius 20 around (20, 20): its far corner is
        // about 19.8 from the centre. The plain background therefore shows there unblended and can
        // be compared exactly.
        QCOMPARE(without.pixelColor(inDot), currentTheme().colorScheme.secondaryContainer);
    }

    void initialsWithoutAPhotoAndAPhotoWhenItLoads()
    {
        MemberAvatar noPhoto(QStringLiteral("AR"), 20);
        // A null string counts as no photo, just as std::nullopt does.
        noPhoto.setPhotoUrl(QString());
        QVERIFY(!noPhoto.showsPhoto());
        QCOMPARE(noPhoto.size(), QSize(40, 40));
        const QImage initials = test::render(&noPhoto);
        bool inked = false;
        // Where the strokes fall depends on the font, so one pixel close to the text colour
        // anywhere along the middle row is enough.
        for (int x = 8; x < 32; ++x)
            inked = inked || test::near(initials.pixelColor(x, 20), currentTheme().colorScheme.onSecondaryContainer, 40);
        QVERIFY(inked);

        test::LoopbackHttpServer server;
        server.serve(QStringLiteral("/me.png"), test::pngOf(QSize(8, 8), Qt::red));
        MemberAvatar withPhoto(QStringLiteral("AR"), 20);
        withPhoto.setPhotoUrl(server.url(QStringLiteral("/me.png")).toString());
        QTRY_VERIFY(withPhoto.showsPhoto());
        QCOMPARE(test::render(&withPhoto).pixelColor(20, 20), QColor(Qt::red));

        MemberAvatar broken(QStringLiteral("AR"), 20);
        broken.setPhotoUrl(server.url(QStringLiteral("/gone.png")).toString());
        // The second request is the one for the missing picture. Once it has been counted, the
        // events are processed so that a failed reply can reach the avatar before the check.
        QTRY_COMPARE(server.requests(), 2);
        QApplication::processEvents();
        QVERIFY(!broken.showsPhoto());
    }

    void aPhotoArrivingAfterItsAddressChangedIsDropped()
    {
        // With the memory cache empty, finding the old address in it later proves that this test's
        // download has finished.
        NetworkImageCache::instance().clearMemory();
        test::LoopbackHttpServer server;
        server.serve(QStringLiteral("/old.png"), test::pngOf(QSize(8, 8), Qt::red));
        MemberAvatar avatar(QStringLiteral("AR"), 20);
        const QUrl old = server.url(QStringLiteral("/old.png"));
        avatar.setPhotoUrl(old.toString());
        // Withdraws the address before the event loop has run again, so the reply arrives for an
        // address the avatar no longer has.
        avatar.setPhotoUrl(std::nullopt);
        QTRY_VERIFY(NetworkImageCache::instance().cached(old).has_value()); // the download has finished
        QVERIFY(!avatar.showsPhoto());
    }

    void aRingAddsItsWidthAllRound()
    {
        MemberAvatar avatar(QStringLiteral("AR"), 20);
        avatar.setRingColor(QColor(Qt::blue));
        // The disc of 40 gains 2 pixels on each side, hence 44; row 1 at the top middle lies
        // within the ring.
        QCOMPARE(avatar.size(), QSize(44, 44));
        QCOMPARE(test::render(&avatar).pixelColor(22, 1), QColor(Qt::blue));
    }

    void aWorkspaceShowsItsInitialsOnThePrimaryColour()
    {
        Workspace workspace;
        workspace.name = QStringLiteral("Design Team");
        WorkspaceAvatar avatar(workspace, 40);
        QCOMPARE(avatar.initials(), QStringLiteral("DT"));
        // The corner radius follows the size: 0.28 of 40 is 11.2.
        QCOMPARE(avatar.cornerRadius(), 0.28 * 40);
        const QImage image = test::render(&avatar);
        // Near the top edge and above the initials, so only the background is seen.
        QCOMPARE(image.pixelColor(20, 3), currentTheme().colorScheme.primary);
        QVERIFY(image.pixelColor(0, 0) != currentTheme().colorScheme.primary); // rounded corner
        bool inked = false;
        const QColor ink = contrastOn(currentTheme().colorScheme.primary);
        for (int x = 8; x < 32; ++x)
            inked = inked || test::near(image.pixelColor(x, 20), ink, 40);
        QVERIFY(inked);

        test::LoopbackHttpServer server;
        server.serve(QStringLiteral("/ws.png"), test::pngOf(QSize(16, 8), Qt::green));
        workspace.photoUrl = server.url(QStringLiteral("/ws.png")).toString();
        avatar.setWorkspace(workspace);
        QTRY_VERIFY(avatar.showsPhoto());
        QCOMPARE(test::render(&avatar).pixelColor(20, 20), QColor(Qt::green));
    }

    void contrastOnPicksTheReadableInk()
    {
        QCOMPARE(contrastOn(Qt::white), argb(0xFF141414));
        QCOMPARE(contrastOn(Qt::black), argb(0xFFFFFFFF));
        // Goes through all 256 greys; on equal contrast the dark ink wins.
        for (int v = 0; v < 256; ++v) {
            const QColor grey(v, v, v);
            const double dark = contrastRatio(grey, argb(0xFF141414));
            const double light = contrastRatio(grey, Qt::white);
            QCOMPARE(contrastOn(grey), dark >= light ? argb(0xFF141414) : argb(0xFFFFFFFF));
        }
    }
};

VELTRANA_WIDGET_TEST(AvatarsTest);

} // namespace veltrana

#include "avatars_test.moc"
