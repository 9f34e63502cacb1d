/*
 * Turns a row's part sizes and its wrapped texts into rectangles, and measures the height such a
 * row needs. Data runs from the frame (leading, trailing, texts' column) to the title's width,
 * then to wrapping, and last to the boxes within the column. layOutPaintedRow and paintedRowHeight
 * both take that path through the same helpers, so a row given the measured height has room for
 * what is laid out in it. The functions keep no state; an empty size or a height of 0 stands for a
 * part that is absent.
 */
#include "app/ui/kit/row_geometry.h"

#include <QColor>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace veltrana {

// Trailing, the title line's parts and the body keep their empty defaults; a caller sets them on
// the result before measuring or laying out.
RowParts RowParts::of(const RowStyle &style)
{
    RowParts parts;
    if (style.leading > 0)
        parts.leading = QSize(style.leading, style.leading);
    parts.padding = style.padding;
    parts.verticalPadding = style.verticalPadding;
    parts.gap = style.gap;
    parts.textGap = style.textGap;
    parts.titleGap = style.titleGap;
    parts.minimumHeight = style.minimumHeight;
    parts.topAligned = style.topAligned;
    return parts;
}

RowFrame rowFrame(const RowParts &parts, const QRect &rect)
{
    const QRect content = rect.adjusted(parts.padding, parts.verticalPadding, -parts.padding, -parts.verticalPadding);
    RowFrame frame;
    int left = content.left();
    // QRect::right() is the last pixel inside, so 1 is added to get the edge past it. A row 200
    // wide with padding 12 has left 12 and right 188; a trailing part 24 wide then starts at 164.
    int right = content.right() + 1;
    const auto centred = [&](int x, const QSize &size) {
        return QRect(QPoint(x, content.top() + (parts.topAligned ? 0 : (content.height() - size.height()) / 2)),
                     size);
    };
    // Each part present takes its width and one gap from the texts. With left 12, right 188, a gap
    // of 8, a leading part of 40 and a trailing one of 24, the texts run from 60 to 156, 96 wide.
    if (!parts.leading.isEmpty()) {
        frame.leading = centred(left, parts.leading);
        left += parts.leading.width() + parts.gap;
    }
    if (!parts.trailing.isEmpty()) {
        frame.trailing = centred(right - parts.trailing.width(), parts.trailing);
        right -= parts.trailing.width() + parts.gap;
    }
    // In a row too narrow for its parts the column gets width 0, not a negative one, and wrapText
    // then returns no lines.
    frame.texts = QRect(left, content.top(), std::max(0, right - left), content.height());
    return frame;
}

int rowTextWidth(const RowParts &parts, int width)
{
    // The height passed here has no effect on the result: rowFrame works out the column's width
    // from the horizontal values alone.
    return rowFrame(parts, QRect(0, 0, width, parts.minimumHeight)).texts.width();
}

int rowTitleWidth(const RowParts &parts, int textsWidth)
{
    // Each part on the title's line costs its own width and one titleGap: a column of 200 with
    // parts of 10 and 30 and a gap of 4 leaves 200 - 14 - 34 = 152.
    int width = textsWidth;
    for (const QSize &part : {parts.titleLeading, parts.titleTrailing})
        if (!part.isEmpty())
            width -= part.width() + parts.titleGap;
    return std::max(0, width);
}

