/*
 * Plays one video on a black page, with a thumbnail until there is a frame to paint, a spinner,
 * and a control bar that fades out after a timeout. The player's callbacks start playback once and
 * make _refresh copy position, duration and play state into the seek bar and the button, neither
 * of which knows the player. Input travels back through the button's clicked signal and the seek
 * bar's hooks to attemptTogglePlay and _seek. _showControls is the wanted visibility, which the
 * fade follows, while _ready and _failed gate playback and the spinner.
 */
#include "app/ui/media/full_video_player_screen.h"

#include "app/core/logging/shared_logger.h"
#include "app/core/modules/media_module_loader.h"
#include "app/core/services/address_rules.h"
#include "app/ui/format/formatting.h"
#include "app/ui/media/media_cache_service.h"
#include "app/ui/progress/progress_indicators.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/theme.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <array>
#include <cmath>

namespace veltrana {

using std::chrono::milliseconds;

namespace {

// The framework greys the seek bar is drawn in (shades 600 and 500).
constexpr QRgb kSeekBase = 0xFF757575;
constexpr QRgb kSeekBuffered = 0xFF9E9E9E;
// The alpha byte comes first: black at about 54 % at the top, thinning to about 12 % at the
// bottom.
constexpr QRgb kControlsGradientTop = 0x8A000000;
constexpr QRgb kControlsGradientBottom = 0x1F000000;
constexpr int kControlsTopMargin = 4;
constexpr int kControlsPadding = 24;
constexpr int kPlayButtonBox = 48;

// The address as it may be logged: no query or fragment (a download token lives there).
QString loggableAddress(const QUrl &url)
{
    // User name and password are removed as well.
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

// The two halves of the glyph in a 24 x 24 box: pause bars at morph 0, the play triangle
// cut at its middle at morph 1.
using GlyphQuad = std::array<QPointF, 4>;
// Corner i of a pause quad moves to corner i of the play quad, so both tables must list the
// corners in the same order. The right half of the triangle has two equal corners, (19, 12), which
// form its tip.
constexpr std::array<GlyphQuad, 2> kPauseQuads = {{{QPointF(6, 5), QPointF(10, 5), QPointF(10, 19), QPointF(6, 19)},
                                                   {QPointF(14, 5), QPointF(18, 5), QPointF(18, 19), QPointF(14, 19)}}};
constexpr std::array<GlyphQuad, 2> kPlayQuads = {
    {{QPointF(7, 5), QPointF(13, 8.8), QPointF(13, 15.2), QPointF(7, 19)},
     {QPointF(13, 8.8), QPointF(19, 12), QPointF(19, 12), QPointF(13, 15.2)}}};

// The bottom bar of the player: the gradient box with the button, the seek bar over its top.
class VideoControlBar final : public QWidget
{
public:
    explicit VideoControlBar(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("videoControls")); }

    // 4 + 24 + 48 + 24 = 100 pixels. _layoutChildren places the button with the same constants, 28
    // pixels below the top of the bar.
    static int barHeight() { return kControlsTopMargin + kControlsPadding + kPlayButtonBox + kControlsPadding; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The strip of the top margin stays without gradient; the seek bar, laid out from the very
        // top, reaches across it.
        const QRectF box(0, kControlsTopMargin, width(), height() - kControlsTopMargin);
        QLinearGradient gradient(box.topLeft(), box.bottomLeft());
        gradient.setColorAt(0, QColor::fromRgba(kControlsGradientTop));
        gradient.setColorAt(1, QColor::fromRgba(kControlsGradientBottom));
        p.fillRect(box, gradient);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------

AnimatedPlayPauseButton::AnimatedPlayPauseButton(bool isPlaying, QWidget *parent)
    : QAbstractButton(parent), _playing(isPlaying), _morph(isPlaying ? 0 : 1), _animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("playPauseButton"));
    setFocusPolicy(Qt::StrongFocus);
    setActingPointer(this);
    // Name and glyph tell what a click will do, not the present state: while the video plays, they
    // say pause.
    setAccessibleName(isPlaying ? QStringLiteral("Pause") : QStringLiteral("Play"));
    setToolTip(accessibleName());
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _morph = value.toDouble();
        update();
    });
}

bool AnimatedPlayPauseButton::isAnimating() const { return _animation->state() == QAbstractAnimation::Running; }

QSize AnimatedPlayPauseButton::sizeHint() const { return {kPlayButtonBox, kPlayButtonBox}; }

