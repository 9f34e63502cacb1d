/*
 * Plays one source through a QMediaPlayer with an audio output and, on request, a video sink, and
 * reports to one set of callbacks. Status, failure and new frames have callbacks of their own;
 * play state, position, duration and buffer progress share _changed. The sink's latest frame is
 * kept in _frame, so paintFrame can draw at a moment of the caller's choosing. _context is the
 * parent of the Qt objects and the receiver of their connections.
 */
#include "qt_media_playback.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QMediaTimeRange>
#include <QPainter>
#include <QVideoSink>

#include <algorithm>

namespace veltrana::media {

namespace {

MediaPlayback::Status playbackStatusOf(QMediaPlayer::MediaStatus status)
{
    switch (status) {
    case QMediaPlayer::NoMedia: return MediaPlayback::Status::noMedia;
    case QMediaPlayer::LoadingMedia: return MediaPlayback::Status::loading;
    case QMediaPlayer::LoadedMedia: return MediaPlayback::Status::loaded;
    case QMediaPlayer::StalledMedia: return MediaPlayback::Status::stalled;
    case QMediaPlayer::BufferingMedia: return MediaPlayback::Status::buffering;
    case QMediaPlayer::BufferedMedia: return MediaPlayback::Status::buffered;
    case QMediaPlayer::EndOfMedia: return MediaPlayback::Status::ended;
    case QMediaPlayer::InvalidMedia: return MediaPlayback::Status::invalid;
    }
    // The switch has no default, so a compiler can warn about an enumerator it misses; a value
    // outside the enumeration ends here as invalid.
    return MediaPlayback::Status::invalid;
}

} // namespace

QtMediaPlayback::QtMediaPlayback(bool withVideo)
    : _player(new QMediaPlayer(&_context)), _audio(new QAudioOutput(&_context))
{
    _player->setAudioOutput(_audio);
    // A single pass, so the end of the source shows as Status::ended instead of a restart.
    _player->setLoops(1);
    if (withVideo) {
        _sink = new QVideoSink(&_context);
        _player->setVideoSink(_sink);
        QObject::connect(_sink, &QVideoSink::videoFrameChanged, &_context, [this](const QVideoFrame &frame) {
            // Stored before the callback, so a handler that calls paintFrame or videoSize already
            // gets the new frame.
            _frame = frame;
            if (_callbacks.frameChanged)
                _callbacks.frameChanged();
        });
    }
    QObject::connect(_player, &QMediaPlayer::mediaStatusChanged, &_context, [this](QMediaPlayer::MediaStatus status) {
        if (_callbacks.statusChanged)
            _callbacks.statusChanged(playbackStatusOf(status));
    });
    QObject::connect(_player, &QMediaPlayer::errorOccurred, &_context, [this](QMediaPlayer::Error, const QString &message) {
        if (_callbacks.failed)
            _callbacks.failed(message);
    });
    // These four signals pass no values on: a handler of changed reads isPlaying, position,
    // duration and bufferedEnd afresh.
    QObject::connect(_player, &QMediaPlayer::playbackStateChanged, &_context, [this] { _changed(); });
    QObject::connect(_player, &QMediaPlayer::positionChanged, &_context, [this] { _changed(); });
    QObject::connect(_player, &QMediaPlayer::durationChanged, &_context, [this] { _changed(); });
    QObject::connect(_player, &QMediaPlayer::bufferProgressChanged, &_context, [this] { _changed(); });
}

// The order matters: stop() can emit state and status changes, and with the callbacks emptied and
// the connections cut beforehand none of them reaches an owner that may itself be going away.
QtMediaPlayback::~QtMediaPlayback()
{
    _callbacks = {};
    _player->disconnect(&_context);
    if (_sink)
        _sink->disconnect(&_context);
    _player->stop();
}

void QtMediaPlayback::_changed() const
{
    if (_callbacks.changed)
        _callbacks.changed();
}

// Replaces the whole set; a callback left empty is skipped when its signal arrives.
void QtMediaPlayback::setCallbacks(Callbacks callbacks) { _callbacks = std::move(callbacks); }
void QtMediaPlayback::setSource(const QUrl &source) { _player->setSource(source); }
void QtMediaPlayback::play() { _player->play(); }
void QtMediaPlayback::pause() { _player->pause(); }
void QtMediaPlayback::stop() { _player->stop(); }
void QtMediaPlayback::setPosition(qint64 milliseconds) { _player->setPosition(milliseconds); }

MediaPlayback::Status QtMediaPlayback::status() const { return playbackStatusOf(_player->mediaStatus()); }
// Looks at the playback state, not the media status, so playback that has stalled for lack of data
// still counts as playing.
bool QtMediaPlayback::isPlaying() const { return _player->playbackState() == QMediaPlayer::PlayingState; }
qint64 QtMediaPlayback::position() const { return _player->position(); }
qint64 QtMediaPlayback::duration() const { return _player->duration(); }
QString QtMediaPlayback::errorString() const { return _player->errorString(); }

// Gives the end of the first buffered interval in milliseconds, whatever the position: with 0-4000
// and 9000-12000 buffered the answer is 4000. The empty test protects front(), which needs at
// least one interval.
qint64 QtMediaPlayback::bufferedEnd() const
{
    const QMediaTimeRange range = _player->bufferedTimeRange();
    if (range.isEmpty())
        return 0;
    return std::max<qint64>(0, range.intervals().front().end());
}

bool QtMediaPlayback::hasFrame() const { return _frame.isValid(); }

// Prefers the frame in hand; before the first frame the sink is asked, and without video the size
// is invalid.
QSize QtMediaPlayback::videoSize() const
{
    if (_frame.isValid())
        return _frame.size();
    return _sink ? _sink->videoSize() : QSize();
}

void QtMediaPlayback::paintFrame(QPainter &painter, const QRectF &target) const
{
    // Without a frame nothing is drawn, not even the black background.
    if (!_frame.isValid())
        return;
    // paint() is not const while this method is, hence the copy, which shares the frame's data
    // instead of duplicating the pixels.
    QVideoFrame frame = _frame; // paint() maps the frame
    QVideoFrame::PaintOptions options;
    // The default options keep the aspect ratio, and black fills the rest of the target: a 16:9
    // frame in a 160x160 target covers 160x90 and leaves 35 above and below.
    options.backgroundColor = Qt::black;
    frame.paint(&painter, target, options);
}

} // namespace veltrana::media
