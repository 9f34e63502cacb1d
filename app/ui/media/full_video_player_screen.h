#pragma once

// One stored video played from its web address, the video page of the media viewer.
//
// The media module plays it (app/core/modules/media_module_loader.h: Qt Multimedia, on Linux
// the GStreamer back end with Debian's plug-ins, loaded the first time a video opens). Its
// frames are painted here, centred at the video's aspect ratio on black (a painted surface,
// unlike a native video window, shows in grabs and needs no GPU context). Until the player is ready the thumbnail is shown (when
// there is one) under the white spinner; the spinner also shows while the player buffers.
// Once ready the video starts playing; it plays once (no loop).
//
// The control bar at the bottom (a dark gradient, the play/pause button and the seek bar
// with the position and the total time) fades in and out over 350 ms. It shows at start
// and on every interaction and hides 5 s after the last one (on the injectable timers of
// lib/async), never while the seek thumb is dragged. A click on the video first only shows
// hidden controls, and pauses or plays when they are shown; Space does the same (the focused
// seek bar moves 5 s with Left and Right).
//
// A video that cannot be loaded (or played, when the media module is missing) keeps the
// thumbnail and the spinner and logs "Failed to load video " with the address (without its
// query, which may carry a download token).
// Main thread only; the player goes with the widget.

#ifndef Q_MOC_RUN
#include "app/media_module/media_module.h"
#include "lib/async/clock.h"
#endif

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace veltrana {

class VeltranaProgressIndicator;

// The pause glyph turning into the play glyph: pause while playing, play while paused. A
// change animates over 350 ms; the first state shown does not animate. It stays outside the
// kit's IconButton, which shows one still glyph from the set: this one paints a shape between
// two glyphs (the pause bars and the play triangle) at every step of the change.
class AnimatedPlayPauseButton : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kAnimationMs = 350;
    static constexpr int kIconSize = 36;

    explicit AnimatedPlayPauseButton(bool isPlaying, QWidget *parent = nullptr);

    bool isPlaying() const { return _playing; }
    void setPlaying(bool playing);
    // 0: the pause glyph, 1: the play glyph.
    double morph() const { return _morph; }
    bool isAnimating() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool _playing;
    bool _settled = false; // the first state has been shown
    double _morph;
    QVariantAnimation *_animation;
};

// The seek bar: a bar 3 high with round caps (the base in grey 600, the buffered part in grey
// 500, the played part white), a white thumb of radius 8 with a glow of 13 while held, and
// the position and the total time under its two ends (13, weight 400).
class VideoSeekBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kBarHeight = 3;
    static constexpr int kThumbRadius = 8;
    static constexpr int kGlowRadius = 13;
    static constexpr int kLabelSize = 13;

    explicit VideoSeekBar(QWidget *parent = nullptr);

    void setTimes(std::chrono::milliseconds progress, std::chrono::milliseconds total,
                  std::chrono::milliseconds buffered);
    std::chrono::milliseconds progress() const { return _progress; }
    std::chrono::milliseconds total() const { return _total; }
    std::chrono::milliseconds buffered() const { return _buffered; }
    bool isDragging() const { return _dragging; }
    // The two labels as shown ("0:07", "1:02:05": clockDuration of app/ui/format/formatting.h).
    QString progressText() const;
    QString totalText() const;
    // The position under an x of the widget.
    std::chrono::milliseconds positionAt(double x) const;

    std::function<void(std::chrono::milliseconds)> onDragStart;
    std::function<void(std::chrono::milliseconds)> onDragUpdate;
    std::function<void()> onDragEnd;
    std::function<void(std::chrono::milliseconds)> onSeek;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QRectF _track() const;

    std::chrono::milliseconds _progress{0};
    std::chrono::milliseconds _total{0};
    std::chrono::milliseconds _buffered{0};
    std::optional<QPointF> _pressAt;
    bool _dragging = false;
    std::chrono::milliseconds _dragPosition{0};
};

class FullVideoPlayerScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kControlsTimeout{5000};
    static constexpr int kFadeMs = 350;
    static constexpr int kSpinnerSize = 36;
    static constexpr std::chrono::milliseconds kKeySeekStep{5000};

    // autoStart: kept for callers; the video starts once ready in any case.
    FullVideoPlayerScreen(const QString &videoUrl, const std::optional<QString> &thumbnailUrl = std::nullopt,
                          bool autoStart = false, QWidget *parent = nullptr);
    ~FullVideoPlayerScreen() override;

    QString videoUrl() const { return _url.toString(); }
    bool isReady() const { return _ready; }
    bool isPlaying() const;
    bool isBuffering() const;
    bool failed() const { return _failed; }
    // The end of the first buffered range, or zero.
    std::chrono::milliseconds buffered() const;
    bool controlsShown() const { return _showControls; }
    bool spinnerShown() const;
    // True once a frame of the video was painted.
    bool hasFrame() const { return _player->hasFrame(); }
    QSize videoSize() const;

    void debounceControls();
    void attemptTogglePlay();

    media::MediaPlayback *player() const { return _player.get(); }
    AnimatedPlayPauseButton *playPauseButton() const { return _button; }
    VideoSeekBar *seekBar() const { return _seekBar; }

signals:
    // After every change of the player's state the page shows.
    void changed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _statusChanged(media::MediaPlayback::Status status);
    void _failedToLoad(const QString &reason);
    void _setControlsShown(bool shown);
    void _refresh();
    void _layoutChildren();
    void _seek(std::chrono::milliseconds position);
    QRectF _videoRect() const;

    QUrl _url;
    std::optional<QUrl> _thumbnailUrl;
    QImage _thumbnail;
    std::unique_ptr<media::MediaPlayback> _player;
    bool _ready = false;
    bool _failed = false;
    bool _showControls = false;
    async::TimerHandle _hideTimer;
    std::chrono::milliseconds _lastSeek{0};
    VeltranaProgressIndicator *_spinner;
    QWidget *_controls;
    QGraphicsOpacityEffect *_controlsOpacity;
    QVariantAnimation *_fade;
    AnimatedPlayPauseButton *_button;
    VideoSeekBar *_seekBar;
};

} // namespace veltrana
