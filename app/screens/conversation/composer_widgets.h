#pragma once

// The small painted pieces of the composer: the banner above the field (replying, editing),
// the candidate chips and the framed input row; and the spinner of the typing line above it.
//
// Main thread only.

#include <QWidget>

#include <functional>

class QHBoxLayout;
class QPlainTextEdit;
class QRegularExpression;
class QToolButton;

namespace veltrana {

struct WorkspaceMember;

// The member query a composer reacts to, matched against the text before the caret: "@" at
// the start or after white space, then up to 30 characters that are neither "@" nor white
// space, reaching the caret (the second group is the query).
const QRegularExpression &memberMentionQuery();
// The label of a member candidate chip: the trimmed display name, else the e-mail, else the uid.
QString mentionChipLabel(const WorkspaceMember &member);
// Replaces the query before the caret with sign + label + " " and puts the caret after it;
// false when no query is there.
bool replaceTrailingQuery(QPlainTextEdit *field, const QRegularExpression &pattern, QChar sign, const QString &label);

class Chip;
class Loader;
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

// The chip of a candidate (a member, a task): the kit's medium outlined chip with the glyph
// in the primary colour before the label; the composer highlights the one the keyboard would take.
Chip *candidateChip(const QString &glyph, const QString &label, QWidget *parent = nullptr);

// The frame of the input row: a border in outline-variant with radii 8, 24, 24, 8 (top
// left, top right, bottom left, bottom right) and 4 inside it. A press anywhere on it gives
// the focus to the field.
class ComposerInputFrame : public QWidget
{
    Q_OBJECT

public:
    explicit ComposerInputFrame(QWidget *parent = nullptr);
    void setFocusTarget(QWidget *target) { _target = target; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QWidget *_target = nullptr;
};

} // namespace veltrana
