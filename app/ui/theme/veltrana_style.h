#pragma once

// The application style: Fusion underneath, with the metrics, shapes and colours of the
// theme in effect (Theme::current()) for the standard controls: push buttons by variant,
// text fields, check boxes and radio buttons, scroll bars, tab bars, combo boxes, menus,
// tool tips, item-view rows and tool buttons. Everything application-specific is painted by
// widgets that read the same theme.
//
// A push button's variant is a dynamic property set through setButtonVariant(); a text
// field shows its error state through setFieldError().

#include <QProxyStyle>

class QAbstractButton;
class QAbstractScrollArea;
class QAction;
class QStyleOptionMenuItem;
class QColor;
class QPainter;
class QPainterPath;
class QPushButton;
class QWidget;

namespace veltrana {

enum class ButtonVariant {
    elevated, // the theme's elevated button: bronze, white label, the signature shape
    filled,   // primary colour, on-primary label, stadium
    tonal,    // secondary container, on-secondary-container label, stadium
    outlined, // outline side, primary label, stadium
    text,     // the theme's text button
};

enum class ButtonTone {
    normal,
    error, // the error colour in place of the variant's main colour (destructive confirms)
};

void setButtonVariant(QAbstractButton *button, ButtonVariant variant, ButtonTone tone = ButtonTone::normal);
ButtonVariant buttonVariant(const QWidget *button);
ButtonTone buttonTone(const QWidget *button);

// A menu item shown in the error colour (glyph and label): a destructive action.
void setMenuActionDestructive(QAction *action, bool destructive);
bool menuActionDestructive(const QAction *action);
// Where a menu item (of a menu or of a combo box's popup) draws its label: after the gap and
// the icon column, before the check mark. A menu is laid out so that its widest label fits.
QRect menuItemLabelRect(const QStyleOptionMenuItem &item);

// A tool button's hover and press ink in a colour of its own, for a button over a colour of its
// own (an app bar, a field); an invalid colour: the theme's on-surface again.
void setStateLayerInk(QWidget *button, const QColor &ink);

// Makes a multi-line text editor (QPlainTextEdit, QTextEdit) look like the text fields: the
// field's panel behind it, the field's padding and font.
void setMultiLineField(QAbstractScrollArea *editor);
// The height at which such a field shows `lines` lines of its text without scrolling (its
// lines, its padding and its frame), and never less than a one-line field's.
int multiLineFieldHeight(const QAbstractScrollArea *editor, int lines);
// The keyboard focus ring of the theme around a shape (2 wide, in the secondary colour, or in
// color when given: a control filled with a colour of its own passes one that stands out from
// its fill), for widgets that paint themselves.
// On a widget it is drawn only while keyboardFocusShown(widget).
void drawFocusRing(QPainter *p, const QPainterPath &shape, const QColor &color = QColor());
// Whether the widget's window shows where the keyboard's focus is: after a key that moves
// the focus or the current item (Tab, arrows, Home, End, pages), until the next mouse press
// in it. A sheet or page opened with the mouse shows no ring on the control it focuses.
bool keyboardFocusShown(const QWidget *widget);
// A soft shadow under a shape for an elevation (stacked translucent copies).
void drawShadow(QPainter *p, const QPainterPath &shape, double elevation, const QColor &color);

// Draws the field's border in the error colour while on.
void setFieldError(QWidget *field, bool error);
bool fieldError(const QWidget *field);

// Where the style draws the button's icon (an empty rectangle while it has none), in the
// button's coordinates: a widget shown in its place (a loader) goes there.
QRect buttonIconRect(const QPushButton *button);

class VeltranaStyle final : public QProxyStyle
{
    Q_OBJECT

public:
    VeltranaStyle();

    void polish(QWidget *widget) override;
    void unpolish(QWidget *widget) override;
    void polish(QPalette &palette) override;
    void polish(QApplication *application) override;
    void unpolish(QApplication *application) override;

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget) const override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;

    // The logical height of a push button of the variant with the widget's font.
    static int buttonHeight(ButtonVariant variant, const QFontMetrics &metrics);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace veltrana
