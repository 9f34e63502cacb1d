#pragma once

// The geometry every list row of the screens is laid out with, whether its parts are widgets
// (the kit's ListRow) or painted by an item delegate: a leading part (an avatar, a glyph or a
// glyph box) and a trailing part (a badge, a check, a chevron, an action) centred on the row's
// middle at either end inside its padding, rowParts.gap from the texts between them; the title
// over the subtitle, rowParts.textGap apart, each at most its number of lines, together in the
// middle of the row (or, spread, each taking half the height the texts do not need). A row is
// at least minimumHeight high, and as high as its tallest part and its vertical padding.
// A one-line title may carry parts on its line: one before it (an unread mark) and one right
// after its text (a time, a chip, an emoji), titleGap from it, centred on the line; the title
// gives up their room before it is elided, and its line is as high as its tallest part.
// A title of several lines may carry its trailing part after its last line instead (label
// dots), centred on that line (one taller than the line below a title of several lines hangs
// from the line's top instead); the title gives up the part's room on every line.
// Under the texts a row may hold a body the delegate fills itself (a flow of chips), as high
// as the delegate says at the texts' width, textGap below them and as wide as their column.
//
// Main thread only (fonts).

#include "app/ui/kit/painted_text.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/row_styles.h"

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

class QColor;
class QPainter;

namespace veltrana {

struct RowParts
{
    // The parts of a row of a named kind (rowStyle::conversation, ...): its spacing, its least
    // height and its leading part, a square of the style's side (none for a side of 0).
    static RowParts of(const RowStyle &style);

    QSize leading;  // empty: none
    QSize trailing; // empty: none
    QSize titleLeading;  // empty: none
    QSize titleTrailing; // empty: none
    int titleGap = space::s;
    int padding = 0; // on the left and on the right
    int verticalPadding = listRowVerticalPadding;
    int gap = listRowGap;
    int textGap = space::xxs;
    int minimumHeight = listRowMinimumHeight;
    // The parts and the texts from the top of the row's content instead of its middle (beside
    // texts of several lines).
    bool topAligned = false;
    // The title's trailing part after the last of its lines (a title of several lines).
    bool titleTrailingOnLastLine = false;
    int bodyHeight = 0; // 0: no body
};

// Where the parts go in a row's rectangle.
struct RowFrame
{
    QRect leading;  // empty without one
    QRect trailing; // empty without one
    QRect texts;    // the column between them, the row's height less its vertical padding
};

RowFrame rowFrame(const RowParts &parts, const QRect &rect);
// The texts' column width in a row of this width.
int rowTextWidth(const RowParts &parts, int width);
// The title's width in a texts' column this wide: the column less the title line's parts.
int rowTitleWidth(const RowParts &parts, int textsWidth);
// The height a row needs with texts this high (the title's and the subtitle's, 0: none), the
// title's lines each titleLineHeight high (0: one line).
int rowHeight(const RowParts &parts, int titleHeight, int subtitleHeight, int titleLineHeight = 0);

// The title's and the subtitle's boxes in the texts' column: together in its middle, or spread
// (each box taller by half of what the texts leave, the text centred in it). The title line's
// parts beside the title; with a part after it, the title's box is titleTextWidth (the width
// its text takes) wide, and the part follows it. A part after the title's last line follows
// titleTextWidth (that line's width) on it, the title's lines each titleLineHeight high, and the
// title's box is as wide as the room it has. The body under the texts, bodyHeight high.
struct RowTextBoxes
{
    QRect title;
    QRect subtitle;      // empty without a subtitle
    QRect titleLeading;  // empty without one
    QRect titleTrailing; // empty without one
    QRect body;          // empty without one
};

RowTextBoxes rowTextBoxes(const RowParts &parts, const QRect &texts, int titleHeight, int subtitleHeight,
                          bool spread = false, int titleTextWidth = 0, int titleLineHeight = 0);

// A painted row's texts: its title and subtitle wrapped at their widths to their line limits
// (a limit of 1: one line ending in an ellipsis).
struct RowTexts
{
    WrappedText title;
    WrappedText subtitle; // no lines: none
};

RowTexts wrapRowTexts(const QString &title, const QFont &titleFont, int titleLines, const QString &subtitle,
                      const QFont &subtitleFont, int subtitleLines, int titleWidth, int subtitleWidth);
int wrappedHeight(const WrappedText &text);

// A painted row: its frame, its texts and their boxes in rect.
struct PaintedRow
{
    RowFrame frame;
    RowTexts texts;
    RowTextBoxes boxes;
};

PaintedRow layOutPaintedRow(const RowParts &parts, const QRect &rect, const QString &title, const QFont &titleFont,
                            int titleLines, const QString &subtitle = {}, const QFont &subtitleFont = {},
                            int subtitleLines = 1);
// The height a painted row of these parts and texts needs at width.
int paintedRowHeight(const RowParts &parts, int width, const QString &title, const QFont &titleFont, int titleLines,
                     const QString &subtitle = {}, const QFont &subtitleFont = {}, int subtitleLines = 1);
// Paints the title and the subtitle in their boxes, in these colours.
void paintRowTexts(QPainter &painter, const PaintedRow &row, const QColor &title, const QColor &subtitle);

} // namespace veltrana
