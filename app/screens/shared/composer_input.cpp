/*
 * Holds a multi-line text field that sizes itself to its lines, and the frame drawn around it.
 * Keys reach the field through event() and keyPressEvent(), which offer them first to the chips in
 * the visible suggestion rows and then treat them as submit or edit. The highlight is the state
 * shared by those paths: eventFilter() watches the rows and _syncHighlight() puts the highlight
 * back on a chip that is still shown. Choosing a chip clicks it, and putting its text into the
 * field is left to replaceTrailingQuery(), which the field does not call itself.
 */
#include "app/screens/shared/composer_input.h"

#include "app/core/utils/signature_border.h"
#include "app/data/models/workspace.h"
#include "app/ui/kit/chip.h"
#include "app/ui/theme/theme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace veltrana {

const QRegularExpression &memberMentionQuery()
{
    // Compiled once and kept for the life of the program, so the returned reference stays valid
    // for callers that store it.
    static const QRegularExpression re(QStringLiteral("(^|\\s)@([^@\\s]{0,30})$"));
    return re;
}

QString mentionChipLabel(const WorkspaceMember &member)
{
    if (member.displayName && !member.displayName->trimmed().isEmpty())
        return member.displayName->trimmed();
    if (member.email && !member.email->isEmpty())
        return *member.email;
    return member.uid;
}

bool replaceTrailingQuery(QPlainTextEdit *field, const QRegularExpression &pattern, QChar sign, const QString &label)
{
    const QString text = field->toPlainText();
    QTextCursor cursor = field->textCursor();
    const int caret = cursor.position();
    // Cursor positions and toPlainText() both count UTF-16 units, with one for each block break,
    // so the caret can cut the text and a match offset can be used as a position.
    const QRegularExpressionMatch match = pattern.match(text.left(caret));
    if (!match.hasMatch())
        return false;
    // The pattern must capture the query as group 2, directly after a sign of one unit. In "hi
    // @an" with the caret at 6, group 2 starts at 4, so start is 3 and "@an" is replaced as a
    // whole.
    const int start = int(match.capturedStart(2)) - 1; // the sign
    cursor.setPosition(start);
    cursor.setPosition(caret, QTextCursor::KeepAnchor);
    cursor.insertText(QString(sign) + label + QLatin1Char(' '));
    // textCursor() gave a copy, so the moved cursor has to be handed back for the field to use it.
    field->setTextCursor(cursor);
    return true;
}

// ---- field ------------------------------------------------------------------------------------

ComposerField::ComposerField(QWidget *parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("composerField"));
    setAccessibleName(QStringLiteral("Message"));
    setPlaceholderText(QStringLiteral("Message…"));
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The field wraps at its width, so it never scrolls sideways: a space hanging past the end
    // of a line (a line breaks without counting it) would otherwise scroll the field by its
    // width to keep the cursor after it in view, cutting the first glyph of every line.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Setting 0 runs this handler once more, and the test ends it there.
        if (value != 0)
            horizontalScrollBar()->setValue(0);
    });
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // With a fixed vertical policy the layout takes the height from sizeHint(), which makes
    // _heightForLines() the one place that decides how tall the field is.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // _heightForLines() adds up lines alone, so a document margin would make the field too short.
    document()->setDocumentMargin(0);
    // Typing, deleting and rewrapping change the document's size; updateGeometry() then makes the
    // parent layout ask for the size hint again.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateGeometry(); });
    _applyTheme();
}

// The height of the first lines (at most kMaxLines) as the document lays them out: a line's
// height may have a fraction, which a whole line spacing per line would cut off.
int ComposerField::_heightForLines() const
{
    const qreal unlaid = QFontMetricsF(font()).height();
    qreal height = 0;
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid() && lines < kMaxLines; block = block.next()) {
        const QTextLayout *layout = block.layout();
        const int count = layout ? layout->lineCount() : 0;
        // A block that has no lines laid out yet counts as one line of the font's height.
        if (count == 0) {
            height += unlaid;
            ++lines;
        }
        // The limit is tested inside a block too, as one long paragraph may wrap past it. With
        // blocks of 3 and 4 lines, 3 and then 2 are added.
        for (int i = 0; i < count && lines < kMaxLines; ++i, ++lines)
            height += layout->lineAt(i).height();
    }
    // Never less than one line, so an empty field keeps its height. Two lines of 18.4 give 36.8,
    // rounded up to 37, and 39 with the 2 spare pixels.
    return int(std::ceil(std::max(height, unlaid))) + 2;
}

