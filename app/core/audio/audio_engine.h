#pragma once

// The sound engine underneath AudioService: loads short sounds and plays them as voices.
//
// Ids are opaque numbers handed out by the engine; an id that the engine no longer knows
// is ignored by stop() and reported as invalid by isValidVoiceHandle(). Main thread only.

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>

namespace veltrana {

class AudioEngine
{
public:
    using SourceId = std::uint64_t;
    using VoiceId = std::uint64_t;

    virtual ~AudioEngine() = default;

    // Starts the engine; throws when there is no usable audio output.
    virtual QCoro::Task<> init() = 0;
    // Stops the engine; never throws.
    virtual void deinit() = 0;

    // Loads an asset by its path ("assets/audio/fail.wav"); throws when it is missing or
    // unreadable.
    virtual QCoro::Task<SourceId> loadAsset(QString assetPath) = 0;
    // Starts the source once (not looping, centred) at the volume (0 to 1) and returns
    // the voice.
    virtual VoiceId play(SourceId source, double volume) = 0;
    virtual void setVolume(VoiceId voice, double volume) = 0;
    virtual void stop(VoiceId voice) = 0;
    // True while the voice is playing.
    virtual bool isValidVoiceHandle(VoiceId voice) = 0;
    // Frees the source; voices still playing it stop.
    virtual QCoro::Task<> disposeSource(SourceId source) = 0;

    // Called (from the event loop) when a voice ended by itself or was stopped.
    virtual void setVoiceEndedCallback(std::function<void(VoiceId)> callback) = 0;
};

} // namespace veltrana