// Before the first show, setPlaying jumps straight to its target; from then on it animates. The
// flag matters because the button is shown again whenever the control bar comes back, and that
// must not reset the morph.
void AnimatedPlayPauseButton::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    if (!_settled) {
        // The first state appears as it is.
        _settled = true;
        _animation->stop();
        _morph = _playing ? 0 : 1;
    }
}

void AnimatedPlayPauseButton::setPlaying(bool playing)
{
    // The screen calls this on each refresh, so an unchanged state must leave a running morph
    // alone.
    if (playing == _playing)
        return;
    _playing = playing;
    setAccessibleName(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
    setToolTip(accessibleName());
    const double target = playing ? 0 : 1;
    _animation->stop();
    if (!_settled || !motion::animationsEnabled()) {
        _morph = target;
        update();
        return;
    }
    // Starts at the morph reached so far, so a change of mind halfway does not make the glyph
    // jump.
    _animation->setStartValue(_morph);
    _animation->setEndValue(target);
    // The time shrinks with the distance left: from 0.25 back to 0 takes a quarter of the full
    // duration. At least 1 ms keeps the animation from having no length.
    _animation->setDuration(std::max(1, int(std::lround(motion::scaled(kAnimationMs) * std::abs(target - _morph)))));
    _animation->start();
}

void AnimatedPlayPauseButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    paintInk(p, circle, Qt::white, inkState(underMouse() || hasFocus(), isDown()));
    const double scale = kIconSize / 24.0;
    // The shift comes before the scaling and is therefore in widget pixels; after it the glyph can
    // be drawn in its 24 x 24 coordinates.
    p.translate((width() - kIconSize) / 2.0, (height() - kIconSize) / 2.0);
    p.scale(scale, scale);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (std::size_t half = 0; half < 2; ++half) {
        QPolygonF polygon;
        for (std::size_t i = 0; i < 4; ++i) {
            const QPointF a = kPauseQuads[half][i];
            const QPointF b = kPlayQuads[half][i];
            // Blends linearly between the tables. At morph 0.5 the upper right corner of the right
            // half lies at (18.5, 8.5), midway between (18, 5) and (19, 12).
            polygon << a + (b - a) * _morph;
        }
        p.drawPolygon(polygon);
    }
}

// ---------------------------------------------------------------------------------------------

VideoSeekBar::VideoSeekBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("seekBar"));
    setFocusPolicy(Qt::StrongFocus);
    setActingPointer(this);
    setAccessibleName(QStringLiteral("Seek"));
}

// May be called during a drag: _progress is updated, but text and thumb show _dragPosition until
// the button is released.
void VideoSeekBar::setTimes(milliseconds progress, milliseconds total, milliseconds buffered)
{
    if (progress == _progress && total == _total && buffered == _buffered)
        return;
    _progress = progress;
    _total = total;
    _buffered = buffered;
    setAccessibleDescription(progressText() + QStringLiteral(" of ") + totalText());
    update();
}

QString VideoSeekBar::progressText() const { return clockDuration(_dragging ? _dragPosition : _progress); }
QString VideoSeekBar::totalText() const { return clockDuration(_total); }

QSize VideoSeekBar::sizeHint() const
{
    QFont font = themeTextTheme().bodyMedium().font();
    font.setPixelSize(kLabelSize);
    font.setWeight(QFont::Normal);
    return {200, 2 * kGlowRadius + QFontMetrics(font).height() + 8};
}

// Inset by the thumb's radius at both sides, so the thumb is not cut off at the start or the end.
// The line runs at kGlowRadius from the top, which leaves the glow room above and below.
QRectF VideoSeekBar::_track() const
{
    return QRectF(kThumbRadius, kGlowRadius - kBarHeight / 2.0, std::max(0, width() - 2 * kThumbRadius), kBarHeight);
}

// Turns a pixel position into a time. With a track from 10 to 210 and a total of 60000 ms, x = 60
// is a quarter of the way and gives 15000 ms. Positions beyond the ends are clamped, and an
// unknown duration gives 0.
milliseconds VideoSeekBar::positionAt(double x) const
{
    const QRectF track = _track();
    if (track.width() <= 0 || _total.count() <= 0)
        return milliseconds(0);
    const double fraction = std::clamp((x - track.left()) / track.width(), 0.0, 1.0);
    return milliseconds(std::llround(fraction * double(_total.count())));
}

void VideoSeekBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF track = _track();
    // At least 1, so that a duration not yet known does not lead to a division by zero.
    const double total = double(std::max<qint64>(1, _total.count()));
    auto xOf = [&](milliseconds time) {
        return track.left() + track.width() * std::clamp(double(time.count()) / total, 0.0, 1.0);
    };
    QPen pen;
    pen.setWidthF(kBarHeight);
    pen.setCapStyle(Qt::RoundCap);
    const double y = track.center().y();
    auto line = [&](double from, double to, QRgb color) {
        // With round caps even a line of no length would leave a dot, so an empty stretch is
        // skipped.
        if (to <= from)
            return;
        pen.setColor(QColor::fromRgba(color));
        p.setPen(pen);
        p.drawLine(QPointF(from, y), QPointF(to, y));
    };
    const milliseconds shown = _dragging ? _dragPosition : _progress;
    // Drawn from back to front: the whole track, the buffered part, then the played part over
    // both.
    line(track.left(), track.right(), kSeekBase);
    line(track.left(), xOf(_buffered), kSeekBuffered);
    line(track.left(), xOf(shown), 0xFFFFFFFF);
    const QPointF thumb(xOf(shown), y);
    p.setPen(Qt::NoPen);
    if (_dragging || hasFocus()) {
        p.setBrush(QColor(255, 255, 255, 60));
        p.drawEllipse(thumb, kGlowRadius, kGlowRadius);
    }
    p.setBrush(Qt::white);
    p.drawEllipse(thumb, kThumbRadius, kThumbRadius);

    QFont font = themeTextTheme().bodyMedium().font();
    font.setPixelSize(kLabelSize);
    font.setWeight(QFont::Normal);
    p.setFont(font);
    p.setPen(Qt::white);
    const QRectF labels(0, 2 * kGlowRadius, width(), height() - 2 * kGlowRadius);
    p.drawText(labels, Qt::AlignLeft | Qt::AlignTop, progressText());
    p.drawText(labels, Qt::AlignRight | Qt::AlignTop, totalText());
}

void VideoSeekBar::mousePressEvent(QMouseEvent *event)
{
    // An ignored press goes on to the parent widgets. Accepting the others keeps a click on the
    // bar from also reaching the screen, where it would toggle playback.
    if (event->button() != Qt::LeftButton || _total.count() <= 0) {
        event->ignore();
        return;
    }
    // Only remembers the place. Whether this is a click or a drag is decided by the later move and
    // release events.
    _pressAt = event->position();
    event->accept();
}

void VideoSeekBar::mouseMoveEvent(QMouseEvent *event)
{
    if (!_pressAt)
        return;
    const milliseconds position = positionAt(event->position().x());
    if (!_dragging) {
        // A move of less than 3 pixels still counts as a click, so a slightly unsteady hand does
        // not start a drag. Once the drag runs, the distance no longer matters.
        if ((event->position() - *_pressAt).manhattanLength() < 3)
            return;
        _dragging = true;
        _dragPosition = position;
        if (onDragStart)
            onDragStart(position);
    } else {
        _dragPosition = position;
        if (onDragUpdate)
            onDragUpdate(position);
    }
    update();
}

void VideoSeekBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_pressAt)
        return;
    const milliseconds position = positionAt(event->position().x());
    _pressAt.reset();
    if (_dragging) {
        _dragging = false;
        // Leaves the thumb where it was dropped until setTimes brings the player's next position;
        // otherwise it would jump back to the old one.
        _progress = _dragPosition;
        if (onDragEnd)
            onDragEnd();
    } else if (onSeek) {
        onSeek(position);
    }
    update();
}

