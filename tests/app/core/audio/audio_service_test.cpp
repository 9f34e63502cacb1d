/*
 * Checks the sound service against a scripted engine and a clock that moves when the test advances
 * it, so retry waits and the three-second clean-up run without real delay. Playing an asset loads
 * a source, starts a voice and returns a handle. For ordinary sounds the engine's voice-ended
 * callback removes the handle and frees the source. Sounds named as send effects follow another
 * path: a new one replaces the one before, and a timed clean-up removes those that have ended. The
 * last test reads the shipped sound files from the Qt resources.
 */
#include "app/core/audio/audio_service.h"

#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include "lib/async/fake_clock.h"
#include "lib/async/spawn.h"

#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>

namespace veltrana {
namespace {

using test::await;

// The audio engine at the platform boundary: scripted start failures, voices that end
// when the test says so.
class FakeAudioEngine final : public AudioEngine
{
public:
    // Number of coming init() calls that throw; it counts down with each failure, so 2 means that
    // the third attempt succeeds.
    int initFailuresLeft = 0;
    int initCalls = 0;
    int deinitCalls = 0;
    bool stopFails = false;
    // Sources loaded and not yet freed. The disposed list below keeps ids even when repeated, so
    // freeing a source twice would show in its size.
    std::map<SourceId, QString> sources;
    std::set<VoiceId> voices;
    std::vector<SourceId> disposed;
    // Sources and voices draw from one counter, so within an engine a source id never equals a
    // voice id and mixing them up cannot pass by chance.
    std::uint64_t nextId = 1;

    QCoro::Task<> init() override
    {
        ++initCalls;
        if (initFailuresLeft > 0) {
            --initFailuresLeft;
            throw std::runtime_error("no audio device");
        }
        co_return;
    }
    void deinit() override { ++deinitCalls; }
    QCoro::Task<SourceId> loadAsset(QString assetPath) override
    {
        // The path prefix alone decides whether an asset exists here; no file is opened.
        if (!assetPath.startsWith(QLatin1String("assets/audio/")))
            throw std::runtime_error("asset not found: " + assetPath.toStdString());
        const SourceId id = nextId++;
        sources[id] = assetPath;
        co_return id;
    }
    VoiceId play(SourceId, double) override
    {
        const VoiceId id = nextId++;
        voices.insert(id);
        return id;
    }
    void setVolume(VoiceId, double) override {}
    // A successful stop goes through end(), so it fires the ended callback just like a voice that
    // finishes. With stopFails set the voice stays valid.
    void stop(VoiceId voice) override
    {
        if (stopFails)
            throw std::runtime_error("voice stuck");
        end(voice);
    }
    bool isValidVoiceHandle(VoiceId voice) override { return voices.contains(voice); }
    QCoro::Task<> disposeSource(SourceId source) override
    {
        sources.erase(source);
        disposed.push_back(source);
        co_return;
    }
    void setVoiceEndedCallback(std::function<void(VoiceId)> callback) override { onEnded = std::move(callback); }

    // The voice ends by itself.
    void end(VoiceId voice)
    {
        // erase() returns 0 for an unknown or already ended voice, so the callback runs at most
        // once per voice. The voice is gone before the callback runs, so isValidVoiceHandle()
        // already answers false inside it.
        if (voices.erase(voice) && onEnded)
            onEnded(voice);
    }

    std::function<void(VoiceId)> onEnded;
};

struct AudioFixture
{
    async::FakeClock clock;
    // Declared after the clock it refers to, so it is destroyed before it.
    async::ScopedTimeOverride time{clock, clock};
    std::shared_ptr<FakeAudioEngine> engine = std::make_shared<FakeAudioEngine>();
    test::LogCapture log;

    // sendEffects lists the assets that get the replace-and-clean-up treatment; by default there
    // are none.
    std::unique_ptr<SoLoudAudioService> service(QSet<QString> sendEffects = {})
    {
        return std::make_unique<SoLoudAudioService>(engine, log.logger, std::move(sendEffects));
    }

