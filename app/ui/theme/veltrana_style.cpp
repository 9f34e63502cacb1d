/*
 * Measures and paints the application's Qt widgets in the current theme, as a proxy over the
 * Fusion style. polish() prepares a widget, the size and rectangle queries lay it out, and the
 * draw functions paint it; cases that the switches leave out go on to QProxyStyle. Choices made
 * per widget, such as a button's variant or a field's error, are dynamic properties that the free
 * setters write and the measuring and painting code reads back. Colours are fetched while
 * painting, whereas fonts are written to the widget beforehand. An application event filter keeps
 * the window flag that decides whether focus rings show.
 */
#include "app/ui/theme/veltrana_style.h"

#include "app/core/utils/signature_border.h"
#include "app/ui/theme/button_ink.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/triangular_tab_indicator.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

// Keys of the dynamic properties that carry choices per widget. An unset one reads back as an
// invalid QVariant, which the readers turn into a default: elevated variant, normal tone, no
// error, not destructive, the theme's own ink.
constexpr const char *kVariantProperty = "veltranaButtonVariant";
constexpr const char *kToneProperty = "veltranaButtonTone";
constexpr const char *kFieldErrorProperty = "veltranaFieldError";
constexpr const char *kStateLayerInkProperty = "veltranaStateLayerInk";
constexpr const char *kDestructiveProperty = "veltranaDestructive";
constexpr const char *kMultiLineFieldProperty = "veltranaField";

constexpr int kTextButtonMinWidth = 64;
constexpr int kFilledPadding = 24;
constexpr int kTabHeight = 46;
constexpr int kTabPadding = 16;
constexpr int kMenuItemHeight = 48;
constexpr int kMenuGap = 12;
constexpr int kScrollBarExtent = 10;
constexpr int kRadioSize = 20;

// Returns a reference to the live theme, whose contents change in place while a theme change is
// animated. Drawing code therefore asks again on each paint and stores no colours between paints.
const AppTheme &theme() { return Theme::instance().current(); }