void ComposerField::resizeEvent(QResizeEvent *event)
{
    // The base class goes first, so that the lines counted below are those wrapped at the new
    // width.
    QPlainTextEdit::resizeEvent(event);
    // Grown to hold every line: the first one shows again (the caret scrolled it away while
    // the field was a line short).
    int lines = 0;
    // Counting stops once the limit is passed, as the exact number does not matter beyond it.
    for (QTextBlock block = document()->begin(); block.isValid() && lines <= kMaxLines; block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    if (lines <= kMaxLines)
        verticalScrollBar()->setValue(0);
}

// Nominal widths: the field takes what its row leaves, down to a sliver.
QSize ComposerField::sizeHint() const
{
    return QSize(200, _heightForLines());
}

QSize ComposerField::minimumSizeHint() const
{
    return QSize(40, _heightForLines());
}

void ComposerField::setSuggestionRows(const QList<QWidget *> &rows)
{
    // The rows belong to the caller and may be deleted at any time, which turns their entry to
    // null. The filter comes off the old rows first, so a row no longer listed stops reporting
    // here.
    for (const QPointer<QWidget> &row : _suggestionRows)
        if (row)
            row->removeEventFilter(this);
    _suggestionRows.clear();
    for (QWidget *row : rows) {
        _suggestionRows.push_back(row);
        row->installEventFilter(this); // chips coming and going, the row shown and hidden
    }
    _syncHighlight();
}

QList<Chip *> ComposerField::suggestions() const
{
    QList<Chip *> chips;
    for (const QPointer<QWidget> &row : _suggestionRows) {
        // isVisible() is also false while a parent of the row is hidden, so such a row offers no
        // chips to the keyboard.
        if (!row || !row->isVisible() || !row->layout())
            continue;
        // The row's layout holds the chips of now (replaced ones wait for their deletion).
        for (int i = 0; i < row->layout()->count(); ++i)
            if (auto *chip = qobject_cast<Chip *>(row->layout()->itemAt(i)->widget()))
                chips.push_back(chip);
    }
    return chips;
}

Chip *ComposerField::highlightedSuggestion() const
{
    // A chip that was replaced can live on until its deletion runs; looking it up among the
    // current chips keeps it from being returned.
    return suggestions().contains(_highlighted.data()) ? _highlighted.data() : nullptr;
}

void ComposerField::_highlight(Chip *chip)
{
    if (_highlighted && _highlighted != chip)
        _highlighted->setHighlighted(false);
    _highlighted = chip;
    if (chip)
        chip->setHighlighted(true);
}

void ComposerField::_syncHighlight()
{
    const QList<Chip *> chips = suggestions();
    // A highlight that is still on show stays where the user moved it; otherwise the first chip
    // gets it, or none when the list is empty.
    _highlight(chips.contains(_highlighted.data()) ? _highlighted.data() : chips.value(0, nullptr));
}

bool ComposerField::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved:
        // A filter sees the event before the row handles it, when the row's layout may still be
        // the old one. The queued call reads the chips after that.
        if (_suggestionRows.contains(qobject_cast<QWidget *>(watched)))
            QMetaObject::invokeMethod(this, &ComposerField::_syncHighlight, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QPlainTextEdit::eventFilter(watched, event);
}

bool ComposerField::event(QEvent *event)
{
    // Tab takes the highlighted suggestion instead of leaving the field.
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Handled here because QWidget::event() uses Tab to move the focus before keyPressEvent()
        // would see it.
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
            // The queued update from eventFilter() may not have run yet, so the highlight is
            // brought up to date before it is used.
            _syncHighlight();
            if (Chip *chip = highlightedSuggestion()) {
                key->accept();
                chip->click();
                return true;
            }
        }
    }
    return QPlainTextEdit::event(event);
}

