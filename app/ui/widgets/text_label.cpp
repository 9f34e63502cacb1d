/*
 * Draws a label in one of the theme's text styles, with optional overrides for colour, weight,
 * letter spacing and strike-out. Each of those setters stores its value and calls _apply(), which
 * builds font and colour anew from the current theme; Theme::changed leads to the same method. A
 * font or text colour set on the label directly is therefore overwritten. Eliding bypasses
 * QLabel's painting: shownText() shortens the text to the current width.
 */
#include "app/ui/widgets/text_label.h"

#include "app/ui/theme/theme.h"

#include <QPainter>
#include <QTextDocument>

#include <algorithm>


namespace veltrana {

TextLabel::TextLabel(TextRole role, const QString &text, QWidget *parent) : QLabel(parent), _role(role)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    connect(&Theme::instance(), &Theme::changed, this, &TextLabel::_apply);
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
    // Elided text is a single line, so wrapping is switched off; going back to ElideNone doesn't
    // switch it on again.
    if (mode != Qt::ElideNone)
        setWordWrap(false);
    updateGeometry();
    update();
}

QString TextLabel::shownText() const
{
    if (_elide == Qt::ElideNone)
        return text();
    return fontMetrics().elidedText(text(), _elide, contentsRect().width());
}

QSize TextLabel::minimumSizeHint() const
{
    if (_elide == Qt::ElideNone)
        return QLabel::minimumSizeHint();
    // Lets a layout shrink the label down to the ellipsis, but asks for no more than the text
    // itself needs: with an ellipsis of 12 and no margins, a text 120 wide gives 12 and a text 5
    // wide gives 5.
    const QSize whole = QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    return {std::min(whole.width(), fontMetrics().horizontalAdvance(QStringLiteral("…")) + margins.left() +
                                        margins.right()),
            whole.height()};
}

void TextLabel::paintEvent(QPaintEvent *event)
{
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
    TextStyle style = theme.textTheme[_role];
    if (_weight > 0)
        style.weight = _weight;
    QFont font = style.font();
    if (_letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, _letterSpacing);
    font.setStrikeOut(_strikeOut);
    if (this->font() != font)
        setFont(font);
    const QColor color = _color ? _color(theme) : style.color;
    QPalette p = palette();
    if (p.color(QPalette::WindowText) != color) {
        p.setColor(QPalette::WindowText, color);
        p.setColor(QPalette::Text, color);
        setPalette(p);
    }
}

QString plainToolTip(const QString &text)
{
    // Tool tips take text that looks like markup as rich text; the conversion escapes it so that
    // it shows as typed.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

} // namespace veltrana
