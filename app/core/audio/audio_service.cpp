/*
 * Plays short sounds through an AudioEngine and frees each source it loaded. Until init has
 * succeeded, plays do not reach the engine. A play obtains a source, starts a voice and enters its
 * handle in the table; the engine's ended callback later finds the handle by voice, removes it and
 * disposes of it. Send effects are also listed separately and leave by a timed clean-up or when
 * the next one starts. Detached work holds the engine itself, since it may outlast the service.
 */
#include "app/core/audio/audio_service.h"

#include "app/core/audio/qt_sound_effect_engine.h"
#include "app/core/logging/shared_logger.h"

#include "lib/async/clock.h"
#include "lib/async/spawn.h"

#include <QUuid>

#include <chrono>

namespace veltrana {

namespace {

// Slept only between attempts: three failures make two pauses, 400 ms in all.
constexpr auto kRetryDelay = std::chrono::milliseconds(200);
constexpr auto kSendEffectCleanUpDelay = std::chrono::milliseconds(3000);

} // namespace

SoLoudAudioHandle::SoLoudAudioHandle(QString id, AudioEngine::VoiceId voice, AudioEngine &engine,
                                     AudioEngine::SourceId source, bool ownsSource,
                                     std::shared_ptr<spdlog::logger> logger)
    : _id(std::move(id)), _voice(voice), _engine(engine), _source(source), _ownsSource(ownsSource),
      _logger(std::move(logger))
{
}

QCoro::Task<> SoLoudAudioHandle::stop()
{
    try {
        _engine.stop(_voice);
    } catch (const std::exception &e) {
        logWithError(*_logger, LogLevel::error, "Failed to stop audio handle " + _id.toStdString(), e.what(), {});
    }
    co_return;
}

QCoro::Task<> SoLoudAudioHandle::dispose()
{
    co_await stop();
    if (_ownsSource && !_sourceFreed) {
        // Set before the await, so a second dispose arriving while the source is being freed does
        // not free it again. This happens when a caller disposes a handle whose voice then ends.
        _sourceFreed = true;
        co_await _engine.disposeSource(_source);
    }
}

QCoro::Task<bool> SoLoudAudioHandle::isPlaying()
{
    try {
        co_return _engine.isValidVoiceHandle(_voice);
    } catch (const std::exception &e) {
        logWithError(*_logger, LogLevel::error, "Failed to check if audio handle " + _id.toStdString() + " is playing",
                     e.what(), {});
    }
    co_return false;
}

SoLoudAudioService::SoLoudAudioService() : SoLoudAudioService(std::make_shared<QtSoundEffectEngine>(), nullptr) {}

SoLoudAudioService::SoLoudAudioService(std::shared_ptr<AudioEngine> engine, std::shared_ptr<spdlog::logger> logger,
                                       QSet<QString> sendEffectPaths)
    : _engine(std::move(engine)), _logger(logger ? std::move(logger) : sharedLogger()),
      _sendEffectPaths(std::move(sendEffectPaths))
{
    // The engine is shared and may outlive this service, so the callback checks the guard before
    // it uses this.
    const auto alive = _alive.guard();
    _engine->setVoiceEndedCallback([this, alive](AudioEngine::VoiceId voice) {
        if (alive)
            _voiceEnded(voice);
    });
}

SoLoudAudioService::~SoLoudAudioService()
{
    _engine->setVoiceEndedCallback({});
}

QCoro::Task<> SoLoudAudioService::init()
{
    // Linux has no per-application audio session to configure: effects always mix with
    // other applications' audio.
    const auto alive = _alive.guard();
    for (int attempt = 1; attempt <= kInitAttempts; ++attempt) {
        try {
            co_await _engine->init();
            // The service may have been destroyed while the engine was starting, so this check
            // must come before any member is touched after an await.
            if (!alive)
                co_return;
            _initialised = true;
            co_return;
        } catch (const std::exception &e) {
            if (!alive)
                co_return;
            _initialised = false;
            if (attempt == kInitAttempts) {
                logWithError(*_logger, LogLevel::warning,
                             "[Audio] SoLoud init failed after " + std::to_string(attempt)
                                 + " attempt(s); audio disabled for this session",
                             e.what(), {});
                co_return;
            }
        }
        try {
            _engine->deinit();
        } catch (...) {
            // A failed shutdown changes nothing about the next attempt.
        }
        co_await async::timers().sleep(kRetryDelay);
        if (!alive)
            co_return;
    }
}

QCoro::Task<std::shared_ptr<AudioHandle>> SoLoudAudioService::playAssetAudioOneShot(QString assetPath)
{
    if (!_initialised)
        co_return std::make_shared<NoopAudioHandle>();
    const auto alive = _alive.guard();
    // A copy for the catch block, which may run after the service is gone, when _logger can no
    // longer be read.
    const auto logger = _logger;
    try {
        const bool sendEffect = _sendEffectPaths.contains(assetPath);
        if (sendEffect) {
            co_await _stopActiveSendEffects(_voices);
            if (!alive)
                co_return std::make_shared<NoopAudioHandle>();
        }
        const auto preloaded = _preloadedSources.constFind(assetPath);
        // A source loaded for this play belongs to its handle, so playing one asset twice loads
        // two sources, each freed with its own handle. A preloaded source is shared and must
        // survive the handle.
        const bool ownsSource = preloaded == _preloadedSources.constEnd();
        const AudioEngine::SourceId source = ownsSource ? co_await _engine->loadAsset(assetPath) : *preloaded;
        if (!alive)
            co_return std::make_shared<NoopAudioHandle>();
        // Keep awaits out of the steps from here to the insert below. The engine reports an ended
        // voice from the event loop, so without a suspension the handle is in the table before
        // _voiceEnded can look for it.
        const AudioEngine::VoiceId voice = _engine->play(source, 1.0);
        _engine->setVolume(voice, 1.0);
        auto handle = std::make_shared<SoLoudAudioHandle>(QUuid::createUuid().toString(QUuid::WithoutBraces), voice,
                                                          *_engine, source, ownsSource, _logger);
        _voices->handles.insert(handle->id(), handle);
        if (sendEffect) {
            _voices->activeSendEffects.append(handle->id());
            // The clean-up runs detached: it owns the engine and the voices it touches.
            async::spawn([](std::shared_ptr<AudioEngine> engine, std::shared_ptr<Voices> voices,
                            QString id) -> QCoro::Task<> {
                co_await async::timers().sleep(kSendEffectCleanUpDelay);
                co_await _cleanUpSendEffect(voices, id);
                Q_UNUSED(engine); // kept alive for the handles, which refer to it
            }(_engine, _voices, handle->id()));
        }
        co_return handle;
    } catch (const std::exception &e) {
        logWithError(*logger, LogLevel::error, "Failed to play audio", e.what(), {});
        throw;
    }
}

QCoro::Task<> SoLoudAudioService::_stopActiveSendEffects(std::shared_ptr<Voices> voices)
{
    // A copy, because the loop removes from the list. Each handle leaves the table before the
    // awaits, so an ended notice caused by stop finds nothing left to free.
    const QStringList ids = voices->activeSendEffects;
    for (const QString &id : ids) {
        auto handle = voices->handles.take(id);
        voices->activeSendEffects.removeAll(id);
        if (handle) {
            co_await handle->stop();
            co_await handle->dispose();
        }
    }
}

QCoro::Task<> SoLoudAudioService::_cleanUpSendEffect(std::shared_ptr<Voices> voices, QString id)
{
    if (!voices->activeSendEffects.contains(id))
        co_return;
    const auto handle = voices->handles.value(id);
    if (!handle) {
        voices->activeSendEffects.removeAll(id);
        co_return;
    }
    // A sound longer than 3 s keeps its entries. One of 5 s is skipped here, left alone by
    // _voiceEnded when it ends, and freed when the next send effect starts.
    if (co_await handle->isPlaying())
        co_return;
    voices->activeSendEffects.removeAll(id);
    voices->handles.remove(id);
    co_await handle->dispose();
}

void SoLoudAudioService::_voiceEnded(AudioEngine::VoiceId voice)
{
    auto &handles = _voices->handles;
    // The table is keyed by handle id, so the voice has to be searched for; an unknown voice falls
    // out of the loop without effect.
    for (auto it = handles.begin(); it != handles.end(); ++it) {
        if (it.value()->voice() != voice)
            continue;
        auto handle = it.value();
        // Send effects leave through their own clean-up, as their callers expect.
        if (_voices->activeSendEffects.contains(handle->id()))
            return;
        // Erased before dispose, which stops the voice again and could bring another notice for
        // it. The erase also invalidates the iterator, so the function returns instead of looping
        // on.
        handles.erase(it);
        async::spawn([](std::shared_ptr<AudioEngine> engine, std::shared_ptr<SoLoudAudioHandle> finished) -> QCoro::Task<> {
            co_await finished->dispose();
            Q_UNUSED(engine); // kept alive for the handle, which refers to it
        }(_engine, std::move(handle)),
                     "Freeing a finished sound");
        return;
    }
}

} // namespace veltrana