    // Runs init() on the fake clock; returns the milliseconds it waited.
    int initWaitingMs(SoLoudAudioService &audio)
    {
        bool done = false;
        // The service and the flag are passed as parameters, not captured: the lambda object is a
        // temporary that dies after this statement, and captures would be gone when the coroutine
        // resumes.
        async::spawn([](SoLoudAudioService &a, bool &d) -> QCoro::Task<> {
            co_await a.init();
            d = true;
        }(audio, done));
        int waited = 0;
        // Steps of 1 ms make the count exact. The limit of 10,000 ends the loop if init() never
        // finishes, and the result is 0 if it finishes without waiting.
        while (!done && waited < 10'000) {
            clock.advance(std::chrono::milliseconds(1));
            ++waited;
        }
        return waited;
    }
};

std::shared_ptr<SoLoudAudioHandle> asEngineHandle(const std::shared_ptr<AudioHandle> &handle)
{
    // Gives null when the handle is of another type, so a caller that is not sure of the type must
    // check before use.
    return std::dynamic_pointer_cast<SoLoudAudioHandle>(handle);
}

TEST(SoLoudAudioServiceTest, InitRetriesAndSucceedsOnTheThirdAttemptQuietly)
{
    AudioFixture f;
    f.engine->initFailuresLeft = 2;
    auto audio = f.service();
    // 400 ms is the sum of the two waits between the three attempts. Each failed attempt is
    // followed by a deinit(), hence 2, and a start that succeeds in the end logs nothing.
    EXPECT_EQ(f.initWaitingMs(*audio), 400);
    EXPECT_TRUE(audio->isInitialised());
    EXPECT_EQ(f.engine->initCalls, 3);
    EXPECT_EQ(f.engine->deinitCalls, 2);
    EXPECT_EQ(f.log.total(), 0u);
}

TEST(SoLoudAudioServiceTest, ThreeFailedStartsSwitchSoundOffWithOneWarning)
{
    AudioFixture f;
    f.engine->initFailuresLeft = 3;
    auto audio = f.service();
    // The same 400 ms as with a late success: no wait follows the last failure.
    EXPECT_EQ(f.initWaitingMs(*audio), 400);
    EXPECT_FALSE(audio->isInitialised());
    EXPECT_EQ(f.engine->initCalls, 3);
    EXPECT_EQ(f.log.total(), 1u);
    EXPECT_EQ(f.log.count(spdlog::level::warn,
                          "[Audio] SoLoud init failed after 3 attempt(s); audio disabled for this session"),
              1u);

    // With sound off, playing still returns a usable handle, and the empty source map shows that
    // the engine was not asked to load anything.
    const auto handle = await(audio->playAssetAudioOneShot(kFailSoundAsset));
    EXPECT_EQ(handle->id(), "noop");
    EXPECT_FALSE(await(handle->isPlaying()));
    EXPECT_TRUE(f.engine->sources.empty());
}

TEST(SoLoudAudioServiceTest, EachPlayHasItsOwnHandleUntilItsVoiceEnds)
{
    AudioFixture f;
    auto audio = f.service();
    f.initWaitingMs(*audio);
    const auto first = asEngineHandle(await(audio->playAssetAudioOneShot(kSuccessSoundAsset)));
    const auto second = asEngineHandle(await(audio->playAssetAudioOneShot(kSuccessSoundAsset)));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id(), second->id());
    EXPECT_EQ(QUuid::fromString(first->id()).version(), QUuid::Random);
    EXPECT_TRUE(audio->hasHandle(first->id()) && audio->hasHandle(second->id()));
    EXPECT_TRUE(await(first->isPlaying()));

