#pragma once

// The small painted pieces of the conversation's composer: the banner above the field
// (replying, editing) and the spinner of the typing line above it. The framed input row and
// the candidate chips, which a task's comment field uses too, are in
// app/screens/shared/composer_input.h; the attach menu's rows are the kit's list row.
//
// Main thread only.

#include <QWidget>

#include <functional>

class QToolButton;

namespace veltrana {

class TextLabel;
class VisibleLoop;

// The round spinner of the typing line: 10 x 10, an arc of stroke 1.5 in the primary
// colour turning while shown (a resting arc while animations are off).
class TypingSpinner : public QWidget
{
    Q_OBJECT

public:
    // The spinner's own size: as small as the typing line's text beside it.
    static constexpr int kSide = 10;
    static constexpr qreal kStrokeWidth = 1.5;
    static constexpr int kPeriodMs = 1400;

    explicit TypingSpinner(QWidget *parent = nullptr);

    QColor color() const;
    bool isAnimating() const;
    QSize sizeHint() const override { return {kSide, kSide}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VisibleLoop *_loop;
};

// A tinted strip: a glyph in the primary colour, a line of text and a "close" glyph.
class ComposerBanner : public QWidget
{
    Q_OBJECT

public:
    using Background = std::function<QColor()>;

    ComposerBanner(const QString &glyph, Background background, QWidget *parent = nullptr);

    TextLabel *label() const { return _label; }
    QToolButton *closeButton() const { return _close; }

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _glyph;
    Background _background;
    QWidget *_icon;
    TextLabel *_label;
    QToolButton *_close;
};

} // namespace veltrana
