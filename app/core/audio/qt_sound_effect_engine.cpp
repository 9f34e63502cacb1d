#include "app/core/audio/qt_sound_effect_engine.h"

#include "app/core/errors/veltrana_exception.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QSoundEffect>

#include <stdexcept>

namespace veltrana {

QtSoundEffectEngine::QtSoundEffectEngine() = default;

QtSoundEffectEngine::~QtSoundEffectEngine()
{
    deinit();
}

QUrl QtSoundEffectEngine::resourceUrl(const QString &assetPath)
{
    return QUrl(QStringLiteral("qrc:/") + assetPath);
}

QCoro::Task<> QtSoundEffectEngine::init()
{
    if (QMediaDevices::defaultAudioOutput().isNull())
        throw VeltranaException("No audio output device");
    _started = true;
    co_return;
}

void QtSoundEffectEngine::deinit()
{
    const auto voices = _voices.keys();
    for (VoiceId voice : voices)
        _end(voice);
    _sources.clear();
    _started = false;
}

QCoro::Task<AudioEngine::SourceId> QtSoundEffectEngine::loadAsset(QString assetPath)
{
    if (!_started)
        throw std::logic_error("The audio engine is not started");
    if (assetPath.contains(QLatin1String("..")) || !QFile::exists(QStringLiteral(":/") + assetPath))
        throw VeltranaException("Audio asset not found: " + assetPath.toStdString());
    const SourceId id = _nextId++;
    _sources.insert(id, resourceUrl(assetPath));
    co_return id;
}

AudioEngine::VoiceId QtSoundEffectEngine::play(SourceId source, double volume)
{
    const auto found = _sources.constFind(source);
    if (found == _sources.constEnd())
        throw std::invalid_argument("Unknown audio source");
    const VoiceId id = _nextId++;
    auto *effect = new QSoundEffect();
    effect->setSource(*found);
    effect->setLoopCount(1);
    effect->setVolume(float(volume));
    _voices.insert(id, Voice{source, effect});
    QObject::connect(effect, &QSoundEffect::playingChanged, effect, [this, id, effect] {
        if (!effect->isPlaying() && effect->status() != QSoundEffect::Loading)
            _end(id);
    });
    QObject::connect(effect, &QSoundEffect::statusChanged, effect, [this, id, effect] {
        if (effect->status() == QSoundEffect::Error)
            _end(id);
    });
    effect->play(); // plays as soon as the sound is loaded
    return id;
}

void QtSoundEffectEngine::setVolume(VoiceId voice, double volume)
{
    if (auto it = _voices.find(voice); it != _voices.end())
        it->effect->setVolume(float(volume));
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
    const auto it = _voices.find(voice);
    if (it == _voices.end())
        return;
    QSoundEffect *effect = it->effect;
    _voices.erase(it);
    QObject::disconnect(effect, nullptr, nullptr, nullptr);
    effect->stop();
    effect->deleteLater();
    if (_onEnded)
        _onEnded(voice);
}

} // namespace veltrana