bool enabled(const QStyleOption *option) { return option->state & QStyle::State_Enabled; }
bool hovered(const QStyleOption *option) { return option->state & QStyle::State_MouseOver; }
bool pressed(const QStyleOption *option) { return option->state & QStyle::State_Sunken; }
// Needs both flags. QStyleOption::initFrom() takes State_KeyboardFocusChange from the window
// attribute that VeltranaStyle::eventFilter() switches, so a control focused by a mouse press gets
// no ring.
bool keyboardFocus(const QStyleOption *option)
{
    return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

// The kit's ink over a control in the state its option describes.
QColor stateLayer(const QColor &color, const QStyleOption *option)
{
    return inkColor(color, inkState(*option));
}

// The radius is half the height, which makes both ends half circles: a rect 40 high gets a radius
// of 20.
QPainterPath stadium(const QRectF &rect)
{
    QPainterPath path;
    const qreal r = rect.height() / 2;
    path.addRoundedRect(rect, r, r);
    return path;
}

// What one button is painted with in one state. The bevel reads a zero alpha as "leave out": no
// outline for side, no second fill for overlay, and for background a focus ring near the edge
// instead of inside a fill.
struct ButtonColors
{
    QColor background;
    QColor foreground;
    QColor side;   // transparent: none
    QColor overlay; // hover / press layer
};

// The bevel and the label call this separately with the same option, so both must get their state
// from here to agree. Elevated and text buttons share one theme overlay for hover, press and
// focus, while the other variants ask stateLayer() for theirs.
ButtonColors buttonColors(ButtonVariant variant, ButtonTone tone, const QStyleOption *option)
{
    const AppTheme &t = theme();
    const bool on = enabled(option);
    const QColor disabledInk = withOpacity(t.colorScheme.onSurface, 0.38);
    const QColor error = t.colors.error;
    ButtonColors c;
    switch (variant) {
    case ButtonVariant::elevated: {
        const ElevatedButtonStyle &s = t.elevatedButton.style;
        const QColor base = tone == ButtonTone::error ? error : s.background;
        // A disabled elevated button keeps its own hue at 40 %, so an error button still looks
        // red. Filled and tonal buttons instead drop to the neutral onSurface at 12 %, whatever
        // their tone.
        c.background = on ? base : withOpacity(base, 0.4);
        c.foreground = s.foreground;
        c.side = Qt::transparent;
        c.overlay = on && (hovered(option) || pressed(option) || keyboardFocus(option)) ? s.overlay : Qt::transparent;
        break;
    }
    case ButtonVariant::filled: {
        const QColor base = tone == ButtonTone::error ? error : t.colorScheme.primary;
        const QColor ink = tone == ButtonTone::error ? t.colors.background : t.colorScheme.onPrimary;
        c.background = on ? base : withOpacity(t.colorScheme.onSurface, 0.12);
        c.foreground = on ? ink : disabledInk;
        c.side = Qt::transparent;
        // The layer takes the ink of the label, not the fill: a layer in the fill's own colour
        // would not show on it.
        c.overlay = stateLayer(ink, option);
        break;
    }
    case ButtonVariant::tonal: {
        const QColor base = tone == ButtonTone::error ? t.colorScheme.errorContainer : t.colorScheme.secondaryContainer;
        const QColor ink = tone == ButtonTone::error ? t.colorScheme.onErrorContainer : t.colorScheme.onSecondaryContainer;
        c.background = on ? base : withOpacity(t.colorScheme.onSurface, 0.12);
        c.foreground = on ? ink : disabledInk;
        c.side = Qt::transparent;
        c.overlay = stateLayer(ink, option);
        break;
    }
    case ButtonVariant::outlined: {
        const QColor ink = tone == ButtonTone::error ? error : t.colorScheme.primary;
        c.background = Qt::transparent;
        c.foreground = on ? ink : disabledInk;
        c.side = on ? (tone == ButtonTone::error ? error : t.colorScheme.outline) : withOpacity(t.colorScheme.onSurface, 0.12);
        c.overlay = stateLayer(ink, option);
        break;
    }
    case ButtonVariant::text: {
        const TextButtonTheme &s = t.textButton;
        c.background = on && pressed(option) ? s.pressedBackground : QColor(Qt::transparent);
        // The disabled test comes before the tone, so a disabled error button looks like any other
        // disabled text button.
        c.foreground = !on ? s.disabledForeground : (tone == ButtonTone::error ? error : s.foreground);
        c.side = Qt::transparent;
        c.overlay = on && (hovered(option) || pressed(option) || keyboardFocus(option)) ? s.overlay : Qt::transparent;
        break;
    }
    }
    return c;
}

// Just the elevated variant changes its outline when pressed. The bevel passes isPressed for
// enabled buttons alone, and calls again with a smaller rect to get a focus ring that runs
// parallel to the edge.
QPainterPath buttonShape(ButtonVariant variant, const QRectF &rect, bool isPressed)
{
    switch (variant) {
    case ButtonVariant::elevated:
        if (isPressed) {
            // Capped at half the height so that the corners cannot overlap: a pressedRadius of 30
            // on a rect 39 high becomes 19.5.
            const double r = std::min(theme().elevatedButton.style.pressedRadius, rect.height() / 2);
            QPainterPath path;
            path.addRoundedRect(rect, r, r);
            return path;
        }
        return signatureBorderPath(rect);
    case ButtonVariant::filled:
    case ButtonVariant::tonal:
    case ButtonVariant::outlined:
        return stadium(rect);
    case ButtonVariant::text: {
        QPainterPath path;
        const double r = theme().textButton.radius;
        path.addRoundedRect(rect, r, r);
        return path;
    }
    }
    // Reached if the number stored in the variant property matches no enumerator; the empty path
    // then draws nothing.
    return {};
}

// polish() writes this font to the button, so a change of variant has to polish the button again,
// as setButtonVariant() does.
QFont buttonFont(ButtonVariant variant)
{
    const AppTheme &t = theme();
    return variant == ButtonVariant::text ? t.textButton.textStyle.font() : t.textTheme.labelLarge().font();
}

// The three variants that share kFilledPadding have no padding above or below, because
// buttonHeight() gives them their height.
QMarginsF buttonPadding(ButtonVariant variant)
{
    const AppTheme &t = theme();
    switch (variant) {
    case ButtonVariant::elevated:
        return t.elevatedButton.style.padding;
    case ButtonVariant::filled:
    case ButtonVariant::tonal:
    case ButtonVariant::outlined:
        return QMarginsF(kFilledPadding, 0, kFilledPadding, 0);
    case ButtonVariant::text:
        return t.textButton.padding;
    }
    return {};
}

// Where a push button's icon and label go: side by side (8 apart), centred in the button
// inside half its padding.
struct ButtonLabelLayout
{
    QRect icon; // empty without an icon
    QRect text;
};

// Used both for painting the label and by buttonIconRect(), so code that asks where the icon is
// gets the spot it is drawn at. Example: a filled button 200 wide has content from 12 with a width
// of 176. An 18 wide icon and a 60 wide text need 18 + 68 = 86, so the icon starts at 12 + (176 -
// 86) / 2 = 57.
ButtonLabelLayout buttonLabelLayout(const QStyleOptionButton &button, ButtonVariant variant)
{
    const QMarginsF pad = buttonPadding(variant);
    const QRect content = button.rect.adjusted(int(pad.left() / 2), 0, -int(pad.right() / 2), 0);
    ButtonLabelLayout layout{QRect(), content};
    // Without an icon the text gets the whole content rectangle and the icon rectangle stays
    // empty.
    if (button.icon.isNull())
        return layout;
    const QSize iconSize = button.iconSize;
    // The 8 belongs to the text, so an icon without a text is centred by itself with no gap
    // counted.
    const int textWidth = button.text.isEmpty() ? 0 : button.fontMetrics.size(Qt::TextShowMnemonic, button.text).width() + 8;
    const int total = iconSize.width() + textWidth;
    const int left = content.left() + (content.width() - total) / 2;
    layout.icon = QRect(left, content.top() + (content.height() - iconSize.height()) / 2, iconSize.width(),
                        iconSize.height());
    // QRect::right() is the last pixel inside, hence 9 for a distance of 8: an icon at 57 and 18
    // wide ends at 74, and the text rectangle starts at 83. setLeft() keeps the right edge and so
    // changes the width, which is why setWidth() has to come after it.
    layout.text.setLeft(layout.icon.right() + 9);
    layout.text.setWidth(textWidth);
    return layout;
}

// An editable combo box has a line edit as its child. The combo box paints the panel for both, so
// that child must not paint a second one.
bool isFieldInCombo(const QWidget *widget)
{
    return widget && qobject_cast<const QComboBox *>(widget->parentWidget());
}

// A line edit that draws the field's panel (not a bare one inside another control).
bool isFramedField(const QWidget *widget)
{
    const auto *edit = qobject_cast<const QLineEdit *>(widget);
    // Whatever is not a QLineEdit counts as framed, and so does a null widget: an option drawn
    // without a widget still gets its panel.
    return !edit || (edit->hasFrame() && !isFieldInCombo(widget));
}

// Marks a font as set by the style. setFont() raises WA_SetFont whoever calls it, so without the
// mark the style would take its own font for the application's at the next polish and stop
// updating it.
constexpr const char *kStyledFontProperty = "veltranaStyledFont";

// Sets the font the style gives a control, unless the application gave it one of its own.
void setStyleFont(QWidget *widget, const QFont &font)
{
    // An application that wants a font of its own on a control has to set it before the style
    // first polishes that control. Once the mark is there, each later polish writes the style's
    // font again.
    if (widget->testAttribute(Qt::WA_SetFont) && !widget->property(kStyledFontProperty).toBool())
        return;
    widget->setFont(font);
    widget->setProperty(kStyledFontProperty, true);
}

// The shared panel of line edits, marked multi-line editors and combo boxes. Focus wins over
// hover, and a disabled field shows neither. The half pixel taken off each side puts a 1 wide
// outline on pixel centres, where it stays sharp.
void drawFieldPanel(QPainter *p, const QRectF &rect, const QStyleOption *option, bool error)
{
    const InputDecorationTheme &d = theme().inputDecoration;
    const QPainterPath shape = roundedRectPath(rect.adjusted(0.5, 0.5, -0.5, -0.5), d.radii);
    QColor fill = d.fillColor;
    if (enabled(option) && (option->state & QStyle::State_HasFocus))
        fill = alphaBlend(d.focusColor, fill);
    else if (enabled(option) && hovered(option))
        fill = alphaBlend(inkColor(theme().colorScheme.onSurface, InkState::hovered), fill);
    if (!enabled(option))
        fill = withAlphaFactor(fill, 0.5);
    // The same red as the field's message under it.
    QColor side = error ? theme().colorScheme.error : d.borderColor;
    // Focus alone shows as a tint of the fill; together with an error it also thickens the outline
    // to 2.
    const double width = (error && (option->state & QStyle::State_HasFocus)) ? 2 : d.borderWidth;

    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setPen(QPen(side, width));
    p->setBrush(fill);
    p->drawPath(shape);
    p->restore();
}

// A text field's placeholder in the hint style of the input decoration (Qt would draw it in
// the field's own font; the field's palette hides that one), on the line where the field puts
// its text. `contents` is the field's contents rectangle (SE_LineEditContents).
//
// Across, the hint starts where the caret's box does, 5 to the right of its left side. Down,
// the line is worked out here as QLineEdit works it out when it paints (inside its text
// margins, 1 down of its own, as high as its font or the hint's bounding box if that is
// higher, placed by the vertical alignment): the caret's height the field reports is the one
// of its paint before, since it places its line while painting its text, after the panel and
// this hint. On a first paint that put the hint against the field's top, and the caret's own
// later paints (clipped to the caret) drew pieces of it where it belongs: a stray second line.
void drawFieldHint(QPainter *p, const QRect &contents, const QLineEdit *edit)
{
    if (!edit->text().isEmpty() || edit->placeholderText().isEmpty())
        return;
    const bool centred = edit->alignment() & Qt::AlignHCenter;
    if (centred && edit->hasFocus())
        return; // as Qt does: a centred hint gives way to the caret
    constexpr int kLineEditDown = 1; // QLineEdit's own margin above and below its line
    const TextStyle &hint = theme().inputDecoration.hintStyle;
    // Just the horizontal place of this rectangle is used. Its vertical place may be that of the
    // previous paint, so the line is worked out below.
    const QRect caret = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const int left = caret.left() + 5;
    int right = edit->rect().right() - int(theme().inputDecoration.contentPadding.right());
    // Buttons placed inside the field are its direct children. The hint ends 4 before the nearest
    // visible one to its right: in a field 200 wide with a right padding of 16 the limit is 199 -
    // 16 = 183, and a button at 170 brings it down to 166.
    for (const QWidget *side : edit->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (side->isVisible() && side->x() > left)
            right = std::min(right, side->x() - 4);
    }
    if (right <= left)
        return;
    const QRect inner = contents.marginsRemoved(edit->textMargins());
    const QFontMetrics fieldMetrics = edit->fontMetrics();
    // The hint's box is measured in the field's font here, not in the hint's, because this has to
    // reproduce the line QLineEdit lays out for its text.
    const int lineHeight = std::max(fieldMetrics.boundingRect(edit->placeholderText()).height(), fieldMetrics.height());
    // The + 1 rounds an odd remainder up: with 25 of height and a line of 20 the offset is 6 / 2 =
    // 3.
    int top = inner.y() + (inner.height() - lineHeight + 1) / 2;
    if (edit->alignment() & Qt::AlignTop)
        top = inner.y() + kLineEditDown;
    else if (edit->alignment() & Qt::AlignBottom)
        top = inner.y() + inner.height() - lineHeight - kLineEditDown;
    QFont font = hint.font();
    // Set even when zero: the painter would take the field font's spacing otherwise.
    font.setLetterSpacing(QFont::AbsoluteSpacing, font.letterSpacing());
    font.setWordSpacing(font.wordSpacing());
    const QFontMetrics metrics(font);
    // The hint's own font is centred on the field's line: with a line of 20 and a hint 17 high the
    // hint starts at top + 10 - 8, that is 2 lower.
    const QRect line(left, top + lineHeight / 2 - metrics.height() / 2, right - left, metrics.height());
    Qt::Alignment align = Qt::AlignVCenter;
    align |= centred ? Qt::AlignHCenter : (edit->alignment() & Qt::AlignRight ? Qt::AlignRight : Qt::AlignLeft);
    QColor color = hint.color;
    if (!edit->isEnabled())
        color = withAlphaFactor(color, 0.38);
    p->save();
    p->setFont(font);
    p->setPen(color);
    p->drawText(line, int(align) | Qt::TextSingleLine,
                metrics.elidedText(edit->placeholderText(), Qt::ElideRight, line.width()));
    p->restore();
}

// A multi-line field's placeholder, in the same hint style and place as a one-line field's:
// painted over the viewport after the editor has drawn it, while the text is empty.
class MultiLineHintPainter : public QObject
{
public:
    // One filter object serves every marked editor, which works because widgets paint on one
    // thread. It holds no state of an editor, just the guard against re-entry.
    static MultiLineHintPainter &instance()
    {
        static MultiLineHintPainter painter;
        return painter;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The sendEvent() below passes through this filter again. _painting lets that inner event
        // go on to the editor; without it the filter would call itself without end.
        if (event->type() != QEvent::Paint || _painting)
            return false;
        auto *viewport = qobject_cast<QWidget *>(watched);
        auto *plain = viewport ? qobject_cast<QPlainTextEdit *>(viewport->parentWidget()) : nullptr;
        auto *rich = viewport && !plain ? qobject_cast<QTextEdit *>(viewport->parentWidget()) : nullptr;
        if (!plain && !rich)
            return false;
        const QString hint = plain ? plain->placeholderText() : rich->placeholderText();
        // The document decides, so a field that holds nothing but spaces counts as filled and
        // shows no hint.
        const bool empty = plain ? plain->document()->isEmpty() : rich->document()->isEmpty();
        if (hint.isEmpty() || !empty)
            return false;
        _painting = true;
        // The editor paints first and the hint goes on top. As the event has been delivered here,
        // the function returns true from now on; false would have the editor paint a second time
        // over the hint.
        QCoreApplication::sendEvent(viewport, event);
        _painting = false;

        const TextStyle &style = theme().inputDecoration.hintStyle;
        QFont font = style.font();
        font.setLetterSpacing(QFont::AbsoluteSpacing, font.letterSpacing());
        font.setWordSpacing(font.wordSpacing());
        const QFontMetrics metrics(font);
        const QRect caret = plain ? plain->cursorRect() : rich->cursorRect();
        // The hint ends where the text would, one document margin before the right edge. With a
        // viewport 300 wide, a margin of 12 and the caret at 12, right is 288 and the line below
        // runs from 11 with a width of 277.
        const int right = viewport->width() - int(std::ceil(plain ? plain->document()->documentMargin()
                                                                  : rich->document()->documentMargin()));
        const QRect line(caret.left() - 1, caret.center().y() - metrics.height() / 2, right - caret.left() + 1,
                         metrics.height());
        // No room for a hint, but the editor has been painted already, so the event is still
        // reported as handled.
        if (line.width() <= 0)
            return true;
        QColor color = style.color;
        if (!viewport->isEnabled())
            color = withAlphaFactor(color, 0.38);
        QPainter p(viewport);
        p.setFont(font);
        p.setPen(color);
        p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   metrics.elidedText(hint, Qt::ElideRight, line.width()));
        return true;
    }

private:
    bool _painting = false;
};

