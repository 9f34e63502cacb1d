#pragma once

// One network picture that zooms and pans, the image page of the media viewer.
//
// The picture (through MediaCacheService's cache) fills the view, fitted to contain. While it
// loads a square in the brand colour shows the white spinner; a picture that cannot be had
// shows a broken-picture glyph and "Unable to preview this item".
//
// The transformation maps the fitted picture into the view. Gestures stay within the
// viewer's limits (scale 0.8 to 2.5, never panning past the picture's edges): the mouse wheel
// and a touchpad pinch zoom about the pointer (they stand in for pinching), a drag or a
// two-finger touchpad scroll pans a zoomed picture. A double click zooms in three times
// around the clicked point, or back out when zoomed; the change runs over 200 ms (ease-in).
// The keyboard does the same: + zooms in at the centre, - or 0 zooms out.
//
// zoomedIn() holds while the scale is not 1 (a pure pan is no zoom); every change of it is
// reported once to onZoomChanged, so that the pager can lock paging. While zoomed a badge
// "Zoomed in" sits at the top right with an information glyph whose tip explains the lock.
//
// Mouse presses and scrolls that do nothing here (the picture is not zoomed) are left to
// the parent, so the pager pages. Main thread only.

#include <QImage>
#include <QPointF>
#include <QTransform>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace veltrana {

class VeltranaProgressIndicator;

class VeltranaZoomableImageView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kZoomAnimationMs = 200;
    static constexpr double kDoubleTapScale = 3;
    static constexpr double kMinScale = 0.8;
    static constexpr double kMaxScale = 2.5;
    static constexpr double kWheelStep = 1.2; // the scale change of one wheel notch
    static constexpr int kSpinnerSize = 36;
    static constexpr int kBadgeTop = 128;
    static constexpr int kBadgeRight = 16;
    static constexpr int kTipMs = 4000;
    static constexpr const char *kZoomedInText = "Zoomed in";
    static constexpr const char *kZoomTip =
        "Image is zoomed in, it means other gestures like pager swipe won't work. Double tap to zoom out.";

    enum class State { loading, loaded, failed };

    explicit VeltranaZoomableImageView(const QString &imageUrl, std::function<void(bool)> onZoomChanged = {},
                                       QWidget *parent = nullptr);
    ~VeltranaZoomableImageView() override;

    QString imageUrl() const { return _url.toString(); }
    State state() const { return _state; }

    bool zoomedIn() const;
    // Zooms in three times around the point (in the view's coordinates), animated.
    void zoomIn(QPointF focalPoint);
    void zoomOut();
    // What a double tap on the picture does: zoom out when zoomed, else zoom in around the
    // last tap-down position ((100, 100) before any). Nothing before the picture is there.
    void doubleTap();

    QTransform transformation() const { return _matrix; }
    bool isZoomAnimating() const;
    // The badge while zoomed, else null.
    QWidget *zoomBadge() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    void _loaded(const QImage &image);
    QRectF _fittedRect() const;
    // Sets the transformation and reports a change of the zoom flag.
    void _setMatrix(const QTransform &matrix);
    // A gesture's transformation: scale within the limits, translation within the edges.
    QTransform _clamped(const QTransform &matrix) const;
    void _zoomBy(double factor, QPointF focalPoint);
    void _animateTo(const QTransform &target);
    void _layoutChildren();

    QUrl _url;
    std::function<void(bool)> _onZoomChanged;
    State _state = State::loading;
    QImage _image;
    QTransform _matrix;
    QTransform _animationFrom;
    QTransform _animationTo;
    QVariantAnimation *_animation;
    std::optional<QPointF> _tapDown;
    std::optional<QPointF> _panFrom;
    bool _reportedZoom = false;
    VeltranaProgressIndicator *_spinner = nullptr;
    QWidget *_badge = nullptr;
};

} // namespace veltrana
