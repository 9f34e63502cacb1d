#pragma once

// The pieces of a text input that offers members as it is typed, which the conversation's
// composer and a task's comment field share: the text field with its keyboard over the
// suggestions, the framed input row, the member query before the caret, the candidate chips and
// putting the chosen candidate in place of the query.
//
// Main thread only.

#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

class QRegularExpression;

namespace veltrana {

struct WorkspaceMember;
class Chip;

// The member query a composer reacts to, matched against the text before the caret: "@" at
// the start or after white space, then up to 30 characters that are neither "@" nor white
// space, reaching the caret (the second group is the query).
const QRegularExpression &memberMentionQuery();
// The label of a member candidate chip: the trimmed display name, else the e-mail, else the uid.
QString mentionChipLabel(const WorkspaceMember &member);
// Replaces the query before the caret with sign + label + " " and puts the caret after it;
// false when no query is there.
bool replaceTrailingQuery(QPlainTextEdit *field, const QRegularExpression &pattern, QChar sign, const QString &label);

// The text field: Enter (or the keypad's) without Shift submits; everything else edits. It
// grows with its text from one to five lines, then scrolls.
//
// Suggestions: the rows of candidate chips shown with the field (setSuggestionRows). While a
// row shows chips, one of them is highlighted (the first when the list opens): Up and Down move
// the highlight, Enter or Tab take the highlighted chip (click it), and Enter does not submit.
// Escape while a row shows emits suggestionsClosed (the owner closes the list until the next
// edit).
class ComposerField : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr int kMaxLines = 5;

    explicit ComposerField(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    void setSuggestionRows(const QList<QWidget *> &rows);
    // The chips the shown rows hold, in order, and the highlighted one (null while none shows).
    QList<Chip *> suggestions() const;
    Chip *highlightedSuggestion() const;

signals:
    void submitted();
    void suggestionsClosed();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _applyTheme();
    int _heightForLines() const;
    void _highlight(Chip *chip);
    void _syncHighlight();

    QList<QPointer<QWidget>> _suggestionRows;
    QPointer<Chip> _highlighted;
};

// The chip of a candidate (a member, a task): the kit's medium outlined chip with the glyph
// in the primary colour before the label; the composer highlights the one the keyboard would take.
Chip *candidateChip(const QString &glyph, const QString &label, QWidget *parent = nullptr);

// The frame of the input row: a border in outline-variant with radii 8, 24, 24, 8 (top
// left, top right, bottom left, bottom right) and 4 inside it. A press anywhere on it gives
// the focus to the field. While the field has the focus the border is in primary, all of it
// (the frame repaints whole when the field's focus comes or goes).
class ComposerInputFrame : public QWidget
{
    Q_OBJECT

public:
    explicit ComposerInputFrame(QWidget *parent = nullptr);
    void setFocusTarget(QWidget *target);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QWidget *_target = nullptr;
};

} // namespace veltrana