void ComposerField::keyPressEvent(QKeyEvent *event)
{
    const bool plain = !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    const bool keypad = event->modifiers() == Qt::KeypadModifier;
    if (plain || keypad) {
        _syncHighlight();
        const QList<Chip *> chips = suggestions();
        const qsizetype at = chips.indexOf(_highlighted.data());
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (!chips.isEmpty()) {
                const qsizetype step = event->key() == Qt::Key_Down ? 1 : -1;
                // Wraps at both ends. With 3 chips, Up from 0 gives (0 - 1 + 3) % 3 = 2, and Down
                // from 2 gives (2 + 1 + 3) % 3 = 0.
                _highlight(chips.at((std::max<qsizetype>(at, 0) + step + chips.size()) % chips.size()));
                event->accept();
                return;
            }
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (_highlighted && at >= 0) {
                event->accept();
                // The click may replace the chips, so nothing after it touches them.
                _highlighted->click();
                return;
            }
            break;
        case Qt::Key_Escape: {
            bool shown = false;
            // Looks at the rows and not at their chips, so a visible row that holds none can be
            // closed as well.
            for (const QPointer<QWidget> &row : _suggestionRows)
                shown = shown || (row && row->isVisible());
            if (shown) {
                event->accept();
                emit suggestionsClosed();
                return;
            }
            break;
        }
        default:
            break;
        }
    }
    // Reached when no chip took the key. Shift alone is excluded, so Ctrl+Enter submits even while
    // a chip is highlighted.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && !(event->modifiers() & Qt::ShiftModifier)) {
        event->accept();
        emit submitted();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        insertPlainText(QStringLiteral("\n")); // Shift+Enter: a line break, not a paragraph
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ComposerField::changeEvent(QEvent *event)
{
    QPlainTextEdit::changeEvent(event);
    // _applyTheme() sets the palette and so brings this event back; the next pass sets equal
    // colours, for which Qt sends no further event.
    if (event->type() == QEvent::PaletteChange)
        _applyTheme();
}

void ComposerField::_applyTheme()
{
    const AppTheme &theme = currentTheme();
    setFont(theme.textTheme.bodyMedium().font());
    QPalette palette = this->palette();
    // The base is transparent and the viewport unfilled, so what lies behind the field shows
    // through.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, theme.colorScheme.onSurface);
    palette.setColor(QPalette::PlaceholderText, theme.colorScheme.onSurfaceVariant);
    setPalette(palette);
    viewport()->setAutoFillBackground(false);
}

// ---- candidate chip -------------------------------------------------------------------------

Chip *candidateChip(const QString &glyph, const QString &label, QWidget *parent)
{
    auto *chip = new Chip(label, ChipVariant::outlined, ChipSize::medium, parent);
    chip->setLeadingGlyph(glyph, true);
    return chip;
}

// ---- input frame ----------------------------------------------------------------------------

ComposerInputFrame::ComposerInputFrame(QWidget *parent) : QWidget(parent) {}

void ComposerInputFrame::setFocusTarget(QWidget *target)
{
    // Null is accepted and leaves the frame without a target. The pointer is plain and unowned, so
    // the target has to live as long as the frame uses it.
    if (_target)
        _target->removeEventFilter(this);
    _target = target;
    if (_target)
        _target->installEventFilter(this);
    update();
}

bool ComposerInputFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _target && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void ComposerInputFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset puts a line of width 1 on the middle of the edge pixels instead of half
    // outside the widget.
    const QPainterPath path = signatureBorderPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    const ColorScheme &scheme = currentTheme().colorScheme;
    const bool focused = _target && _target->hasFocus();
    painter.setPen(QPen(focused ? scheme.primary : scheme.outlineVariant, focused ? 1.5 : 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

void ComposerInputFrame::mousePressEvent(QMouseEvent *event)
{
    if (_target && !_target->hasFocus())
        _target->setFocus(Qt::MouseFocusReason);
    // Accepted even when the focus does not change, so the press does not go on to the parent
    // widget.
    event->accept();
}

} // namespace veltrana
