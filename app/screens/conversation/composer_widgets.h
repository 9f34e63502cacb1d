#pragma once

// The small painted pieces of the conversation's composer: the banner above the field
// (replying, editing) and the rows of the attach menu; and the spinner of the typing line above
// it. The framed input row and the candidate chips, which a task's comment field uses too, are
// in app/screens/shared/composer_input.h.
//
// Main thread only.

#include <QAbstractButton>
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
    void changeEvent(QEvent *event) override;

private:
    void _applyTheme();

    QString _glyph;
    Background _background;
    QWidget *_icon;
    TextLabel *_label;
    QToolButton *_close;
};

// A row of the attach menu: a glyph of 24, the title and, when given, a subtitle below it in
// the on-surface-variant colour. 56 high, 64 with a subtitle.
class AttachMenuRow : public QAbstractButton
{
    Q_OBJECT

public:
    AttachMenuRow(const QString &glyph, const QString &title, const QString &subtitle = QString(),
                  QWidget *parent = nullptr);

    QString title() const { return text(); }
    QString subtitle() const { return _subtitle; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(160, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _glyph;
    QString _subtitle;
};

} // namespace veltrana
