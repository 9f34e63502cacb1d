/*
 * Extends QLabel with theme styling and two ways of cutting long text. Setters for the look store
 * an override and call _apply, which rebuilds font and colour from the current theme and also runs
 * on each theme change. Elision and a line limit exclude each other: turning one on clears the
 * other. With a limit, measuring, shownText and painting all go through wrapText; with neither,
 * the work is left to QLabel.
 */
#include "app/ui/kit/text_label.h"

#include "app/ui/kit/painted_text.h"
#include "app/ui/theme/theme.h"

#include <QPainter>
#include <QTextDocument>

#include <algorithm>
#include <cmath>


namespace veltrana {

TextLabel::TextLabel(TextRole role, const QString &text, QWidget *parent) : QLabel(parent), _role(role)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    connect(&Theme::instance(), &Theme::changed, this, &TextLabel::_apply);
    // The signal reports later changes only, so the theme in effect now is applied here.
    _apply();
}

void TextLabel::setRole(TextRole role)
{
    _role = role;
    _apply();
}

void TextLabel::setColorRole(ColorRole color)
{
    _color = std::move(color);
    _apply();
}

void TextLabel::setWeight(int weight)
{
    _weight = weight;
    _apply();
}

void TextLabel::setLetterSpacing(double spacing)
{
    _letterSpacing = spacing;
    _apply();
}

void TextLabel::setStrikeOut(bool strikeOut)
{
    _strikeOut = strikeOut;
    _apply();
}

void TextLabel::setElideMode(Qt::TextElideMode mode)
{
    _elide = mode;
    // Qt::ElideNone turns elision off but leaves a line limit set before in place.
    if (mode != Qt::ElideNone) {
        _maxLines = 0; // one line from now on, not the lines set before
        setWordWrap(false);
    }
    updateGeometry();
    update();
}

void TextLabel::setMaximumLines(int lines)
{
    // A negative count becomes 0, which hands the text back to QLabel or to an elide mode still
    // set.
    _maxLines = std::max(0, lines);
    if (_maxLines > 0) {
        _elide = Qt::ElideNone;
        // QLabel's own word wrap stays off, as the lines are broken by wrapText.
        setWordWrap(false);
    }
    updateGeometry();
    update();
}

QString TextLabel::shownText() const
{
    // Wrapped with the same font, width and limit as in paintEvent, so the result changes when the
    // label is resized.
    if (_maxLines > 0)
        return wrapText(text(), font(), contentsRect().width(), _maxLines).lines.join(QLatin1Char('\n'));
    if (_elide == Qt::ElideNone)
        return text();
    return fontMetrics().elidedText(text(), _elide, contentsRect().width());
}

bool TextLabel::hasHeightForWidth() const
{
    // Layouts ask this before they call heightForWidth; a line limit makes the height depend on
    // the width even with word wrap off.
    return _maxLines > 0 || QLabel::hasHeightForWidth();
}

int TextLabel::heightForWidth(int width) const
{
    if (_maxLines == 0)
        return QLabel::heightForWidth(width);
    const QMargins margins = contentsMargins();
    const WrappedText wrapped =
        wrapText(text(), font(), width - margins.left() - margins.right(), _maxLines);
    // An empty text, or a width with no room, still counts as one line, so the label doesn't
    // collapse. Three lines of 18 with margins of 2 above and below give 58.
    const double lines = std::max<qsizetype>(1, wrapped.lines.size());
    return int(std::ceil(lines * wrapped.lineHeight)) + margins.top() + margins.bottom();
}

QSize TextLabel::sizeHint() const
{
    if (_maxLines == 0)
        return QLabel::sizeHint();
    const QMargins margins = contentsMargins();
    // The preferred width holds the whole text on one line, rounded up so it fits; the margins are
    // added because heightForWidth takes them off again.
    const int width = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + margins.left() +
                      margins.right();
    return {width, heightForWidth(width)};
}

QSize TextLabel::minimumSizeHint() const
{
    // The least size is an ellipsis wide and one line high; heightForWidth gives the height for
    // the real width.
    if (_maxLines > 0) {
        const QMargins margins = contentsMargins();
        return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + margins.left() + margins.right(),
                int(std::ceil(QFontMetricsF(font()).height())) + margins.top() + margins.bottom()};
    }
    if (_elide == Qt::ElideNone)
        return QLabel::minimumSizeHint();
    const QSize whole = QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    // The smaller width is used, so a text shorter than the ellipsis doesn't get a minimum wider
    // than it needs.
    return {std::min(whole.width(), fontMetrics().horizontalAdvance(QStringLiteral("…")) + margins.left() +
                                        margins.right()),
            whole.height()};
}

void TextLabel::paintEvent(QPaintEvent *event)
{
    if (_maxLines > 0) {
        QPainter painter(this);
        painter.setPen(palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, QPalette::WindowText));
        const QRect box = contentsRect();
        const WrappedText wrapped = wrapText(text(), font(), box.width(), _maxLines);
        // The lines move as one block, placed by the widest: a block 60 wide centred in a box of
        // 100 starts 20 in, and its lines share that left edge.
        double x = box.left();
        if (alignment() & Qt::AlignHCenter)
            x += (box.width() - wrapped.width) / 2;
        else if (alignment() & Qt::AlignRight)
            x += box.width() - wrapped.width;
        double y = box.top();
        if (alignment() & Qt::AlignVCenter)
            y += (box.height() - wrapped.height()) / 2;
        else if (alignment() & Qt::AlignBottom)
            y += box.height() - wrapped.height();
        paintWrappedText(painter, wrapped, QPointF(x, y));
        return;
    }
    if (_elide == Qt::ElideNone) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Normal : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

void TextLabel::_apply()
{
    const AppTheme &theme = currentTheme();
    // A copy, so the weight set below stays with this label and doesn't reach the theme.
    TextStyle style = theme.textTheme[_role];
    if (_weight > 0)
        style.weight = _weight;
    QFont font = style.font();
    if (_letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, _letterSpacing);
    font.setStrikeOut(_strikeOut);
    // Font and palette are set only when they differ, which spares layout and repaint work when a
    // theme change leaves this label as it was.
    if (this->font() != font)
        setFont(font);
    const QColor color = _color ? _color(theme) : style.color;
    QPalette p = palette();
    if (p.color(QPalette::WindowText) != color) {
        // paintEvent draws with WindowText, so that role carries the colour.
        p.setColor(QPalette::WindowText, color);
        p.setColor(QPalette::Text, color);
        setPalette(p);
    }
}

QString plainToolTip(const QString &text)
{
    // A text such as "<b>x</b>" is escaped and shows its tags, while ordinary text passes through
    // unchanged.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

} // namespace veltrana