void drawChevronDown(QPainter *p, const QRectF &box, const QColor &color)
{
    const QPointF c = box.center();
    const double w = std::min(box.width(), box.height()) * 0.28;
    QPainterPath path;
    path.moveTo(c.x() - w, c.y() - w / 2);
    path.lineTo(c.x(), c.y() + w / 2);
    path.lineTo(c.x() + w, c.y() - w / 2);
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->setBrush(Qt::NoBrush);
    p->drawPath(path);
    p->restore();
}

} // namespace

// The keyboard focus ring: in the secondary colour (brown on the light page, light gold on
// the dark one: it stands out from the page by more than 3:1, where the primary gold does
// not) around controls that stand on the page; a control filled with a colour of its own
// passes a colour that stands out from the fill, so that the ring never disappears into it.
void drawFocusRing(QPainter *p, const QPainterPath &shape, const QColor &color)
{
    // Painted on a widget: only while its window is worked from the keyboard.
    if (const QPaintDevice *device = p->device(); device && device->devType() == QInternal::Widget)
        if (!keyboardFocusShown(static_cast<const QWidget *>(device)))
            return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setBrush(Qt::NoBrush);
    // An invalid colour stands for "the control has no fill of its own" and selects the secondary
    // colour. CE_PushButtonBevel passes QColor() for that on buttons with a transparent
    // background.
    p->setPen(QPen(color.isValid() ? color : theme().colorScheme.secondary, 2));
    p->drawPath(shape);
    p->restore();
}

// A soft shadow under a shape: stacked translucent copies, lower and wider each step.
void drawShadow(QPainter *p, const QPainterPath &shape, double elevation, const QColor &color)
{
    if (elevation <= 0)
        return;
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);
    p->setPen(Qt::NoPen);
    const int steps = 4;
    // Runs from the farthest and faintest copy to the nearest and strongest. With an elevation of
    // 8 the copies lie 4, 3, 2 and 1 lower, at 0.18 / 4 up to the full 0.18 of the colour's alpha,
    // so the shadow is densest next to the shape.
    for (int i = steps; i >= 1; --i) {
        const double spread = elevation * i / steps;
        QColor c = color;
        c.setAlphaF(color.alphaF() * 0.18 / i);
        p->setBrush(c);
        p->drawPath(shape.translated(0, spread * 0.5));
    }
    p->restore();
}

// The properties are stored first, because polish() reads the variant to choose the font. The new
// padding and minimum width change the size hint, hence updateGeometry() besides the repaint.
void setButtonVariant(QAbstractButton *button, ButtonVariant variant, ButtonTone tone)
{
    button->setProperty(kVariantProperty, int(variant));
    button->setProperty(kToneProperty, int(tone));
    // Under another style the values are just stored; they take effect when a VeltranaStyle
    // polishes and draws the button.
    if (qobject_cast<VeltranaStyle *>(button->style()))
        button->style()->polish(button);
    button->updateGeometry();
    button->update();
}

// A null widget or one without the property counts as elevated, so a plain QPushButton is drawn as
// an elevated one without being set up.
ButtonVariant buttonVariant(const QWidget *button)
{
    const QVariant v = button ? button->property(kVariantProperty) : QVariant();
    return v.isValid() ? ButtonVariant(v.toInt()) : ButtonVariant::elevated;
}

ButtonTone buttonTone(const QWidget *button)
{
    const QVariant v = button ? button->property(kToneProperty) : QVariant();
    return v.isValid() ? ButtonTone(v.toInt()) : ButtonTone::normal;
}

// Reads the editor's font, document margin and frame width, which setMultiLineField() sets, so
// call that first. An editor that is neither of the two text classes gets no padding counted.
int multiLineFieldHeight(const QAbstractScrollArea *editor, int lines)
{
    const QTextDocument *document = nullptr;
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(editor))
        document = plain->document();
    else if (const auto *rich = qobject_cast<const QTextEdit *>(editor))
        document = rich->document();
    // The field's padding above and below is its document's margin (setMultiLineField); a laid
    // out line stands on whole pixels, so each line takes its spacing rounded up; a plain text
    // editor scrolls unless a pixel is left below its last line and margin.
    const qreal padding = document ? 2 * document->documentMargin() : 0;
    // Example: 3 lines with a spacing of 19.2 and a margin of 12 give 3 * 20 + 24 + 1 = 85, and a
    // frame 1 wide makes it 87. Short results are raised to textFieldMinimumHeight, so one line
    // matches a text field.
    const int text = int(lines * std::ceil(QFontMetricsF(editor->font()).lineSpacing()) + std::ceil(padding)) + 1;
    return std::max(textFieldMinimumHeight, text + 2 * editor->frameWidth());
}