void VideoSeekBar::keyPressEvent(QKeyEvent *event)
{
    // Without a duration or a listener the key is left to QWidget, which passes it on to the
    // parent.
    if (_total.count() <= 0 || !onSeek) {
        QWidget::keyPressEvent(event);
        return;
    }
    const milliseconds step = FullVideoPlayerScreen::kKeySeekStep;
    switch (event->key()) {
    case Qt::Key_Left:
        // Steps start from the last position reported through setTimes and stay within 0 and the
        // total.
        onSeek(std::max(milliseconds(0), _progress - step));
        return;
    case Qt::Key_Right:
        onSeek(std::min(_total, _progress + step));
        return;
    case Qt::Key_Home:
        onSeek(milliseconds(0));
        return;
    case Qt::Key_End:
        onSeek(_total);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// ---------------------------------------------------------------------------------------------

FullVideoPlayerScreen::FullVideoPlayerScreen(const QString &videoUrl, const std::optional<QString> &thumbnailUrl,
                                             bool, QWidget *parent)
    : QWidget(parent), _url(videoUrl), _player(makeMediaPlayback(/*withVideo=*/true))
{
    setObjectName(QStringLiteral("FullVideoPlayerScreen"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Video"));
    // Promises Qt that the whole widget is painted. paintEvent keeps this by filling everything
    // with black first; without that fill, old pixels could show through.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    if (thumbnailUrl && !thumbnailUrl->isEmpty()) {
        _thumbnailUrl = QUrl(*thumbnailUrl);
        MediaCacheService::imageCache().load(*_thumbnailUrl, this, [this](const QImage &image) {
            _thumbnail = image;
            update();
        });
    }

    _spinner = new VeltranaProgressIndicator(this, kSpinnerSize, QColor(Qt::white));

    _controls = new VideoControlBar(this);
    _button = new AnimatedPlayPauseButton(false, _controls);
    _seekBar = new VideoSeekBar(_controls);
    _controlsOpacity = new QGraphicsOpacityEffect(_controls);
    _controlsOpacity->setOpacity(0);
    // The effect covers the bar with its children, so button and seek bar fade together. The
    // widget takes ownership of it.
    _controls->setGraphicsEffect(_controlsOpacity);
    _controls->hide();
    _fade = new QVariantAnimation(this);
    connect(_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { _controlsOpacity->setOpacity(value.toDouble()); });
    // Also runs at the end of a fade-in, hence the check. After a fade-out the bar must really be
    // hidden, since a transparent widget would still take clicks.
    connect(_fade, &QVariantAnimation::finished, this, [this] {
        if (!_showControls)
            _controls->hide();
    });

    connect(_button, &QAbstractButton::clicked, this, &FullVideoPlayerScreen::attemptTogglePlay);
    _seekBar->onDragStart = [this](milliseconds position) {
        _hideTimer.cancel(); // the controls stay while the thumb is held
        // onDragEnd carries no position, so the last one is kept here for the final seek.
        _lastSeek = position;
        _seek(position);
    };
    _seekBar->onDragUpdate = [this](milliseconds position) {
        _lastSeek = position;
        _seek(position);
    };
    _seekBar->onDragEnd = [this] {
        debounceControls();
        _seek(_lastSeek);
    };
    _seekBar->onSeek = [this](milliseconds position) {
        debounceControls();
        _seek(position);
    };

    media::MediaPlayback::Callbacks callbacks;
    callbacks.frameChanged = [this] { update(); };
    callbacks.statusChanged = [this](media::MediaPlayback::Status status) { _statusChanged(status); };
    callbacks.failed = [this](const QString &message) { _failedToLoad(message); };
    callbacks.changed = [this] { _refresh(); };
    // Set before the source, so that a status reported while the source is being set is not
    // missed.
    _player->setCallbacks(std::move(callbacks));

    if (isWebAddress(_url)) {
        _player->setSource(_url);
    } else {
        // Deferred, as a failed load would be: the page is built before anything is logged.
        QMetaObject::invokeMethod(this, [this] { _failedToLoad(QStringLiteral("unsupported address")); },
                                  Qt::QueuedConnection);
    }
    debounceControls();
    _refresh();
}

FullVideoPlayerScreen::~FullVideoPlayerScreen()
{
    _hideTimer.cancel();
    // Cleared before stop(), so that nothing the player reports while stopping reaches a screen
    // that is being destroyed.
    _player->setCallbacks({});
    _player->stop();
}

bool FullVideoPlayerScreen::isPlaying() const { return _player->isPlaying(); }

bool FullVideoPlayerScreen::isBuffering() const
{
    using Status = media::MediaPlayback::Status;
    const Status status = _player->status();
    return status == Status::buffering || status == Status::stalled || status == Status::loading;
}

milliseconds FullVideoPlayerScreen::buffered() const { return milliseconds(_player->bufferedEnd()); }

// Asks whether the spinner would be visible if the screen were, so the answer also holds before
// the screen is shown.
bool FullVideoPlayerScreen::spinnerShown() const { return _spinner->isVisibleTo(this); }

QSize FullVideoPlayerScreen::videoSize() const { return _player->videoSize(); }

void FullVideoPlayerScreen::_statusChanged(media::MediaPlayback::Status status)
{
    using Status = media::MediaPlayback::Status;
    if (status == Status::invalid) {
        _failedToLoad(_player->errorString());
        return;
    }
    // Starts playback on the first loaded or buffered status only. Later ones find _ready set, so
    // buffering again does not restart a video the user has paused.
    if (!_ready && !_failed && (status == Status::loaded || status == Status::buffered)) {
        _ready = true;
        _player->play();
    }
    _refresh();
}

void FullVideoPlayerScreen::_failedToLoad(const QString &reason)
{
    // The failed callback and an invalid status may both report the same problem; only the first
    // report is logged.
    if (_failed)
        return;
    _failed = true;
    logWithError(*sharedLogger(), LogLevel::error, ("Failed to load video " + loggableAddress(_url)).toStdString(),
                 reason.toStdString(), {});
    _refresh();
}

// Shows the controls and sets the timer that hides them again. Called at the start, after a seek
// or a drag, and when a toggle finds the controls hidden.
void FullVideoPlayerScreen::debounceControls()
{
    _setControlsShown(true);
    // The callback may run after the screen is gone; the QPointer is then null and nothing
    // happens.
    _hideTimer = async::timers().singleShot(kControlsTimeout, [self = QPointer<FullVideoPlayerScreen>(this)] {
        if (self)
            self->_setControlsShown(false);
    });
}

void FullVideoPlayerScreen::attemptTogglePlay()
{
    // With the controls hidden, the first press only brings them back; it takes a second one to
    // pause or play.
    if (!_showControls) {
        debounceControls();
        return;
    }
    if (isPlaying())
        _player->pause();
    else
        _player->play();
}

void FullVideoPlayerScreen::_seek(milliseconds position)
{
    // A seek before the video is ready is dropped, not remembered.
    if (_ready)
        _player->setPosition(position.count());
}

void FullVideoPlayerScreen::_setControlsShown(bool shown)
{
    // Repeated calls for the same state neither restart the fade nor emit changed again.
    if (shown == _showControls)
        return;
    _showControls = shown;
    _fade->stop();
    // Must be visible before the fade-in starts. Hiding, in contrast, waits for the end of the
    // fade-out.
    if (shown)
        _controls->show();
    if (!motion::animationsEnabled()) {
        _controlsOpacity->setOpacity(shown ? 1 : 0);
        _controls->setVisible(shown);
    } else {
        // Starts from the present opacity, so a fade that is reversed midway goes on without a
        // jump.
        _fade->setStartValue(_controlsOpacity->opacity());
        _fade->setEndValue(shown ? 1.0 : 0.0);
        _fade->setDuration(motion::scaled(kFadeMs));
        _fade->start();
    }
    emit changed();
}

// Brings the child widgets in line with the player. The player's changes, a status change and a
// failure all end here, so new state to display belongs here too.
void FullVideoPlayerScreen::_refresh()
{
    _spinner->setVisible(!_ready || _failed || isBuffering());
    _button->setPlaying(isPlaying());
    _seekBar->setTimes(milliseconds(_player->position()), milliseconds(_player->duration()), buffered());
    update();
    emit changed();
}

// The largest centred rectangle with the video's proportions. A 1920 x 1080 video in a 1000 x 1000
// window gets 1000 x 562.5 at a top of 218.75. Empty while the video size is unknown.
QRectF FullVideoPlayerScreen::_videoRect() const
{
    const QSize video = videoSize();
    if (video.isEmpty())
        return {};
    const QSizeF fitted = QSizeF(video).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void FullVideoPlayerScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Being ready does not yet mean there is a picture; the thumbnail stays until the player has a
    // frame.
    if (_ready && _player->hasFrame()) {
        _player->paintFrame(p, _videoRect());
    } else if (!_thumbnail.isNull()) {
        const QSizeF fitted = QSizeF(_thumbnail.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        p.drawImage(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted),
                    _thumbnail);
    }
}

void FullVideoPlayerScreen::_layoutChildren()
{
    _spinner->setGeometry((width() - kSpinnerSize) / 2, (height() - kSpinnerSize) / 2, kSpinnerSize, kSpinnerSize);
    const int barHeight = VideoControlBar::barHeight();
    _controls->setGeometry(0, height() - barHeight, width(), barHeight);
    const int buttonTop = kControlsTopMargin + kControlsPadding;
    _button->setGeometry((width() - kPlayButtonBox) / 2, buttonTop, kPlayButtonBox, kPlayButtonBox);
    _seekBar->setGeometry(8, 0, std::max(0, width() - 16), _seekBar->sizeHint().height());
    // Keeps the bar above the spinner when a low window makes the two overlap.
    _controls->raise();
}

void FullVideoPlayerScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _layoutChildren();
}

void FullVideoPlayerScreen::mousePressEvent(QMouseEvent *event)
{
    if (!_ready || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Takes the focus back from the seek bar or the button, so the next key press arrives at the
    // screen.
    setFocus(Qt::MouseFocusReason);
    attemptTogglePlay();
    event->accept();
}

void FullVideoPlayerScreen::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_K:
        // Before the video is ready, the key is passed on to QWidget like any other.
        if (_ready) {
            attemptTogglePlay();
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

} // namespace veltrana