    // Playing many sounds that finish leaves nothing behind.
    f.engine->end(first->voice());
    f.engine->end(second->voice());
    for (int i = 0; i < 20; ++i) {
        const auto h = asEngineHandle(await(audio->playAssetAudioOneShot(kFailSoundAsset)));
        f.engine->end(h->voice());
    }
    EXPECT_EQ(audio->handleCount(), 0u);
    EXPECT_TRUE(f.engine->sources.empty());
    // Two sounds plus twenty in the loop. Each play loads a source of its own, even for the same
    // asset, and frees it once.
    EXPECT_EQ(f.engine->disposed.size(), 22u);
}

TEST(SoLoudAudioServiceTest, MissingAssetIsLoggedAndRaised)
{
    AudioFixture f;
    auto audio = f.service();
    f.initWaitingMs(*audio);
    // The path lacks the prefix the fake engine wants, so loading throws. The service logs the
    // error, passes it on to the caller and leaves no handle behind.
    EXPECT_THROW(await(audio->playAssetAudioOneShot(QStringLiteral("sounds/missing.wav"))), std::runtime_error);
    EXPECT_EQ(f.log.count(spdlog::level::err, "Failed to play audio"), 1u);
    EXPECT_EQ(audio->handleCount(), 0u);
}

TEST(SoLoudAudioServiceTest, HandleWhoseStopFailsStillFreesItsSource)
{
    AudioFixture f;
    auto audio = f.service();
    f.initWaitingMs(*audio);
    const auto handle = asEngineHandle(await(audio->playAssetAudioOneShot(kFailSoundAsset)));
    f.engine->stopFails = true;
    // The exception from stop() is logged and not passed on, and disposal carries on to free the
    // source.
    await(handle->dispose());
    EXPECT_EQ(f.log.count(spdlog::level::err, "Failed to stop audio handle " + handle->id().toStdString()), 1u);
    EXPECT_EQ(f.engine->disposed.size(), 1u);
    await(handle->dispose()); // a second dispose frees nothing twice
    EXPECT_EQ(f.engine->disposed.size(), 1u);
}

TEST(SoLoudAudioServiceTest, SendEffectsReplaceEachOtherAndAreCleanedUpAfterThreeSeconds)
{
    AudioFixture f;
    auto audio = f.service({kSuccessSoundAsset});
    f.initWaitingMs(*audio);
    const auto first = asEngineHandle(await(audio->playAssetAudioOneShot(kSuccessSoundAsset)));
    // The second play of a send effect ends the first: its handle is dropped and its voice
    // stopped.
    const auto second = asEngineHandle(await(audio->playAssetAudioOneShot(kSuccessSoundAsset)));
    EXPECT_FALSE(audio->hasHandle(first->id()));
    EXPECT_FALSE(await(first->isPlaying()));
    EXPECT_TRUE(audio->hasHandle(second->id()));

    // Still playing after 3 s: kept, and never checked again.
    f.clock.advance(std::chrono::milliseconds(3000));
    EXPECT_TRUE(audio->hasHandle(second->id()));

    // This play replaces the second sound and starts a clean-up wait of its own, due at 6000 ms on
    // the fake clock.
    const auto third = asEngineHandle(await(audio->playAssetAudioOneShot(kSuccessSoundAsset)));
    f.engine->end(third->voice()); // ended: the clean-up, not the end, removes it
    EXPECT_TRUE(audio->hasHandle(third->id()));
    f.clock.advance(std::chrono::milliseconds(3000));
    EXPECT_FALSE(audio->hasHandle(third->id()));
}

TEST(SoLoudAudioServiceTest, AServiceGoneWhileStartingTriesNoMore)
{
    AudioFixture f;
    f.engine->initFailuresLeft = 2;
    auto audio = f.service();
    bool done = false;
    async::spawn([](SoLoudAudioService &a, bool &d) -> QCoro::Task<> {
        co_await a.init();
        d = true;
    }(*audio, done));
    audio.reset(); // while it waits to try again
    // One second is longer than the 400 ms of waits in a full run of attempts, so a further try
    // would have raised initCalls. The done flag shows that the waiting coroutine still runs to
    // its end.
    f.clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(done);
    EXPECT_EQ(f.engine->initCalls, 1);
    EXPECT_EQ(f.engine->deinitCalls, 1);
}

TEST(SoLoudAudioServiceTest, ASendEffectIsFreedEvenWhenItsServiceIsGone)
{
    AudioFixture f;
    auto audio = f.service({kSuccessSoundAsset});
    f.initWaitingMs(*audio);
    const auto effect = asEngineHandle(await(audio->playAssetAudioOneShot(kSuccessSoundAsset)));
    audio.reset();
    f.engine->end(effect->voice());
    // The ended voice does not free a send effect by itself; this advance lets the clean-up run,
    // which has to work without the service.
    f.clock.advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(f.engine->disposed.size(), 1u) << "the clean-up owns what it frees";
}

TEST(AudioAssetsTest, SoundFilesShipAsResources)
{
    for (const char *asset : {kSuccessSoundAsset, kFailSoundAsset}) {
        QFile file(QStringLiteral(":/") + QString::fromLatin1(asset));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << asset;
        // A WAV file starts with "RIFF", a four-byte size and "WAVE", 12 bytes in all; the size in
        // the middle is not checked.
        const QByteArray header = file.read(12);
        EXPECT_TRUE(header.startsWith("RIFF") && header.endsWith("WAVE")) << asset;
    }
}

} // namespace
} // namespace veltrana
