#pragma once

// A label in one of the text theme's styles: its font and colour come from the theme in
// effect and follow theme changes. The colour may be overridden by a role of the theme
// (a function of the theme, so it follows changes too).
//
// Its text is plain text, shown as written: names, titles and descriptions are written by
// other members, and a text such as "Support <title> tag" is not markup. Only a caller that
// renders the program's own markup sets Qt::RichText (setTextFormat), with every piece of
// user text in it escaped.

#include "app/ui/theme/text_theme.h"

#include <QLabel>

#include <functional>

namespace veltrana {

struct AppTheme;

class TextLabel : public QLabel
{
    Q_OBJECT

public:
    using ColorRole = std::function<QColor(const AppTheme &)>;

    explicit TextLabel(TextRole role, const QString &text = {}, QWidget *parent = nullptr);

    TextRole role() const { return _role; }
    void setRole(TextRole role);
    // The colour of the text; the style's own colour when empty.
    void setColorRole(ColorRole color);
    // A weight in place of the style's (0: the style's).
    void setWeight(int weight);
    // Letter spacing in logical px in place of the style's (0: the style's).
    void setLetterSpacing(double spacing);
    // A line through the text (a finished item).
    void setStrikeOut(bool strikeOut);
    // One line cut with an ellipsis where it does not fit (Qt::ElideNone: as QLabel draws it).
    // An elided label may shrink to the width of the ellipsis.
    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return _elide; }
    // Wraps at word boundaries to at most `lines` lines, the last one ended with an ellipsis
    // when the text goes on (0: as QLabel draws it). The label's height follows its width.
    void setMaximumLines(int lines);
    // The text as drawn now (elided or whole; wrapped lines joined by newlines).
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _apply();

    TextRole _role;
    ColorRole _color;
    int _weight = 0;
    double _letterSpacing = 0;
    bool _strikeOut = false;
    Qt::TextElideMode _elide = Qt::ElideNone;
    int _maxLines = 0;
};

// A tooltip that shows text as written: Qt reads a tooltip that looks like markup as rich
// text, so such text is escaped (any other is left as it is).
QString plainToolTip(const QString &text);

} // namespace veltrana