namespace {

// A part after the title's last line: how much taller than that line it is (0 otherwise).
int rowLastLineExtra(const RowParts &parts, int titleHeight, int titleLineHeight)
{
    if (!parts.titleTrailingOnLastLine || parts.titleTrailing.isEmpty())
        return 0;
    // A line height of 0 means the title is a single line; a larger one is capped at the title's
    // height. For a title of 40 in lines of 20, a part 26 high gives an extra of 6.
    const int line = titleLineHeight > 0 ? std::min(titleLineHeight, titleHeight) : titleHeight;
    return std::max(0, parts.titleTrailing.height() - line);
}

// The title's line: as high as the title and the parts on it.
int rowTitleLineHeight(const RowParts &parts, int titleHeight, int titleLineHeight)
{
    if (parts.titleTrailingOnLastLine && !parts.titleTrailing.isEmpty()) {
        // Just the last line has to grow for the part, so the extra is added to the whole title:
        // 40 + 6 = 46. Taking the larger of 40 and 26 would leave the part no room below the lines
        // above it.
        const int height = titleHeight + rowLastLineExtra(parts, titleHeight, titleLineHeight);
        return parts.titleLeading.isEmpty() ? height : std::max(height, parts.titleLeading.height());
    }
    int height = titleHeight;
    for (const QSize &part : {parts.titleLeading, parts.titleTrailing})
        if (!part.isEmpty())
            height = std::max(height, part.height());
    return height;
}

// The height of the texts' column's content below the title line: the subtitle and the body,
// each textGap below what is over it.
int rowBelowTitleHeight(const RowParts &parts, int subtitleHeight)
{
    // The gap is counted together with the text it precedes, so an absent subtitle or body adds
    // nothing.
    int height = subtitleHeight > 0 ? parts.textGap + subtitleHeight : 0;
    if (parts.bodyHeight > 0)
        height += parts.textGap + parts.bodyHeight;
    return height;
}

// The title's line, the subtitle's box and the body's in the texts' column.
RowTextBoxes rowColumnBoxes(const RowParts &parts, const QRect &texts, int titleHeight, int subtitleHeight,
                            bool spread)
{
    // titleHeight is here the height of the title's whole line, parts included, as rowTextBoxes
    // passes it.
    const int needed = titleHeight + rowBelowTitleHeight(parts, subtitleHeight);
    // When the texts need more than the column has, spare is 0 and they start at the top and run
    // past the bottom.
    const int spare = std::max(0, texts.height() - needed);
    RowTextBoxes boxes;
    if (spread) {
        // The body at the bottom, the title and the subtitle spread over the height above it.
        const int body = parts.bodyHeight > 0 ? parts.textGap + parts.bodyHeight : 0;
        const QRect above(texts.left(), texts.top(), texts.width(), std::max(0, texts.height() - body));
        if (subtitleHeight > 0) {
            // An odd pixel goes to the subtitle. In a column of 60 with a title of 20, a subtitle
            // of 16 and a gap of 4, spare is 20: the title's box is 30 high, and the subtitle's
            // starts at 34 and is 26 high, ending at 60.
            const int titleSpare = spare / 2;
            boxes.title = QRect(above.left(), above.top(), above.width(), titleHeight + titleSpare);
            boxes.subtitle = QRect(above.left(), boxes.title.bottom() + 1 + parts.textGap, above.width(),
                                   subtitleHeight + spare - titleSpare);
        } else {
            boxes.title = QRect(above.left(), above.top(), above.width(), std::max(titleHeight, above.height()));
        }
        if (parts.bodyHeight > 0)
            boxes.body = QRect(texts.left(), above.bottom() + 1 + parts.textGap, texts.width(), parts.bodyHeight);
        return boxes;
    }
    const int top = texts.top() + (parts.topAligned ? 0 : spare / 2);
    boxes.title = QRect(texts.left(), top, texts.width(), titleHeight);
    // The last pixel row used so far. It moves down only if there is a subtitle, so the body
    // follows whichever text is lowest; the + 1 below steps past the inclusive edge.
    int bottom = boxes.title.bottom();
    if (subtitleHeight > 0) {
        boxes.subtitle = QRect(texts.left(), bottom + 1 + parts.textGap, texts.width(), subtitleHeight);
        bottom = boxes.subtitle.bottom();
    }
    if (parts.bodyHeight > 0)
        boxes.body = QRect(texts.left(), bottom + 1 + parts.textGap, texts.width(), parts.bodyHeight);
    return boxes;
}

} // namespace

