/*
 * Plays sounds from compiled-in resources through the media module and keeps a table of those
 * still playing. Loading turns a path into a source id, and playing turns a source id into a voice
 * id. Stopping, disposing, shutting down and a sound's own finish meet in _end(), which drops the
 * voice and tells the listener.
 */
#include "app/core/audio/qt_sound_effect_engine.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/core/modules/media_module_loader.h"

#include <QFile>

#include <stdexcept>

namespace veltrana {

QtSoundEffectEngine::QtSoundEffectEngine() = default;

QtSoundEffectEngine::~QtSoundEffectEngine()
{
    // Voices still playing are ended here, so the ended callback can run and what it captures must
    // outlive the engine.
    deinit();
}

QUrl QtSoundEffectEngine::resourceUrl(const QString &assetPath)
{
    return QUrl(QStringLiteral("qrc:/") + assetPath);
}

QCoro::Task<> QtSoundEffectEngine::init()
{
    media::MediaModule *module = mediaModule();
    if (module == nullptr)
        throw VeltranaException(("Media module not available: " + mediaModuleError()).toStdString());
    if (!module->hasAudioOutput())
        throw VeltranaException("No audio output device");
    _module = module;
    co_return;
}

void QtSoundEffectEngine::deinit()
{
    // _end() erases from _voices, so the loop walks a copy of the keys.
    const auto voices = _voices.keys();
    for (VoiceId voice : voices)
        _end(voice);
    _sources.clear();
    _module = nullptr;
}

QCoro::Task<AudioEngine::SourceId> QtSoundEffectEngine::loadAsset(QString assetPath)
{
    if (_module == nullptr)
        throw std::logic_error("The audio engine is not started");
    if (assetPath.contains(QLatin1String("..")) || !QFile::exists(QStringLiteral(":/") + assetPath))
        throw VeltranaException("Audio asset not found: " + assetPath.toStdString());
    // Sources and voices share one counter: load a first asset, then play it, and the ids are 1
    // and 2.
    const SourceId id = _nextId++;
    _sources.insert(id, resourceUrl(assetPath));
    co_return id;
}

AudioEngine::VoiceId QtSoundEffectEngine::play(SourceId source, double volume)
{
    const auto found = _sources.constFind(source);
    if (found == _sources.constEnd())
        throw std::invalid_argument("Unknown audio source");
    if (_module == nullptr)
        throw std::logic_error("The audio engine is not started");
    const VoiceId id = _nextId++;
    // The id is taken beforehand because the finish callback carries it. If no sound comes back,
    // the returned id names no voice.
    std::shared_ptr<media::PlayingSound> sound = _module->playSound(*found, volume, [this, id] { _end(id); });
    if (sound)
        _voices.insert(id, Voice{source, std::move(sound)});
    return id;
}

void QtSoundEffectEngine::setVolume(VoiceId voice, double volume)
{
    if (auto it = _voices.find(voice); it != _voices.end())
        it->sound->setVolume(volume);
}

void QtSoundEffectEngine::stop(VoiceId voice)
{
    _end(voice);
}

bool QtSoundEffectEngine::isValidVoiceHandle(VoiceId voice)
{
    return _voices.contains(voice);
}

QCoro::Task<> QtSoundEffectEngine::disposeSource(SourceId source)
{
    QList<VoiceId> playing;
    for (auto it = _voices.cbegin(); it != _voices.cend(); ++it) {
        if (it->source == source)
            playing << it.key();
    }
    for (VoiceId voice : playing)
        _end(voice);
    _sources.remove(source);
    co_return;
}

void QtSoundEffectEngine::setVoiceEndedCallback(std::function<void(VoiceId)> callback)
{
    _onEnded = std::move(callback);
}

void QtSoundEffectEngine::_end(VoiceId voice)
{
    // A voice ended twice, say by stop() and then by its finish, is not found the second time, so
    // the callback runs once.
    const auto it = _voices.find(voice);
    if (it == _voices.end())
        return;
    // Keeps the sound alive until this function returns, since the call may come from the sound's
    // own finish callback. The erase precedes _onEnded, which therefore already sees the handle as
    // invalid.
    const std::shared_ptr<media::PlayingSound> sound = std::move(it->sound);
    _voices.erase(it);
    if (_onEnded)
        _onEnded(voice);
}

} // namespace veltrana
