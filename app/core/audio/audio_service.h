#pragma once

// Short sound effects ("assets/audio/success.wav", "assets/audio/fail.wav").
//
// SoLoudAudioService plays them on an AudioEngine (Qt Multimedia in the App, a fake in
// tests). init() starts the engine, trying three times 200 ms apart; when it never
// starts, sound stays off for the rest of the process and every play returns the
// do-nothing handle (id "noop"). init() never fails.
//
// Every play yields an AudioHandle, kept in the handle table until its voice ends; then
// the handle leaves the table and frees the source it loaded, so playing sounds does not
// grow anything. "Send effects" (paths given at construction; the App names none)
// replace each other: a new one first stops the earlier ones, and each is cleaned up 3 s
// after it started unless it is still playing.
//
// Main thread only. The engine outlives the service and its handles.

#include "app/core/audio/audio_engine.h"
#include "lib/async/alive_token.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <spdlog/logger.h>

#include <memory>

namespace veltrana {

inline constexpr const char *kSuccessSoundAsset = "assets/audio/success.wav";
inline constexpr const char *kFailSoundAsset = "assets/audio/fail.wav";

class AudioHandle
{
public:
    virtual ~AudioHandle() = default;
    virtual QString id() const = 0;
    // Stops the sound; never fails.
    virtual QCoro::Task<> stop() = 0;
    // Stops the sound and frees what the handle owns.
    virtual QCoro::Task<> dispose() = 0;
    // Whether the sound still plays; never fails.
    virtual QCoro::Task<bool> isPlaying() = 0;
};

// The handle of a play while sound is off.
class NoopAudioHandle final : public AudioHandle
{
public:
    QString id() const override { return QStringLiteral("noop"); }
    QCoro::Task<> stop() override { co_return; }
    QCoro::Task<> dispose() override { co_return; }
    QCoro::Task<bool> isPlaying() override { co_return false; }
};

class SoLoudAudioHandle final : public AudioHandle
{
public:
    SoLoudAudioHandle(QString id, AudioEngine::VoiceId voice, AudioEngine &engine, AudioEngine::SourceId source,
                      bool ownsSource, std::shared_ptr<spdlog::logger> logger);

    QString id() const override { return _id; }
    AudioEngine::VoiceId voice() const { return _voice; }
    bool ownsSource() const { return _ownsSource; }

    // Failures are logged ("Failed to stop audio handle <id>") and swallowed.
    QCoro::Task<> stop() override;
    // Stops, then frees the source when the handle owns it (once).
    QCoro::Task<> dispose() override;
    // Failures are logged and answer false.
    QCoro::Task<bool> isPlaying() override;

private:
    QString _id;
    AudioEngine::VoiceId _voice;
    AudioEngine &_engine;
    AudioEngine::SourceId _source;
    bool _ownsSource;
    bool _sourceFreed = false;
    std::shared_ptr<spdlog::logger> _logger;
};

class AudioService
{
public:
    virtual ~AudioService() = default;
    virtual QCoro::Task<> init() = 0;
    // Plays the asset once. Resolves when playback has started; a missing or unreadable
    // asset is logged ("Failed to play audio") and raised.
    virtual QCoro::Task<std::shared_ptr<AudioHandle>> playAssetAudioOneShot(QString assetPath) = 0;
};

class SoLoudAudioService final : public AudioService
{
public:
    // The App's engine (Qt Multimedia).
    SoLoudAudioService();
    SoLoudAudioService(std::shared_ptr<AudioEngine> engine, std::shared_ptr<spdlog::logger> logger,
                       QSet<QString> sendEffectPaths = {});
    ~SoLoudAudioService() override;

    QCoro::Task<> init() override;
    QCoro::Task<std::shared_ptr<AudioHandle>> playAssetAudioOneShot(QString assetPath) override;

    bool isInitialised() const { return _initialised; }
    // Handles whose voice has not ended (or, for send effects, not been cleaned up).
    std::size_t handleCount() const { return std::size_t(_voices->handles.size()); }
    bool hasHandle(const QString &id) const { return _voices->handles.contains(id); }

    static constexpr int kInitAttempts = 3;

private:
    // The sounds playing, shared with the detached clean-ups of send effects.
    struct Voices
    {
        QHash<QString, std::shared_ptr<SoLoudAudioHandle>> handles;
        QStringList activeSendEffects; // in the order they started
    };

    static QCoro::Task<> _stopActiveSendEffects(std::shared_ptr<Voices> voices);
    static QCoro::Task<> _cleanUpSendEffect(std::shared_ptr<Voices> voices, QString id);
    void _voiceEnded(AudioEngine::VoiceId voice);

    std::shared_ptr<AudioEngine> _engine;
    std::shared_ptr<spdlog::logger> _logger;
    bool _initialised = false;
    std::shared_ptr<Voices> _voices = std::make_shared<Voices>();
    QHash<QString, AudioEngine::SourceId> _preloadedSources; // nothing fills it in this App
    QSet<QString> _sendEffectPaths;
    async::AliveToken _alive;
};

} // namespace veltrana