int rowHeight(const RowParts &parts, int titleHeight, int subtitleHeight, int titleLineHeight)
{
    // The texts stack up, while the leading and trailing parts stand beside them, so the tallest
    // of the three decides. Texts of 20 + 2 + 16 = 38 beside a leading part of 40, with vertical
    // padding 8, need 56, which wins over a smaller minimumHeight.
    const int texts =
        rowTitleLineHeight(parts, titleHeight, titleLineHeight) + rowBelowTitleHeight(parts, subtitleHeight);
    const int tallest = std::max({texts, parts.leading.isEmpty() ? 0 : parts.leading.height(),
                                  parts.trailing.isEmpty() ? 0 : parts.trailing.height()});
    return std::max(parts.minimumHeight, tallest + 2 * parts.verticalPadding);
}

RowTextBoxes rowTextBoxes(const RowParts &parts, const QRect &texts, int titleHeight, int subtitleHeight,
                          bool spread, int titleTextWidth, int titleLineHeight)
{
    // The column is laid out first with the title's line in place of the title, which keeps the
    // subtitle and the body clear of tall parts. The code below then divides that line between the
    // title and its parts.
    RowTextBoxes boxes = rowColumnBoxes(parts, texts, rowTitleLineHeight(parts, titleHeight, titleLineHeight),
                                        subtitleHeight, spread);
    if (parts.titleLeading.isEmpty() && parts.titleTrailing.isEmpty())
        return boxes;
    // The title line's parts take their room from the title, centred on its line; the title's
    // own box is its text's height in the middle of that line.
    const QRect line = boxes.title;
    // line is a copy, because boxes.title is overwritten below while the parts are still placed by
    // the whole line.
    const auto onLine = [&](int x, const QSize &size) {
        return QRect(QPoint(x, line.top() + (line.height() - size.height()) / 2), size);
    };
    int left = line.left();
    if (!parts.titleLeading.isEmpty()) {
        boxes.titleLeading = onLine(left, parts.titleLeading);
        left += parts.titleLeading.width() + parts.titleGap;
    }
    const int width = rowTitleWidth(parts, texts.width());
    // With nothing after it the title takes all the room left, so its text width doesn't matter.
    if (parts.titleTrailing.isEmpty()) {
        boxes.title = onLine(left, QSize(width, titleHeight));
        return boxes;
    }
    if (parts.titleTrailingOnLastLine) {
        // The part follows the last line's text, in the middle of that line. One taller than
        // the line: beside a title of one line, the title in the part's middle; beside the last
        // of several, from that line's top down, so it never reaches the line above.
        const int extra = rowLastLineExtra(parts, titleHeight, titleLineHeight);
        const int lineHeight = titleLineHeight > 0 ? std::min(titleLineHeight, titleHeight) : titleHeight;
        const bool oneLine = lineHeight >= titleHeight;
        // The title and the extra are centred as one stack, since a tall leading part can make the
        // line higher than both. For one line of 20 and a part of 26, the title starts 3 down and
        // the part at 0. For two such lines the title starts at 0, and the part at 20, ending at
        // 46.
        const int stackTop = line.top() + (line.height() - titleHeight - extra) / 2;
        boxes.title = QRect(left, stackTop + (oneLine ? extra / 2 : 0), width, titleHeight);
        const int lastLineTop = boxes.title.bottom() + 1 - lineHeight;
        const QSize part = parts.titleTrailing;
        const int partTop = oneLine || extra == 0 ? lastLineTop + (lineHeight - part.height()) / 2 : lastLineTop;
        // The clamp keeps the part inside the column: rowTitleWidth has already set aside its
        // width and gap, so even a text as wide as the room leaves space for it.
        boxes.titleTrailing =
            QRect(QPoint(left + std::clamp(titleTextWidth, 0, width) + parts.titleGap, partTop), part);
        return boxes;
    }
    // The title's box ends where its text does, and the part follows it.
    boxes.title = onLine(left, QSize(std::clamp(titleTextWidth, 0, width), titleHeight));
    // Placed from the title's right edge, so this has to come after the title's box has been
    // narrowed to its text.
    boxes.titleTrailing = onLine(boxes.title.right() + 1 + parts.titleGap, parts.titleTrailing);
    return boxes;
}

