#pragma once

// MediaPlayback on Qt Multimedia: a QMediaPlayer with its audio output and, for video, a
// QVideoSink whose last frame is kept for painting.

#include "app/media_module/media_module.h"

#include <QObject>
#include <QVideoFrame>

class QAudioOutput;
class QMediaPlayer;
class QVideoSink;

namespace veltrana::media {

class QtMediaPlayback final : public MediaPlayback
{
public:
    explicit QtMediaPlayback(bool withVideo);
    ~QtMediaPlayback() override;

    void setCallbacks(Callbacks callbacks) override;
    void setSource(const QUrl &source) override;
    void play() override;
    void pause() override;
    void stop() override;
    void setPosition(qint64 milliseconds) override;

    Status status() const override;
    bool isPlaying() const override;
    qint64 position() const override;
    qint64 duration() const override;
    qint64 bufferedEnd() const override;
    QString errorString() const override;

    bool hasFrame() const override;
    QSize videoSize() const override;
    void paintFrame(QPainter &painter, const QRectF &target) const override;

private:
    void _changed() const;

    QObject _context; // owns the player and its outputs; the connections end with it
    QMediaPlayer *_player;
    QAudioOutput *_audio;
    QVideoSink *_sink = nullptr;
    QVideoFrame _frame;
    Callbacks _callbacks;
};

} // namespace veltrana::media