// Makes a text editor look like a one-line field. The property is what CE_ShapedFrame checks
// before it draws the field's panel, and the StyledPanel shape makes the editor's frame ask for
// that element.
void setMultiLineField(QAbstractScrollArea *editor)
{
    editor->setProperty(kMultiLineFieldProperty, true);
    editor->setAttribute(Qt::WA_Hover);
    editor->setFrameShape(QFrame::StyledPanel);
    // The viewport lies on top of the panel that the frame paints; filling its own background
    // would cover the panel.
    editor->viewport()->setAutoFillBackground(false);
    // The field's padding: the document's margin, and the rest across as the frame's margins.
    const QMarginsF padding = theme().inputDecoration.contentPadding;
    QTextDocument *document = nullptr;
    if (auto *plain = qobject_cast<QPlainTextEdit *>(editor))
        document = plain->document();
    else if (auto *rich = qobject_cast<QTextEdit *>(editor))
        document = rich->document();
    if (document)
        document->setDocumentMargin(padding.top());
    // The document margin counts on all four sides and takes the top padding, so just the
    // difference is left to add across. With 16 left and 12 above, the margin is 12 and 4 more go
    // to each side; a left padding smaller than the top one adds nothing.
    const int across = std::max(0, int(padding.left() - padding.top()));
    // The scroll area lays its viewport out inside the viewport margins (its contents margins
    // are not consulted), so the rest of the padding goes there.
    struct Margins : QAbstractScrollArea {
        // setViewportMargins() is protected in QAbstractScrollArea. Named through a derived class
        // it may be turned into a pointer to a member of the base, which can then be called on any
        // scroll area. The cast also picks the overload that takes QMargins, and no Margins object
        // is ever made.
        static void set(QAbstractScrollArea *area, const QMargins &margins)
        {
            using Setter = void (QAbstractScrollArea::*)(const QMargins &);
            (area->*static_cast<Setter>(&Margins::setViewportMargins))(margins);
        }
    };
    Margins::set(editor, QMargins(across, 0, across, 0));
    setStyleFont(editor, theme().textTheme.bodyLarge().font());
    // The placeholder is painted in the hint style (see MultiLineHintPainter); Qt's own stays invisible.
    QPalette palette = editor->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::PlaceholderText, Qt::transparent);
    editor->setPalette(palette);
    // Removing before installing keeps a repeated call from adding a second filter, which would
    // draw the hint twice.
    editor->viewport()->removeEventFilter(&MultiLineHintPainter::instance());
    editor->viewport()->installEventFilter(&MultiLineHintPainter::instance());
    editor->update();
}

// The place of a menu item's label, used when the item is drawn. It has to follow the widths that
// CT_MenuItem adds up. Example: a checkable item 200 wide without icons starts its label at 12 and
// ends it at 200 - 12 - 28 = 160, which leaves 148. An item too narrow for its parts gets a width
// of 0, not a negative one.
QRect menuItemLabelRect(const QStyleOptionMenuItem &item)
{
    int x = item.rect.left() + kMenuGap;
    // maxIconWidth is above zero if some item of the menu has an icon. Items without one are then
    // indented too, so that the labels line up.
    if (!item.icon.isNull() || item.maxIconWidth > 0)
        x += menuIconSize + kMenuGap;
    const int checkSpace = item.checkType != QStyleOptionMenuItem::NotCheckable ? 16 + kMenuGap : 0;
    const int end = item.rect.left() + item.rect.width() - kMenuGap - checkSpace; // one past the label
    return {x, item.rect.top(), std::max(0, end - x), item.rect.height()};
}

// Just stores the mark and asks for no repaint; CE_MenuItem reads it the next time the menu paints
// this action.
void setMenuActionDestructive(QAction *action, bool destructive)
{
    action->setProperty(kDestructiveProperty, destructive);
}

bool menuActionDestructive(const QAction *action)
{
    return action && action->property(kDestructiveProperty).toBool();
}

void setFieldError(QWidget *field, bool error)
{
    // Returning early when nothing changes lets callers report the state after each validation
    // without causing repaints.
    if (fieldError(field) == error)
        return;
    field->setProperty(kFieldErrorProperty, error);
    field->update();
}

// An invalid ink clears the override: setting an invalid QVariant removes the dynamic property,
// and PE_PanelButtonTool goes back to onSurface. On a button without an override the stored colour
// reads as invalid too, so clearing it again returns early.
void setStateLayerInk(QWidget *button, const QColor &ink)
{
    if (button->property(kStateLayerInkProperty).value<QColor>() == ink)
        return;
    button->setProperty(kStateLayerInkProperty, ink.isValid() ? QVariant(ink) : QVariant());
    button->update();
}

bool fieldError(const QWidget *field) { return field && field->property(kFieldErrorProperty).toBool(); }

// Builds the option by hand with the fields buttonLabelLayout() reads; initFrom() supplies the
// rectangle and the font metrics. A field that the layout starts to use must be filled in here as
// well, or this answer would differ from the painted place.
QRect buttonIconRect(const QPushButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    option.text = button->text();
    return buttonLabelLayout(option, buttonVariant(button)).icon;
}

// QProxyStyle takes ownership of the Fusion style given to it.
VeltranaStyle::VeltranaStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

// The same window attribute that keyboardFocus() sees through an option, for code that has a
// widget but no option. A null widget answers false.
bool keyboardFocusShown(const QWidget *widget)
{
    return widget && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

// Installed on the application, the filter sees presses and keys before the widgets do, so one
// filter covers all windows, including those opened later.
void VeltranaStyle::polish(QApplication *application)
{
    QProxyStyle::polish(application);
    application->installEventFilter(this);
}

void VeltranaStyle::unpolish(QApplication *application)
{
    application->removeEventFilter(this);
    QProxyStyle::unpolish(application);
}

// A press of the mouse ends the keyboard's rings in its window; a key that moves the focus or
// the current item brings them back (Qt itself sets them only for Tab).
bool VeltranaStyle::eventFilter(QObject *watched, QEvent *event)
{
    // Stays false for a mouse press, which ends the rings, and becomes true for the navigation
    // keys below. Other keys leave through the inner default without touching the flag, so typing
    // neither shows nor hides a ring.
    bool keyboard = false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        break;
    case QEvent::KeyPress:
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            keyboard = true;
            break;
        default:
            return QProxyStyle::eventFilter(watched, event);
        }
        break;
    default:
        return QProxyStyle::eventFilter(watched, event);
    }
    // The application filter also sees the same input on its way to the native window object,
    // which is no widget and must not be cast to one.
    if (!watched->isWidgetType())
        return QProxyStyle::eventFilter(watched, event);
    QWidget *window = static_cast<QWidget *>(watched)->window();
    // This runs before the widget handles the key, so the control that the key moves the focus to
    // already paints with the new flag. The control focused now would not repaint by itself, hence
    // the update().
    if (window->testAttribute(Qt::WA_KeyboardFocusChange) != keyboard) {
        window->setAttribute(Qt::WA_KeyboardFocusChange, keyboard);
        if (QWidget *focused = window->focusWidget())
            focused->update();
    }
    return QProxyStyle::eventFilter(watched, event);
}

// Replaces the palette Qt passes in as a whole, so none of Fusion's own colours remain in it.
void VeltranaStyle::polish(QPalette &palette)
{
    palette = paletteFor(theme());
}

void VeltranaStyle::polish(QWidget *widget)
{
    // The base goes first, so that what is set below has the last word over Fusion's own
    // preparation.
    QProxyStyle::polish(widget);
    const AppTheme &t = theme();
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        // WA_Hover makes Qt repaint the widget when the mouse enters or leaves. Without it the
        // hover layer would appear or vanish only at the next repaint made for another reason.
        button->setAttribute(Qt::WA_Hover);
        setStyleFont(button, buttonFont(buttonVariant(button)));
    } else if (qobject_cast<QLineEdit *>(widget) && isFramedField(widget)) {
        widget->setAttribute(Qt::WA_Hover);
        setStyleFont(widget, t.textTheme.bodyLarge().font());
        // The panel draws the placeholder in the hint style; Qt's own stays invisible.
        QPalette palette = widget->palette();
        // setPalette() sends a change event to the widget, so it is skipped once the placeholder
        // is transparent.
        if (palette.color(QPalette::PlaceholderText) != QColor(Qt::transparent)) {
            for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                palette.setColor(group, QPalette::PlaceholderText, Qt::transparent);
            widget->setPalette(palette);
        }
    } else if (qobject_cast<QComboBox *>(widget)) {
        widget->setAttribute(Qt::WA_Hover);
        setStyleFont(widget, t.textTheme.bodyLarge().font());
    } else if (qobject_cast<QCheckBox *>(widget) || qobject_cast<QRadioButton *>(widget) ||
               qobject_cast<QScrollBar *>(widget) || qobject_cast<QToolButton *>(widget)) {
        widget->setAttribute(Qt::WA_Hover);
    } else if (auto *tabs = qobject_cast<QTabBar *>(widget)) {
        tabs->setAttribute(Qt::WA_Hover);
        // No line under the tabs, and tabs that keep the width CT_TabBarTab measured: together
        // with the centred SH_TabBar_Alignment this groups them in the middle instead of
        // stretching them over the bar.
        tabs->setDrawBase(false);
        setStyleFont(tabs, t.tabBar.labelStyle.font());
        tabs->setExpanding(false);
    } else if (qobject_cast<QMenu *>(widget)) {
        setStyleFont(widget, t.textTheme.labelLarge().font());
    }
}

