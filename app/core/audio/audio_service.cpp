#include "app/core/audio/audio_service.h"

#include "app/core/audio/qt_sound_effect_engine.h"
#include "app/core/logging/shared_logger.h"

#include "lib/async/clock.h"
#include "lib/async/spawn.h"

#include <QUuid>

#include <chrono>

namespace veltrana {

namespace {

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
    std::weak_ptr<bool> alive = _alive;
    _engine->setVoiceEndedCallback([this, alive](AudioEngine::VoiceId voice) {
        if (alive.lock())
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
    for (int attempt = 1; attempt <= kInitAttempts; ++attempt) {
        try {
            co_await _engine->init();
            _initialised = true;
            co_return;
        } catch (const std::exception &e) {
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
    }
}

QCoro::Task<std::shared_ptr<AudioHandle>> SoLoudAudioService::playAssetAudioOneShot(QString assetPath)
{
    if (!_initialised)
        co_return std::make_shared<NoopAudioHandle>();
    try {
        const bool sendEffect = _sendEffectPaths.contains(assetPath);
        if (sendEffect)
            co_await _stopActiveSendEffects();
        const auto preloaded = _preloadedSources.constFind(assetPath);
        const bool ownsSource = preloaded == _preloadedSources.constEnd();
        const AudioEngine::SourceId source = ownsSource ? co_await _engine->loadAsset(assetPath) : *preloaded;
        const AudioEngine::VoiceId voice = _engine->play(source, 1.0);
        _engine->setVolume(voice, 1.0);
        auto handle = std::make_shared<SoLoudAudioHandle>(QUuid::createUuid().toString(QUuid::WithoutBraces), voice,
                                                          *_engine, source, ownsSource, _logger);
        _handles.insert(handle->id(), handle);
        if (sendEffect) {
            _activeSendEffects.append(handle->id());
            std::weak_ptr<bool> alive = _alive;
            const QString id = handle->id();
            // The timer lives in the coroutine frame of the clean-up, which runs detached.
            async::spawn([](SoLoudAudioService *self, std::weak_ptr<bool> alive, QString id) -> QCoro::Task<> {
                co_await async::timers().sleep(kSendEffectCleanUpDelay);
                if (alive.lock())
                    co_await self->_cleanUpSendEffect(id);
            }(this, alive, id));
        }
        co_return handle;
    } catch (const std::exception &e) {
        logWithError(*_logger, LogLevel::error, "Failed to play audio", e.what(), {});
        throw;
    }
}

QCoro::Task<> SoLoudAudioService::_stopActiveSendEffects()
{
    const QStringList ids = _activeSendEffects;
    for (const QString &id : ids) {
        auto handle = _handles.take(id);
        _activeSendEffects.removeAll(id);
        if (handle) {
            co_await handle->stop();
            co_await handle->dispose();
        }
    }
}

QCoro::Task<> SoLoudAudioService::_cleanUpSendEffect(QString id)
{
    if (!_activeSendEffects.contains(id))
        co_return;
    const auto handle = _handles.value(id);
    if (!handle) {
        _activeSendEffects.removeAll(id);
        co_return;
    }
    if (co_await handle->isPlaying())
        co_return;
    _activeSendEffects.removeAll(id);
    _handles.remove(id);
    co_await handle->dispose();
}

void SoLoudAudioService::_voiceEnded(AudioEngine::VoiceId voice)
{
    for (auto it = _handles.begin(); it != _handles.end(); ++it) {
        if (it.value()->voice() != voice)
            continue;
        auto handle = it.value();
        // Send effects leave through their own clean-up, as their callers expect.
        if (_activeSendEffects.contains(handle->id()))
            return;
        _handles.erase(it);
        async::spawn([](std::shared_ptr<SoLoudAudioHandle> finished) -> QCoro::Task<> {
            co_await finished->dispose();
        }(std::move(handle)),
                     "Freeing a finished sound");
        return;
    }
}

} // namespace veltrana
