#pragma once

// The progress indicators, painted: the circular spinner, the bar (indeterminate or with a
// value) and the square upload indicator of attachment tiles.
//
// Animated ones run on Qt's shared animation clock (60 frames a second) only while shown:
// the animation starts in showEvent and stops in hideEvent, so a hidden indicator costs
// nothing. With animations switched off (motion.h) they paint one resting frame.

#include "app/ui/progress/progress_palette.h"

#include <QColor>
#include <QWidget>

#include <optional>

class QPainter;
class QVariantAnimation;

namespace veltrana {

// Paints the spinner at phase t (0..1 of its 2-second turn) in the largest square centred in
// rect: a track circle and two arcs of 144 degrees with sweep gradients, round caps, stroke
// width 15/220 of the side.
void paintSpinner(QPainter &painter, const QRectF &rect, const VeltranaProgressPalette &palette, double t);

// Paints the bar: the track over the whole rect, then the gradient violet-blue-pink over
// 0..value of the width (value clamped to 0..1), or, without a value, over a segment of 0.35
// of the width whose left edge is t * (width + segment) - segment.
void paintLinearProgress(QPainter &painter, const QRectF &rect, const VeltranaProgressPalette &palette,
                         std::optional<double> value, double t);

// A looping animation that runs only while its widget is visible and wanted() is true.
class VisibleLoop : public QObject
{
    Q_OBJECT

public:
    VisibleLoop(QWidget *widget, int periodMs);
    // The phase 0..1 (a fixed resting phase while animations are off).
    double phase() const;
    bool isRunning() const;
    // Starts or stops according to visibility and the wanted flag.
    void update(bool wanted);
    void setRestingPhase(double t) { _resting = t; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_widget;
    QVariantAnimation *_animation;
    int _period;
    bool _wanted = true;
    double _resting = 0.12;
};

class VeltranaProgressIndicator : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDefaultSize = 20;
    static constexpr int kPeriodMs = 2000;

    // Without a size: 20, or less when the space is smaller. With a colour: the monochrome
    // palette (over images and videos); else the theme's.
    explicit VeltranaProgressIndicator(QWidget *parent = nullptr, std::optional<int> size = std::nullopt,
                                       std::optional<QColor> color = std::nullopt);

    bool isAnimating() const { return _loop->isRunning(); }
    VeltranaProgressPalette palette() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<int> _size;
    std::optional<QColor> _color;
    VisibleLoop *_loop;
};

class VeltranaLinearProgressIndicator : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 4;
    static constexpr int kPeriodMs = 1600;

    explicit VeltranaLinearProgressIndicator(QWidget *parent = nullptr, std::optional<double> value = std::nullopt);

    std::optional<double> value() const { return _value; }
    // No value: indeterminate (animated); a value: determinate (still).
    void setValue(std::optional<double> value);
    bool isAnimating() const { return _loop->isRunning(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<double> _value;
    VisibleLoop *_loop;
};

// The upload progress of an attachment tile: water rising in the square to the progress,
// its surface flowing. A new progress is reached over 1250 ms with an ease-in curve from the
// level shown.
class AnimatedSquareFileUploadProgress : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kTweenMs = 1250;
    static constexpr int kFlowPeriodMs = 1800;

    explicit AnimatedSquareFileUploadProgress(double fraction = 0, QWidget *parent = nullptr);

    double fraction() const { return _target / 100; }
    void setFraction(double fraction);
    // The level shown, 0..100.
    double displayed() const { return _displayed; }
    bool isAnimating() const;
    bool isTweening() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    double _target;
    double _displayed;
    double _tweenFrom = 0;
    QVariantAnimation *_tween;
    VisibleLoop *_flow;
};

} // namespace veltrana