void VeltranaStyle::unpolish(QWidget *widget)
{
    QProxyStyle::unpolish(widget);
}

int VeltranaStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    // Padding comes from sizeFromContents() and buttonLabelLayout(). A margin here would be added
    // to it, and a shift would move the label of a pressed button.
    case PM_ButtonMargin:
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
        return 0;
    // QLineEdit passes this on as the line width of its frame, and PE_PanelLineEdit draws no panel
    // at 0 or below. The value has to stay positive for fields to be seen.
    case PM_DefaultFrameWidth:
        if (qobject_cast<const QLineEdit *>(widget))
            return 1;
        break;
    case PM_ScrollBarExtent:
        return kScrollBarExtent;
    case PM_ScrollBarSliderMin:
        return 32;
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
        return checkBoxSize;
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        return kRadioSize;
    case PM_CheckBoxLabelSpacing:
    case PM_RadioButtonLabelSpacing:
        return 12;
    case PM_TabBarTabHSpace:
        return 2 * kTabPadding;
    case PM_TabBarTabVSpace:
    case PM_TabBarBaseOverlap:
    case PM_TabBarBaseHeight:
    case PM_TabBarTabShiftHorizontal:
    case PM_TabBarTabShiftVertical:
        return 0;
    case PM_MenuVMargin:
        return 8;
    case PM_MenuHMargin:
        return 0;
    // The width of the outline that PE_PanelMenu and PE_FrameMenu draw. CT_MenuItem subtracts it
    // when it fits items into a menu with a maximum width.
    case PM_MenuPanelWidth:
        return 1;
    // Menus get the size that the measuring and drawing of their items use; small icons elsewhere
    // keep the base style's size.
    case PM_SmallIconSize:
        if (qobject_cast<const QMenu *>(widget))
            return menuIconSize;
        break;
    case PM_ToolTipLabelFrameWidth:
        return 6;
    default:
        break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int VeltranaStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                             QStyleHintReturn *returnData) const
{
    switch (hint) {
    case SH_TabBar_Alignment:
        return Qt::AlignCenter;
    case SH_UnderlineShortcut:
    case SH_EtchDisabledText:
    case SH_DitherDisabledText:
    case SH_DialogButtonBox_ButtonsHaveIcons:
        return 0;
    // With animations disabled, 0 makes Qt's own widget animations jump straight to their end;
    // otherwise the base duration is scaled like the theme's.
    case SH_Widget_Animation_Duration:
        return motion::animationsEnabled() ? motion::scaled(QProxyStyle::styleHint(hint, option, widget, returnData)) : 0;
    case SH_ToolTipLabel_Opacity:
        return 255;
    // A click in the groove moves the slider to that point instead of paging towards it.
    case SH_ScrollBar_LeftClickAbsolutePosition:
        return 1;
    case SH_ScrollView_FrameOnlyAroundContents:
        return 1;
    case SH_LineEdit_PasswordCharacter:
        return 0x2022; // a bullet of the text's size (Fusion's black circle towers over it)
    default:
        break;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

// The height follows the font, so a larger one makes the button grow instead of cutting its label.
// A filled button with a font 30 high needs at least 30 + 16 = 46, a text button 30 + 8 = 38;
// textButtonHeight is the lower limit for both.
int VeltranaStyle::buttonHeight(ButtonVariant variant, const QFontMetrics &metrics)
{
    switch (variant) {
    case ButtonVariant::elevated: {
        const QMarginsF pad = theme().elevatedButton.style.padding;
        return int(std::ceil(metrics.height() + pad.top() + pad.bottom()));
    }
    case ButtonVariant::filled:
    case ButtonVariant::tonal:
    case ButtonVariant::outlined:
        return std::max(textButtonHeight, metrics.height() + 16);
    case ButtonVariant::text:
        return std::max(textButtonHeight, metrics.height() + 8);
    }
    return textButtonHeight;
}

QSize VeltranaStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                      const QWidget *widget) const
{
    switch (type) {
    case CT_PushButton: {
        // The cast yields null if the option is not of the expected kind; the break then leaves
        // the size to the base style.
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (!button)
            break;
        const ButtonVariant variant = buttonVariant(widget);
        const QMarginsF pad = buttonPadding(variant);
        // size holds the label (and icon) as measured by the button itself.
        int width = int(std::ceil(size.width() + pad.left() + pad.right()));
        if (!button->icon.isNull() && !button->text.isEmpty())
            width += 8 - 4; // icon gap: Qt measured 4
        // Filled, tonal and outlined buttons have no minimum width. Example: a text 60 wide with
        // an 18 wide icon arrives as 60 + 18 + 4 = 82 and leaves as 82 + 48 + 4 = 134, which holds
        // the 86 that buttonLabelLayout() places plus 24 on either side.
        int minWidth = 0;
        if (variant == ButtonVariant::elevated)
            minWidth = int(theme().elevatedButton.style.minimumSize.width());
        else if (variant == ButtonVariant::text)
            minWidth = kTextButtonMinWidth;
        width = std::max(width, minWidth);
        const int height = std::max(buttonHeight(variant, option->fontMetrics), size.height());
        return {width, height};
    }
    case CT_LineEdit: {
        if (!isFramedField(widget))
            break;
        // With a padding of 16 across and 12 above and below, 32 - 4 + 2 = 30 is added to the
        // width and 24 - 2 + 2 = 24 to the height. SE_LineEditContents takes the same margins of
        // QLineEdit into account, so change the two together.
        const QMarginsF pad = theme().inputDecoration.contentPadding;
        // QLineEdit keeps a margin of its own (2 across, 1 down) inside the contents.
        return size + QSize(int(pad.left() + pad.right()) - 4 + 2, int(pad.top() + pad.bottom()) - 2 + 2);
    }
    case CT_ComboBox: {
        // On the right a fixed 32 takes the place of the padding and holds the arrow. With a
        // padding of 16 and 12, contents of 100 x 20 become 148 x 46.
        const QMarginsF pad = theme().inputDecoration.contentPadding;
        return QSize(size.width() + int(pad.left()) + 32, size.height() + int(pad.top() + pad.bottom()) + 2);
    }
    case CT_TabBarTab: {
        const auto *tab = qstyleoption_cast<const QStyleOptionTab *>(option);
        if (!tab)
            break;
        // Measured in the selected label's font whether or not the tab is selected, so the tabs do
        // not change their width and move when the selection changes. A label 41 wide makes a tab
        // of 41 + 2 * 16 = 73.
        const QFontMetrics fm(theme().tabBar.labelStyle.font());
        int width = fm.horizontalAdvance(tab->text) + 2 * kTabPadding;
        if (!tab->icon.isNull())
            width += tab->iconSize.width() + 8;
        return {width, kTabHeight};
    }
    case CT_MenuItem: {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (!item)
            break;
        if (item->menuItemType == QStyleOptionMenuItem::Separator)
            return {size.width(), 9};
        // Measured in the font the label is drawn in (a combo box's popup may have its own),
        // without its mnemonic marks, and rounded up: a label whose advance has a fraction (a
        // fallback family's) would otherwise be a fraction too wide for its place and elided.
        const QFontMetricsF fm(item->font);
        const auto advance = [&fm](const QString &label) {
            return int(std::ceil(fm.size(Qt::TextSingleLine | Qt::TextShowMnemonic, label).width()));
        };
        // Qt joins label and shortcut with a tab character. They are measured apart here because
        // CE_MenuItem draws them at opposite ends.
        QString text = item->text;
        QString shortcut;
        if (const qsizetype tab = text.indexOf(QLatin1Char('\t')); tab >= 0) {
            shortcut = text.mid(tab + 1);
            text = text.left(tab);
        }
        // Example: a label 80 wide with a shortcut 40 wide and no icon needs 12 + 80 + 12 + 24 +
        // 40 = 168. The icon and check parts must match those in menuItemLabelRect(), or labels
        // would be elided in a menu that has room for them.
        int width = kMenuGap + advance(text) + kMenuGap;
        if (item->maxIconWidth > 0 || !item->icon.isNull())
            width += menuIconSize + kMenuGap;
        if (!shortcut.isEmpty())
            width += 24 + advance(shortcut);
        if (item->menuItemType == QStyleOptionMenuItem::SubMenu)
            width += 24;
        if (item->checkType != QStyleOptionMenuItem::NotCheckable)
            width += 16 + kMenuGap;
        // QMenu lays its items out at their widest whatever its maximum width: an item of a
        // narrower menu is cut down to it (its label then ends in an ellipsis).
        if (const auto *menu = qobject_cast<const QMenu *>(widget); menu && menu->maximumWidth() < QWIDGETSIZE_MAX) {
            // What the menu itself uses on both sides: with a panel width of 1, no horizontal
            // margin and no contents margins that is 2, so a menu limited to 200 gets items at
            // most 198 wide.
            const int frame = 2 * (pixelMetric(PM_MenuPanelWidth, option, widget) +
                                   pixelMetric(PM_MenuHMargin, option, widget)) +
                              menu->contentsMargins().left() + menu->contentsMargins().right();
            width = std::min(width, menu->maximumWidth() - frame);
        }
        // The lower limit of 112 is applied last and so also wins over a narrower maximum width of
        // the menu.
        return {std::max(width, 112), kMenuItemHeight};
    }
    case CT_CheckBox:
    case CT_RadioButton: {
        const QSize base = QProxyStyle::sizeFromContents(type, option, size, widget);
        return {base.width(), std::max(base.height(), 24)};
    }
    default:
        break;
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

QRect VeltranaStyle::subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const
{
    switch (element) {
    case SE_LineEditContents: {
        if (!isFramedField(widget))
            break;
        // Example: for a padding of 16 and 12 the contents start at 14 and 11, and QLineEdit's own
        // 2 and 1 bring the text to 16 and 12.
        const QMarginsF pad = theme().inputDecoration.contentPadding;
        // QLineEdit adds 2 across and 1 down of its own.
        return option->rect.adjusted(int(pad.left()) - 2, int(pad.top()) - 1, -int(pad.right()) + 2,
                                     -int(pad.bottom()) + 1);
    }
    // The label gets the whole button, because buttonLabelLayout() takes the padding off itself; a
    // smaller rectangle would count it twice.
    case SE_PushButtonContents:
    case SE_PushButtonFocusRect:
        return option->rect;
    default:
        break;
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

QRect VeltranaStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                                    const QWidget *widget) const
{
    if (control == CC_ComboBox && sub == SC_ComboBoxListBoxPopup) {
        // The popup is as wide as its widest item (each drawn as a menu item, with the check
        // column), at least as wide as the box; the combo box keeps it on the screen.
        QRect popup = QProxyStyle::subControlRect(control, option, sub, widget);
        if (const auto *combo = qobject_cast<const QComboBox *>(widget)) {
            const QAbstractItemView *view = combo->view();
            int wanted = view->sizeHintForColumn(0) + 2 * view->frameWidth();
            // The list sits inside a framed popup container whose borders also take width from the
            // items.
            if (const auto *frame = qobject_cast<const QFrame *>(view->parentWidget()))
                wanted += 2 * frame->frameWidth() + frame->contentsMargins().left() + frame->contentsMargins().right();
            // A list longer than maxVisibleItems scrolls, and its scroll bar would cover the end
            // of the widest item if no room were added.
            if (combo->count() > combo->maxVisibleItems())
                wanted += view->verticalScrollBar()->sizeHint().width();
            popup.setWidth(std::max(popup.width(), wanted));
        }
        return popup;
    }
    if (control == CC_ComboBox && sub == SC_ComboBoxEditField) {
        // The chosen item's text starts where a text field's does.
        const QRect arrow = subControlRect(CC_ComboBox, option, SC_ComboBoxArrow, widget);
        const QMarginsF pad = theme().inputDecoration.contentPadding;
        QRect field = option->rect.adjusted(int(pad.left()), 0, 0, 0);
        // The text ends 4 before the arrow, so a long choice does not run into it.
        field.setRight(std::min(field.right(), arrow.left() - 4));
        return field;
    }
    if (control == CC_ScrollBar) {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (!bar)
            return QProxyStyle::subControlRect(control, option, sub, widget);
        const QRect r = bar->rect;
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const int length = horizontal ? r.width() : r.height();
        const int range = bar->maximum - bar->minimum;
        int sliderLength = length;
        if (range > 0) {
            // The slider takes the share of the bar that one page has of the whole content. With a
            // bar of 200, a range of 300 and a page of 100 it is 200 * 100 / 400 = 50. The product
            // is formed in 64 bits, since a long document could overflow an int.
            sliderLength = int(qint64(length) * bar->pageStep / (qint64(range) + bar->pageStep));
            // A range of 3900 would give a slider of 5, which is raised to the minimum of 32. On a
            // bar shorter than 32 the lower limit becomes the bar's length, because std::clamp
            // needs its lower limit not to exceed the upper one.
            sliderLength = std::clamp(sliderLength, std::min(length, pixelMetric(PM_ScrollBarSliderMin, bar, widget)), length);
        }
        // The slider travels over what it leaves free: 200 - 50 = 150, so position 150 of 300
        // starts it at 75. It then covers 75 to 125, with the page areas 0 to 75 and 125 to 200
        // around it.
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                  length - sliderLength, bar->upsideDown);
        // Turns a stretch of the bar, from included and to excluded, into a rectangle over its
        // full thickness, so the cases below need not care about the orientation.
        auto along = [&](int from, int to) {
            return horizontal ? QRect(r.left() + from, r.top(), to - from, r.height())
                              : QRect(r.left(), r.top() + from, r.width(), to - from);
        };
        switch (sub) {
        case SC_ScrollBarGroove:
            return r;
        case SC_ScrollBarSlider:
            return along(start, start + sliderLength);
        case SC_ScrollBarSubPage:
            return along(0, start);
        case SC_ScrollBarAddPage:
            return along(start + sliderLength, length);
        // The bar has no arrow buttons. Empty rectangles keep clicks from hitting them and leave
        // the full length to the groove.
        case SC_ScrollBarAddLine:
        case SC_ScrollBarSubLine:
        case SC_ScrollBarFirst:
        case SC_ScrollBarLast:
            return {};
        default:
            break;
        }
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

void VeltranaStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                  const QWidget *widget) const
{
    const AppTheme &t = theme();
    switch (element) {
    case PE_PanelLineEdit:
        // A field inside a combo box or one without a frame draws nothing here, so the panel of
        // the control around it shows through.
        if (!isFramedField(widget))
            return;
        if (const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option); frame && frame->lineWidth <= 0)
            return;
        drawFieldPanel(painter, QRectF(option->rect), option, fieldError(widget));
        // The hint belongs to the panel step: it has to lie on the panel, and QLineEdit paints its
        // own text and caret after both.
        if (const auto *edit = qobject_cast<const QLineEdit *>(widget))
            drawFieldHint(painter, subElementRect(SE_LineEditContents, option, widget), edit);
        return;
    case PE_FrameLineEdit:
        return; // drawn with the panel
    case PE_FrameFocusRect:
        return; // each control draws its own focus ring
    case PE_IndicatorCheckBox: {
        const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
        const bool on = option->state & State_On;
        // State_NoChange is the third state of a checkbox, drawn as a filled box with a dash
        // instead of a tick.
        const bool partial = option->state & State_NoChange;
        const QColor main = enabled(option) ? t.colorScheme.primary : withOpacity(t.colorScheme.onSurface, 0.38);
        const QColor outline = enabled(option) ? t.colorScheme.onSurfaceVariant : withOpacity(t.colorScheme.onSurface, 0.38);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        // A disc with a radius of 0.95 times the box, so nearly twice as wide as the box: 17.1 for
        // a box of 18. It is painted first so that the box and its mark stay on top.
        if (const QColor layer = stateLayer(on ? t.colorScheme.primary : t.colorScheme.onSurface, option);
            layer.alpha() > 0) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(layer);
            painter->drawEllipse(box.center(), box.width() * 0.95, box.height() * 0.95);
        }
        if (on || partial) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(main);
            painter->drawRoundedRect(box, 2, 2);
            painter->setPen(QPen(t.checkbox.checkColor, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            if (partial) {
                painter->drawLine(QPointF(box.left() + 4, box.center().y()), QPointF(box.right() - 4, box.center().y()));
            } else {
                QPainterPath check;
                check.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
                check.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
                check.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
                painter->setBrush(Qt::NoBrush);
                painter->drawPath(check);
            }
        } else {
            painter->setPen(QPen(outline, 2));
            painter->setBrush(Qt::NoBrush);
            // Inset by half the pen's width of 2, so the outline's outer edge falls where the
            // filled box of the checked state ends and the box keeps its size when toggled.
            painter->drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
        }
        if (keyboardFocus(option)) {
            painter->setPen(QPen(t.colorScheme.primary, 1.5));
            painter->setBrush(Qt::NoBrush);
            // The ring lies outside the indicator's own rectangle, which keeps it clear of the
            // box's outline.
            painter->drawRoundedRect(QRectF(option->rect).adjusted(-1.5, -1.5, 1.5, 1.5), 4, 4);
        }
        painter->restore();
        return;
    }
    case PE_IndicatorRadioButton: {
        // With a kRadioSize of 20 the box is 18. The ring then fills it to the edge, and the dot
        // of a chosen button has a radius of 18 * 0.25 = 4.5.
        const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
        const bool on = option->state & State_On;
        QColor ring = on ? t.colorScheme.primary : t.colorScheme.onSurfaceVariant;
        if (!enabled(option))
            ring = withOpacity(t.colorScheme.onSurface, 0.38);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        if (const QColor layer = stateLayer(ring, option); layer.alpha() > 0) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(layer);
            painter->drawEllipse(box.center(), box.width() * 0.95, box.height() * 0.95);
        }
        painter->setPen(QPen(ring, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(box.adjusted(1, 1, -1, -1));
        if (on) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(ring);
            painter->drawEllipse(box.center(), box.width() * 0.25, box.height() * 0.25);
        }
        if (keyboardFocus(option)) {
            painter->setPen(QPen(t.colorScheme.primary, 1.5));
            painter->setBrush(Qt::NoBrush);
            painter->drawEllipse(QRectF(option->rect).adjusted(-1.5, -1.5, 1.5, 1.5));
        }
        painter->restore();
        return;
    }
    case PE_PanelTipLabel:
        painter->fillRect(option->rect, t.colorScheme.inverseSurface);
        return;
    case PE_PanelMenu:
    case PE_FrameMenu: {
        painter->save();
        const QColor fill = blendOver(t.colorScheme.surface, withOpacity(t.colorScheme.surfaceTint, 0.08));
        // The two elements share the outline, but the frame must not fill: it may be painted over
        // a menu's contents.
        if (element == PE_PanelMenu)
            painter->fillRect(option->rect, fill);
        painter->setPen(QPen(t.colorScheme.outlineVariant, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
        return;
    }
    case PE_PanelItemViewItem:
    case PE_PanelItemViewRow: {
        const bool selected = option->state & State_Selected;
        QColor fill = Qt::transparent;
        // Selection replaces the hover layer instead of adding to it, so a selected row keeps its
        // tint under the mouse.
        if (selected)
            fill = withOpacity(t.colorScheme.primary, 0.2);
        else
            fill = stateLayer(t.colorScheme.primary, option);
        if (fill.alpha() > 0)
            painter->fillRect(option->rect, fill);
        return;
    }
    case PE_PanelButtonTool: {
        // An ink set through setStateLayerInk() wins over onSurface, for buttons that stand on a
        // surface where onSurface would not show.
        const QColor own = widget ? widget->property(kStateLayerInkProperty).value<QColor>() : QColor();
        const QColor layer = stateLayer(own.isValid() ? own : t.colorScheme.onSurface, option);
        // A checked button gets its background even without hover or press; the others are done
        // here when no layer is visible.
        if (layer.alpha() == 0 && !(option->state & State_On))
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(option->state & State_On ? withOpacity(t.colorScheme.primary, 0.16) : layer);
        const QRectF r = QRectF(option->rect).adjusted(1, 1, -1, -1);
        // Sides that differ by less than 4 count as square and get a disc: 40 x 38 is round, 60 x
        // 36 gets corners of 8. CC_ToolButton repeats this test for its focus ring, so change both
        // together.
        if (std::abs(r.width() - r.height()) < 4)
            painter->drawEllipse(r);
        else
            painter->drawRoundedRect(r, 8, 8);
        painter->restore();
        return;
    }
    case PE_FrameTabBarBase:
    case PE_FrameTabWidget:
        return;
    case PE_IndicatorArrowDown:
        drawChevronDown(painter, QRectF(option->rect), option->palette.color(QPalette::Text));
        return;
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void VeltranaStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                const QWidget *widget) const
{
    const AppTheme &t = theme();
    switch (element) {
    case CE_PushButton: {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (!button)
            break;
        // Bevel and label are drawn from here, not by the base style, which would add its own
        // focus handling. The ring is part of the bevel step and so lies under the label.
        drawControl(CE_PushButtonBevel, option, painter, widget);
        drawControl(CE_PushButtonLabel, option, painter, widget);
        return;
    }
    case CE_PushButtonBevel: {
        const ButtonVariant variant = buttonVariant(widget);
        const ButtonColors c = buttonColors(variant, buttonTone(widget), option);
        // Press counts for an enabled button alone, so a disabled one keeps its resting shape and
        // casts no shadow.
        const bool down = pressed(option) && enabled(option);
        const QRectF rect = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath shape = buttonShape(variant, rect, down);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        // Painted before the fill, which then covers the shadow except where it shows below the
        // button.
        if (variant == ButtonVariant::elevated && down)
            drawShadow(painter, shape, t.elevatedButton.style.pressedElevation, QColor(0, 0, 0, 120));
        painter->setPen(c.side.alpha() > 0 ? QPen(c.side, 1) : Qt::NoPen);
        painter->setBrush(c.background);
        painter->drawPath(shape);
        // A second fill over the same path lets the translucent layer tint the background without
        // mixing the two colours beforehand.
        if (c.overlay.alpha() > 0) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(c.overlay);
            painter->drawPath(shape);
        }
        painter->restore();
        if (keyboardFocus(option)) {
            // A filled button carries its ring inside the fill, in whichever of near-black
            // and white stands out more from it.
            const bool filled = c.background.alpha() > 0;
            // Inside a fill the ring moves 3 inwards, which leaves a rim of the fill around it;
            // without a fill it stays 1 from the edge.
            const double inset = filled ? 3 : 1;
            drawFocusRing(painter, buttonShape(variant, rect.adjusted(inset, inset, -inset, -inset), down),
                          filled ? contrastOn(c.background) : QColor());
        }
        return;
    }
    case CE_PushButtonLabel: {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (!button)
            break;
        const ButtonVariant variant = buttonVariant(widget);
        const ButtonColors c = buttonColors(variant, buttonTone(widget), option);
        const ButtonLabelLayout layout = buttonLabelLayout(*button, variant);
        // An ink set on the widget itself replaces the theme's, but for enabled text buttons only.
        // A disabled one keeps its faded colour, and the other variants need the ink that goes
        // with their fill.
        const QVariant ink = widget && variant == ButtonVariant::text && enabled(option)
                                 ? widget->property(kButtonInkProperty)
                                 : QVariant();
        painter->save();
        painter->setPen(ink.canConvert<QColor>() && ink.value<QColor>().isValid() ? ink.value<QColor>() : c.foreground);
        const QRect textRect = layout.text;
        if (!button->icon.isNull()) {
            const QIcon::Mode mode = enabled(option) ? QIcon::Normal : QIcon::Disabled;
            button->icon.paint(painter, layout.icon, Qt::AlignCenter, mode, QIcon::Off);
        }
        if (!button->text.isEmpty()) {
            // As in a menu: an "&" marks a mnemonic, which is not drawn ("&Open" reads "Open").
            const QString text = button->fontMetrics.elidedText(button->text, Qt::ElideRight, textRect.width() + 1,
                                                                Qt::TextShowMnemonic);
            painter->drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextHideMnemonic, text);
        }
        painter->restore();
        return;
    }
    case CE_TabBarTabShape: {
        const auto *tab = qstyleoption_cast<const QStyleOptionTab *>(option);
        if (!tab)
            break;
        // The selected tab gets no hover tint; its indicator is its mark.
        if (hovered(option) && !(option->state & State_Selected) && enabled(option))
            painter->fillRect(option->rect, withOpacity(t.tabBar.labelColor, 0.05));
        if (option->state & State_Selected) {
            const QFontMetricsF fm(t.tabBar.labelStyle.font());
            // The indicator spans the label, not the whole tab, and is capped at the tab's width
            // for a label that does not fit.
            const double width = std::min<double>(fm.horizontalAdvance(tab->text), option->rect.width());
            // QRect::center() names a whole pixel, and the 0.5 moves to its middle. For a label of
            // 41 in a tab of 73 starting at 0 that is 36.5 - 20.5 = 16, the tab's padding.
            const QRectF label(option->rect.center().x() + 0.5 - width / 2, option->rect.top(), width,
                               option->rect.height());
            TriangularTabIndicator{t.tabBar.indicatorColor, t.tabBar.barHeight, t.tabBar.triangleBase,
                                   t.tabBar.triangleHeight}
                .paint(*painter, label);
        }
        return;
    }
    case CE_TabBarTabLabel: {
        const auto *tab = qstyleoption_cast<const QStyleOptionTab *>(option);
        if (!tab)
            break;
        const bool selected = option->state & State_Selected;
        const TextStyle &style = selected ? t.tabBar.labelStyle : t.tabBar.unselectedLabelStyle;
        QColor color = selected ? t.tabBar.labelColor : t.tabBar.unselectedLabelColor;
        if (!enabled(option))
            color = withAlphaFactor(color, 0.38);
        painter->save();
        painter->setFont(style.font());
        painter->setPen(color);
        // Leave the indicator's band free at the bottom.
        const QRect textRect = option->rect.adjusted(0, 0, 0, -int(t.tabBar.barHeight + t.tabBar.triangleHeight) / 2);
        // With a bar of 3 and a triangle of 6 the rectangle has lost 9 / 2 = 4 at the bottom,
        // which lifts the centred label by 2.
        painter->drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextHideMnemonic, tab->text);
        painter->restore();
        if (keyboardFocus(option)) {
            QPainterPath ring;
            ring.addRoundedRect(QRectF(option->rect).adjusted(2, 4, -2, -4), 6, 6);
            drawFocusRing(painter, ring);
        }
        return;
    }
    case CE_MenuItem: {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (!item)
            break;
        const auto *menu = qobject_cast<const QMenu *>(widget);
        // The option does not carry the action, so it is looked up by the item's middle. Items
        // drawn for a widget that is not a QMenu count as not destructive.
        const bool destructive = menu && menuActionDestructive(menu->actionAt(option->rect.center()));
        const QColor normalInk = destructive ? t.colorScheme.error : t.colorScheme.onSurface;
        const QColor ink = enabled(option) ? normalInk : withOpacity(normalInk, 0.38);
        painter->save();
        // A separator is a bare line, so it leaves before the code for icon, label and mark. The
        // painter has to be restored on this way out as well.
        if (item->menuItemType == QStyleOptionMenuItem::Separator) {
            const int y = option->rect.center().y();
            painter->setPen(QPen(t.colorScheme.outlineVariant, 1));
            painter->drawLine(option->rect.left(), y, option->rect.right(), y);
            painter->restore();
            return;
        }
        if ((option->state & State_Selected) && enabled(option))
            painter->fillRect(option->rect, withOpacity(t.colorScheme.onSurface, 0.08));
        if (!item->icon.isNull()) {
            const QRect iconRect(option->rect.left() + kMenuGap, option->rect.center().y() - menuIconSize / 2,
                                 menuIconSize, menuIconSize);
            item->icon.paint(painter, iconRect, Qt::AlignCenter, enabled(option) ? QIcon::Normal : QIcon::Disabled);
        }
        QString text = item->text;
        QString shortcut;
        // The same split as in CT_MenuItem. Left in the label, the tab and the shortcut would be
        // drawn and elided along with it.
        if (const qsizetype tab = text.indexOf(QLatin1Char('\t')); tab >= 0) {
            shortcut = text.mid(tab + 1);
            text = text.left(tab);
        }
        painter->setFont(item->font);
        painter->setPen(ink);
        const QRect textRect = menuItemLabelRect(*item);
        // Mnemonics are not underlined (SH_UnderlineShortcut): an "&" marks one and is not drawn.
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextHideMnemonic,
                          QFontMetrics(item->font).elidedText(text, Qt::ElideRight, textRect.width(),
                                                              Qt::TextShowMnemonic));
        if (!shortcut.isEmpty()) {
            painter->setPen(enabled(option) ? t.colorScheme.onSurfaceVariant : ink);
            // Shares the label's rectangle from the other end and relies on the gap of 24 that
            // CT_MenuItem reserved between the two.
            painter->drawText(textRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, shortcut);
        }
        if (item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked) {
            // The mark sits in the 16 + kMenuGap that menuItemLabelRect() keeps free on the right:
            // for an item from 0 to 199 it starts at 199 - 12 - 16 = 171, past a label that ends
            // at 160.
            const QRectF mark(option->rect.right() - kMenuGap - 16, option->rect.center().y() - 8, 16, 16);
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(QPen(t.colorScheme.primary, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath check;
            check.moveTo(mark.left() + 3, mark.center().y());
            check.lineTo(mark.left() + 7, mark.bottom() - 3);
            check.lineTo(mark.right() - 2, mark.top() + 3);
            painter->drawPath(check);
        }
        painter->restore();
        return;
    }
    // Nothing but the slider is painted, so what lies behind the bar shows in its groove.
    case CE_ScrollBarAddLine:
    case CE_ScrollBarSubLine:
    case CE_ScrollBarAddPage:
    case CE_ScrollBarSubPage:
    case CE_ScrollBarFirst:
    case CE_ScrollBarLast:
        return;
    case CE_ScrollBarSlider: {
        const bool horizontal = option->state & State_Horizontal;
        // Of the bar's 10 across, 2.5 are taken off on either side, which leaves a thumb 5 thick
        // with a radius of 2.5. Lengthwise it loses 2 at each end, so it does not touch the ends
        // of the bar.
        const QRectF r = QRectF(option->rect).adjusted(horizontal ? 2 : 2.5, horizontal ? 2.5 : 2, horizontal ? -2 : -2.5,
                                                       horizontal ? -2.5 : -2);
        const double radius = (horizontal ? r.height() : r.width()) / 2;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(t.scrollbar.thumb);
        painter->drawRoundedRect(r, radius, radius);
        painter->restore();
        return;
    }
    case CE_ShapedFrame:
        // Editors marked by setMultiLineField() get the field's panel in place of a frame. Other
        // scroll areas keep the frame of the base style.
        if (qobject_cast<const QAbstractScrollArea *>(widget) && widget->property(kMultiLineFieldProperty).toBool()) {
            drawFieldPanel(painter, QRectF(option->rect), option, fieldError(widget));
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void VeltranaStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                       const QWidget *widget) const
{
    switch (control) {
    case CC_ScrollBar: {
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (!bar)
            break;
        // With nothing to scroll the bar stays invisible, although it keeps its place in the
        // layout.
        if (bar->maximum == bar->minimum)
            return;
        // A copy, since the caller's option is const and the slider needs its own rectangle.
        // CE_ScrollBarSlider tells the orientation by State_Horizontal alone, so the flag is set
        // here.
        QStyleOptionSlider slider = *bar;
        slider.rect = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
        if (bar->orientation == Qt::Horizontal)
            slider.state |= State_Horizontal;
        drawControl(CE_ScrollBarSlider, &slider, painter, widget);
        return;
    }
    case CC_ToolButton:
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        // The ring comes after the base style has drawn the button, so neither the background nor
        // the icon covers it.
        if (keyboardFocus(option)) {
            const QRectF r = QRectF(option->rect).adjusted(1, 1, -1, -1);
            QPainterPath ring;
            if (std::abs(r.width() - r.height()) < 4)
                ring.addEllipse(r);
            else
                ring.addRoundedRect(r, 8, 8);
            drawFocusRing(painter, ring);
        }
        return;
    case CC_ComboBox: {
        const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option);
        if (!combo)
            break;
        // Panel and arrow are all that is painted here. An editable combo box's line edit then
        // adds its text without a panel of its own, see isFramedField().
        drawFieldPanel(painter, QRectF(option->rect), option, fieldError(widget));
        const QRect arrow = subControlRect(CC_ComboBox, combo, SC_ComboBoxArrow, widget);
        const QColor ink = enabled(option) ? theme().inputDecoration.prefixIconColor
                                           : withOpacity(theme().colorScheme.onSurface, 0.38);
        // Moving the left side by 4 and the right side by 8 shifts the arrow's centre 6 to the
        // left, away from the rounded edge of the panel.
        drawChevronDown(painter, QRectF(arrow).adjusted(-4, 0, -8, 0), ink);
        return;
    }
    default:
        break;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

} // namespace veltrana
