#pragma once

// AudioEngine on the media module's sounds (Qt Multimedia, loaded by init()): each voice is
// one playing sound, let go when it ends. Assets are read from the App's compiled-in
// resources (":/assets/audio/..."). init() fails when the module cannot be loaded or there
// is no audio output.

#include "app/core/audio/audio_engine.h"
#include "app/media_module/media_module.h"

#include <QHash>
#include <QUrl>

#include <memory>

namespace veltrana {

class QtSoundEffectEngine final : public AudioEngine
{
public:
    QtSoundEffectEngine();
    ~QtSoundEffectEngine() override;

    QCoro::Task<> init() override;
    void deinit() override;
    QCoro::Task<SourceId> loadAsset(QString assetPath) override;
    VoiceId play(SourceId source, double volume) override;
    void setVolume(VoiceId voice, double volume) override;
    void stop(VoiceId voice) override;
    bool isValidVoiceHandle(VoiceId voice) override;
    QCoro::Task<> disposeSource(SourceId source) override;
    void setVoiceEndedCallback(std::function<void(VoiceId)> callback) override;

    // The resource URL of an asset path, e.g. "qrc:/assets/audio/fail.wav".
    static QUrl resourceUrl(const QString &assetPath);

    std::size_t voiceCount() const { return std::size_t(_voices.size()); }
    std::size_t sourceCount() const { return std::size_t(_sources.size()); }

private:
    struct Voice
    {
        SourceId source;
        std::shared_ptr<media::PlayingSound> sound; // let go when the voice ends
    };
    void _end(VoiceId voice);

    QHash<SourceId, QUrl> _sources;
    QHash<VoiceId, Voice> _voices;
    std::uint64_t _nextId = 1;
    media::MediaModule *_module = nullptr; // set once started
    std::function<void(VoiceId)> _onEnded;
};

} // namespace veltrana