int wrappedHeight(const WrappedText &text)
{
    // Rounded up so that the integer boxes never cut a fraction of a line; 0 is what the row
    // functions read as no text.
    return text.lines.isEmpty() ? 0 : int(std::ceil(text.height()));
}

RowTexts wrapRowTexts(const QString &title, const QFont &titleFont, int titleLines, const QString &subtitle,
                      const QFont &subtitleFont, int subtitleLines, int titleWidth, int subtitleWidth)
{
    RowTexts texts;
    // wrapText takes a limit of 0 as no limit, so a limit below 1 is raised to a single line.
    texts.title = wrapText(title, titleFont, titleWidth, std::max(1, titleLines));
    if (!subtitle.isEmpty())
        texts.subtitle = wrapText(subtitle, subtitleFont, subtitleWidth, std::max(1, subtitleLines));
    return texts;
}

namespace {

// The width of the title's text the part after it follows: its last line's, or its widest.
int rowTitleTextWidth(const RowParts &parts, const WrappedText &title)
{
    if (parts.titleTrailingOnLastLine && !title.lines.isEmpty())
        return int(std::ceil(QFontMetricsF(title.font).horizontalAdvance(title.lines.last())));
    return int(std::ceil(title.width));
}

} // namespace

PaintedRow layOutPaintedRow(const RowParts &parts, const QRect &rect, const QString &title, const QFont &titleFont,
                            int titleLines, const QString &subtitle, const QFont &subtitleFont, int subtitleLines)
{
    PaintedRow row;
    row.frame = rowFrame(parts, rect);
    // The title is wrapped at the width left by the parts on its line, the subtitle at the full
    // column. The boxes come last because they need the heights of the wrapped texts.
    const int width = row.frame.texts.width();
    row.texts = wrapRowTexts(title, titleFont, titleLines, subtitle, subtitleFont, subtitleLines,
                             rowTitleWidth(parts, width), width);
    row.boxes = rowTextBoxes(parts, row.frame.texts, wrappedHeight(row.texts.title), wrappedHeight(row.texts.subtitle),
                             false, rowTitleTextWidth(parts, row.texts.title),
                             int(std::ceil(row.texts.title.lineHeight)));
    return row;
}

int paintedRowHeight(const RowParts &parts, int width, const QString &title, const QFont &titleFont, int titleLines,
                     const QString &subtitle, const QFont &subtitleFont, int subtitleLines)
{
    // These steps must stay the same as in layOutPaintedRow: a different width here could wrap to
    // another number of lines, and the row's height would no longer fit its texts.
    const int textsWidth = rowTextWidth(parts, width);
    const RowTexts texts = wrapRowTexts(title, titleFont, titleLines, subtitle, subtitleFont, subtitleLines,
                                        rowTitleWidth(parts, textsWidth), textsWidth);
    return rowHeight(parts, wrappedHeight(texts.title), wrappedHeight(texts.subtitle),
                     int(std::ceil(texts.title.lineHeight)));
}

void paintRowTexts(QPainter &painter, const PaintedRow &row, const QColor &title, const QColor &subtitle)
{
    // Pen and font change below, so the painter's state is restored for the caller, who draws the
    // leading and trailing parts, the title line's parts and the body.
    painter.save();
    painter.setPen(title);
    paintWrappedText(painter, row.texts.title, row.boxes.title.topLeft());
    if (!row.texts.subtitle.lines.isEmpty()) {
        painter.setPen(subtitle);
        paintWrappedText(painter, row.texts.subtitle, row.boxes.subtitle.topLeft());
    }
    painter.restore();
}

} // namespace veltrana
