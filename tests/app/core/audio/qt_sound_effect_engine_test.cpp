/*
 * Takes the real Qt sound engine through one life: refusal before init, then load, play, stop and
 * dispose, with both counts back at zero. Where init reports no audio output, the rest is skipped.
 */
#include "app/core/audio/audio_service.h"
#include "app/core/audio/qt_sound_effect_engine.h"
#include "app/core/errors/veltrana_exception.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace veltrana {
namespace {

using test::await;

TEST(QtSoundEffectEngineTest, LoadsShippedAssetsAndRefusesOthers)
{
    QtSoundEffectEngine engine;
    EXPECT_THROW(await(engine.loadAsset(kFailSoundAsset)), std::logic_error); // not started
    try {
        await(engine.init());
    } catch (const VeltranaException &) {
        GTEST_SKIP() << "no audio output on this machine";
    }
    const auto source = await(engine.loadAsset(kSuccessSoundAsset));
    EXPECT_EQ(engine.sourceCount(), 1u);
    EXPECT_THROW(await(engine.loadAsset(QStringLiteral("assets/audio/missing.wav"))), VeltranaException);
    // The path would normalise to assets/audio/fail.wav, and is refused all the same.
    EXPECT_THROW(await(engine.loadAsset(QStringLiteral("assets/audio/../audio/fail.wav"))), VeltranaException);

    const auto voice = engine.play(source, 1.0);
    EXPECT_TRUE(engine.isValidVoiceHandle(voice));
    engine.stop(voice);
    // A stopped voice becomes invalid at once, without waiting for the event loop.
    EXPECT_FALSE(engine.isValidVoiceHandle(voice));
    await(engine.disposeSource(source));
    EXPECT_EQ(engine.sourceCount(), 0u);
    EXPECT_EQ(engine.voiceCount(), 0u);
}

} // namespace
} // namespace veltrana
