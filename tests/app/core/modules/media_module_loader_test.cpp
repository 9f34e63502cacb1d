// The media module is found where the program looks for it and answers for the libraries it
// holds; when it cannot be found or opened, every feature that needs it fails softly with the
// reason: sounds stay off, phone numbers are kept as typed, playback and PDF documents fail.

#include "app/core/audio/audio_service.h"
#include "app/core/audio/qt_sound_effect_engine.h"
#include "app/core/errors/veltrana_exception.h"
#include "app/core/models/country.h"
#include "app/core/modules/media_module_loader.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::await;

TEST(MediaModuleLoader, FindsTheModuleAndItParsesPhoneNumbers)
{
    QString error;
    media::MediaModule *module = loadMediaModule(mediaModuleFolders(), &error);
    ASSERT_NE(module, nullptr) << error.toStdString();
    EXPECT_EQ(mediaModule(), module); // the library is loaded once; its module is the same
    EXPECT_TRUE(mediaModuleError().isEmpty());

    const media::PhoneNumberParse parsed = module->parsePhoneNumber(QStringLiteral("+63 917 123 4567"));
    EXPECT_TRUE(parsed.parsed);
    EXPECT_EQ(parsed.callingCode, 63);
    EXPECT_EQ(parsed.region, QStringLiteral("PH"));
    EXPECT_EQ(parsed.nationalNumber, QStringLiteral("9171234567"));
    const media::PhoneNumberParse refused = module->parsePhoneNumber(QStringLiteral("not a number"));
    EXPECT_FALSE(refused.parsed);
    EXPECT_EQ(refused.errorName, QStringLiteral("NOT_A_NUMBER"));
    EXPECT_TRUE(module->phoneNumberRegions().contains(QStringLiteral("PH")));
    EXPECT_EQ(module->callingCodeForRegion(QStringLiteral("PH")), 63);
}

TEST(MediaModuleLoader, SaysWhyTheModuleCannotBeLoaded)
{
    QTemporaryDir empty, broken;
    ASSERT_TRUE(empty.isValid() && broken.isValid());
    QFile notALibrary(QDir(broken.path()).filePath(QString::fromLatin1(kMediaModuleFileName)));
    ASSERT_TRUE(notALibrary.open(QIODevice::WriteOnly));
    notALibrary.write("not a shared library");
    notALibrary.close();

    struct Case
    {
        const char *name;
        QStringList folders;
        QString reasonHas;
    };
    const Case cases[] = {
        {"no folder", {}, QStringLiteral("not found")},
        {"a folder without it", {empty.path()}, QStringLiteral("not found in ") + QDir::cleanPath(empty.path())},
        {"a file that is no library", {broken.path()}, QString::fromLatin1(kMediaModuleFileName)},
        // The first folder holding the file is the one used.
        {"a broken file before a good one", QStringList{empty.path(), broken.path()} + mediaModuleFolders(),
         QString::fromLatin1(kMediaModuleFileName)},
    };
    for (const Case &c : cases) {
        QString error;
        EXPECT_EQ(loadMediaModule(c.folders, &error), nullptr) << c.name;
        EXPECT_TRUE(error.contains(c.reasonHas)) << c.name << ": " << error.toStdString();
    }
}

TEST(MediaModuleLoader, WithoutTheModuleEachFeatureFailsSoftly)
{
    ScopedMediaModule missing(nullptr, QStringLiteral("not found in /nowhere"));
    EXPECT_EQ(mediaModule(), nullptr);
    EXPECT_EQ(mediaModuleError(), QStringLiteral("not found in /nowhere"));

    // Sounds: the engine does not start, and the service plays nothing, without failing.
    QtSoundEffectEngine engine;
    try {
        await(engine.init());
        ADD_FAILURE() << "the engine started without its module";
    } catch (const VeltranaException &error) {
        EXPECT_NE(std::string(error.what()).find("not found in /nowhere"), std::string::npos) << error.what();
    }
    SoLoudAudioService sounds(std::make_shared<QtSoundEffectEngine>(), nullptr);
    await(sounds.init());
    EXPECT_FALSE(sounds.isInitialised());
    EXPECT_EQ(await(sounds.playAssetAudioOneShot(QString::fromLatin1(kFailSoundAsset)))->id(), QStringLiteral("noop"));

    // Phone numbers: kept as they came, logged once.
    {
        test::RegisteredLogCapture log;
        EXPECT_EQ(VeltranaPhoneNumber::fromNormalizedNumber(QStringLiteral("+639171234567")),
                  VeltranaPhoneNumber{.normalizedPhoneNumber = QStringLiteral("+639171234567")});
        EXPECT_EQ(log.errorCount(), 1u);
        EXPECT_TRUE(supportedCountries().isEmpty());
    }

    // Playback: any source is invalid media, reported from the event loop, with the reason.
    std::unique_ptr<media::MediaPlayback> playback = makeMediaPlayback(/*withVideo=*/true);
    std::vector<media::MediaPlayback::Status> statuses;
    media::MediaPlayback::Callbacks callbacks;
    callbacks.statusChanged = [&](media::MediaPlayback::Status status) { statuses.push_back(status); };
    playback->setCallbacks(callbacks);
    playback->setSource(QUrl(QStringLiteral("https://example.com/a.mp4")));
    EXPECT_TRUE(statuses.empty());
    ASSERT_TRUE(test::waitUntil([&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses, std::vector<media::MediaPlayback::Status>{media::MediaPlayback::Status::invalid});
    EXPECT_TRUE(playback->errorString().contains(QStringLiteral("not found in /nowhere")));
    playback->play();
    EXPECT_FALSE(playback->isPlaying());
    EXPECT_FALSE(playback->hasFrame());
    // Nothing arrives after the playback is gone.
    bool calledAfter = false;
    callbacks.statusChanged = [&](media::MediaPlayback::Status) { calledAfter = true; };
    playback->setCallbacks(callbacks);
    playback->setSource(QUrl(QStringLiteral("https://example.com/b.mp4")));
    playback.reset();
    // A playback made after it reports its invalid source; the one that is gone said nothing.
    std::unique_ptr<media::MediaPlayback> later = makeMediaPlayback(/*withVideo=*/true);
    bool laterReported = false;
    media::MediaPlayback::Callbacks laterCallbacks;
    laterCallbacks.statusChanged = [&](media::MediaPlayback::Status) { laterReported = true; };
    later->setCallbacks(laterCallbacks);
    later->setSource(QUrl(QStringLiteral("https://example.com/c.mp4")));
    ASSERT_TRUE(test::waitUntil([&] { return laterReported; }));
    EXPECT_FALSE(calledAfter);

    // PDF documents: no bytes open.
    std::unique_ptr<media::PdfDocument> document = makePdfDocument();
    std::optional<bool> opened;
    document->open(QByteArrayLiteral("%PDF-1.4"), [&](bool ready) { opened = ready; });
    EXPECT_EQ(opened, std::optional<bool>(false));
    EXPECT_EQ(document->pageCount(), 0);
}

} // namespace
} // namespace veltrana
