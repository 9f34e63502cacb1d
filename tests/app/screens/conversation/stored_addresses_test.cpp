// Addresses of stored content (a message's files, a task's attachments) are written by other
// members: every place that opens, plays or downloads one takes web addresses only (http and
// https in any case, with a host). One table of addresses against each place: the rule
// itself, a message's audio (the media module is never handed a refused address), the video
// player, a file that cannot be previewed (opened outside the App), a file of the
// "Files & links" sheet, a picture and a PDF download.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN
#include "app/core/locator/sl.h"
#include "app/core/modules/media_module_loader.h"
#include "app/core/services/address_rules.h"
#include "app/core/services/platform_service.h"
#include "app/screens/conversation/message_audio.h"
#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/shell/helpers/screen_navigation.h"
#include "app/ui/kit/list_row.h"
#include "app/ui/kit/network_image_cache.h"
#include "app/ui/media/full_video_player_screen.h"
#include "app/ui/media/pdf_download.h"
#endif

#include <QSignalSpy>
#include <QTest>

namespace veltrana {

namespace {

// Stands in for the desktop: remembers what it was asked to open.
class StoredAddressOpener final : public UrlOpener
{
public:
    bool openExternal(const QUrl &url) override
    {
        opened << url.toString();
        return true;
    }
    QStringList opened;
};

// A playback that remembers the sources it was given, and loads nothing.
class StoredAddressPlayback final : public media::MediaPlayback
{
public:
    explicit StoredAddressPlayback(QStringList &sources) : _sources(sources) {}
    void setCallbacks(Callbacks) override {}
    void setSource(const QUrl &source) override { _sources << source.toString(); }
    void play() override {}
    void pause() override {}
    void stop() override {}
    void setPosition(qint64) override {}
    Status status() const override { return Status::loading; }
    bool isPlaying() const override { return false; }
    qint64 position() const override { return 0; }
    qint64 duration() const override { return 0; }
    qint64 bufferedEnd() const override { return 0; }
    QString errorString() const override { return {}; }
    bool hasFrame() const override { return false; }
    QSize videoSize() const override { return {}; }
    void paintFrame(QPainter &, const QRectF &) const override {}

private:
    QStringList &_sources;
};

// The media module as far as playback goes.
class StoredAddressMediaModule final : public media::MediaModule
{
public:
    QStringList sources;

    bool hasAudioOutput() override { return false; }
    std::unique_ptr<media::PlayingSound> playSound(const QUrl &, double, std::function<void()>) override { return nullptr; }
    std::unique_ptr<media::MediaPlayback> makePlayback(bool) override
    {
        return std::make_unique<StoredAddressPlayback>(sources);
    }
    std::unique_ptr<media::PdfDocument> makePdfDocument() override { return nullptr; }
    media::PhoneNumberParse parsePhoneNumber(const QString &) override { return {}; }
    QStringList phoneNumberRegions() override { return {}; }
    int callingCodeForRegion(const QString &) override { return 0; }
};

} // namespace

class StoredAddressesTest : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<StoredAddressOpener> _opener;

private slots:
    void init()
    {
        _opener = std::make_shared<StoredAddressOpener>();
        sl().registerSingleton<PlatformService>(std::make_shared<PlatformService>(_opener, nullptr));
    }
    void cleanup()
    {
        test::flushEvents();
        sl().resetForTests();
    }

    void onlyWebAddressesAreOpenedPlayedOrDownloaded_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("taken");
        // Each on a path of its own, so that no fetch joins another's.
        const quint16 port = test::unusedLoopbackPort(); // taken addresses then fail to load
        const auto web = [port](const char *path) { return QStringLiteral("127.0.0.1:%1/files/").arg(port) + QLatin1String(path); };
        QTest::newRow("https") << QStringLiteral("https://") + web("a") << true;
        QTest::newRow("http") << QStringLiteral("http://") + web("b") << true;
        QTest::newRow("HTTPS in capitals") << QStringLiteral("HTTPS://") + web("c") << true;
        QTest::newRow("Http mixed case") << QStringLiteral("Http://") + web("d") << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("FILE in capitals") << QStringLiteral("FILE:///etc/passwd") << false;
        QTest::newRow("mailto with an attachment") << QStringLiteral("mailto:someone@example.com?attach=/etc/passwd")
                                                   << false;
        QTest::newRow("data") << QStringLiteral("data:audio/mpeg;base64,SUQzBAAAAAAA") << false;
        QTest::newRow("rtsp") << QStringLiteral("rtsp://127.0.0.1/stream") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("JAVASCRIPT in capitals") << QStringLiteral("JAVASCRIPT:alert(1)") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("web scheme without a host") << QStringLiteral("https:///etc/passwd") << false;
        QTest::newRow("no scheme") << QStringLiteral("www.example.com/a") << false;
    }

    void onlyWebAddressesAreOpenedPlayedOrDownloaded()
    {
        QFETCH(QString, address);
        QFETCH(bool, taken);

        // The rule.
        QCOMPARE(storedContentAddress(address).has_value(), taken);

        StoredAddressMediaModule module;
        ScopedMediaModule installed(&module);
        // A message's audio: the module gets the address only when it is taken; otherwise the
        // file shows as failed at once.
        {
            MessageAudioPlayers players;
            players.toggle(address);
            QCOMPARE(module.sources.size(), taken ? 1 : 0);
            QCOMPARE(players.state(address).failed, !taken);
        }
        module.sources.clear();
        // The full-screen video player.
        {
            FullVideoPlayerScreen player(address);
            if (taken) {
                QCOMPARE(module.sources.size(), 1);
                QVERIFY(!player.failed());
            } else {
                QCOMPARE(module.sources.size(), 0);
                QTRY_VERIFY(player.failed());
            }
        }

        // A file that cannot be previewed opens outside the App.
        MessageFile file;
        file.name = QStringLiteral("notes.zip");
        file.contentType = QStringLiteral("application/zip");
        file.url = address;
        QWidget context;
        QCoro::waitFor(openMessageFile(&context, file, {file}));
        QCOMPARE(_opener->opened.size(), taken ? 1 : 0);
        // A file of the "Files & links" sheet.
        QCOMPARE(openStoredFileAddress(address), taken);
        QTRY_COMPARE(_opener->opened.size(), taken ? 2 : 0);

        // A picture: fetched only when taken, else answered at once with no image.
        NetworkImageCache &pictures = NetworkImageCache::instance();
        const int started = pictures.downloadsStarted();
        bool answered = false;
        pictures.load(QUrl(address), &context, [&answered](const QImage &) { answered = true; });
        QCOMPARE(pictures.downloadsStarted(), started + (taken ? 1 : 0));
        if (!taken)
            QTRY_VERIFY(answered);

        // A PDF download: refused before any request.
        PdfDownload pdf{QUrl(address)};
        QSignalSpy failed(&pdf, &PdfDownload::failed);
        pdf.start();
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 15000);
        QCOMPARE(failed.first().first().toString() == QStringLiteral("not an http or https address"), !taken);
    }
};

VELTRANA_WIDGET_TEST(StoredAddressesTest);

} // namespace veltrana

#include "stored_addresses_test.moc"
