#include "app/ui/kit/row_geometry.h"

#include <QColor>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace veltrana {

RowFrame rowFrame(const RowParts &parts, const QRect &rect)
{
    const QRect content = rect.adjusted(parts.padding, parts.verticalPadding, -parts.padding, -parts.verticalPadding);
    RowFrame frame;
    int left = content.left();
    int right = content.right() + 1;
    const auto centred = [&](int x, const QSize &size) {
        return QRect(QPoint(x, content.top() + (parts.topAligned ? 0 : (content.height() - size.height()) / 2)),
                     size);
    };
    if (!parts.leading.isEmpty()) {
        frame.leading = centred(left, parts.leading);
        left += parts.leading.width() + parts.gap;
    }
    if (!parts.trailing.isEmpty()) {
        frame.trailing = centred(right - parts.trailing.width(), parts.trailing);
        right -= parts.trailing.width() + parts.gap;
    }
    frame.texts = QRect(left, content.top(), std::max(0, right - left), content.height());
    return frame;
}

int rowTextWidth(const RowParts &parts, int width)
{
    return rowFrame(parts, QRect(0, 0, width, parts.minimumHeight)).texts.width();
}

int rowTitleWidth(const RowParts &parts, int textsWidth)
{
    int width = textsWidth;
    for (const QSize &part : {parts.titleLeading, parts.titleTrailing})
        if (!part.isEmpty())
            width -= part.width() + parts.titleGap;
    return std::max(0, width);
}

namespace {

// The title's line: as high as the title and the parts on it.
int rowTitleLineHeight(const RowParts &parts, int titleHeight)
{
    int height = titleHeight;
    for (const QSize &part : {parts.titleLeading, parts.titleTrailing})
        if (!part.isEmpty())
            height = std::max(height, part.height());
    return height;
}

// The title's line and the subtitle's box in the texts' column.
RowTextBoxes rowColumnBoxes(const RowParts &parts, const QRect &texts, int titleHeight, int subtitleHeight,
                            bool spread)
{
    const int needed = titleHeight + (subtitleHeight > 0 ? parts.textGap + subtitleHeight : 0);
    const int spare = std::max(0, texts.height() - needed);
    RowTextBoxes boxes;
    if (spread && subtitleHeight > 0) {
        const int titleSpare = spare / 2;
        boxes.title = QRect(texts.left(), texts.top(), texts.width(), titleHeight + titleSpare);
        boxes.subtitle = QRect(texts.left(), boxes.title.bottom() + 1 + parts.textGap, texts.width(),
                               subtitleHeight + spare - titleSpare);
        return boxes;
    }
    if (spread) {
        boxes.title = QRect(texts.left(), texts.top(), texts.width(), std::max(titleHeight, texts.height()));
        return boxes;
    }
    const int top = texts.top() + (parts.topAligned ? 0 : spare / 2);
    boxes.title = QRect(texts.left(), top, texts.width(), titleHeight);
    if (subtitleHeight > 0)
        boxes.subtitle = QRect(texts.left(), top + titleHeight + parts.textGap, texts.width(), subtitleHeight);
    return boxes;
}

} // namespace

int rowHeight(const RowParts &parts, int titleHeight, int subtitleHeight)
{
    titleHeight = rowTitleLineHeight(parts, titleHeight);
    const int texts = titleHeight + (subtitleHeight > 0 ? parts.textGap + subtitleHeight : 0);
    const int tallest = std::max({texts, parts.leading.isEmpty() ? 0 : parts.leading.height(),
                                  parts.trailing.isEmpty() ? 0 : parts.trailing.height()});
    return std::max(parts.minimumHeight, tallest + 2 * parts.verticalPadding);
}

RowTextBoxes rowTextBoxes(const RowParts &parts, const QRect &texts, int titleHeight, int subtitleHeight,
                          bool spread, int titleTextWidth)
{
    RowTextBoxes boxes =
        rowColumnBoxes(parts, texts, rowTitleLineHeight(parts, titleHeight), subtitleHeight, spread);
    if (parts.titleLeading.isEmpty() && parts.titleTrailing.isEmpty())
        return boxes;
    // The title line's parts take their room from the title, centred on its line; the title's
    // own box is its text's height in the middle of that line.
    const QRect line = boxes.title;
    const auto onLine = [&](int x, const QSize &size) {
        return QRect(QPoint(x, line.top() + (line.height() - size.height()) / 2), size);
    };
    int left = line.left();
    if (!parts.titleLeading.isEmpty()) {
        boxes.titleLeading = onLine(left, parts.titleLeading);
        left += parts.titleLeading.width() + parts.titleGap;
    }
    const int width = rowTitleWidth(parts, texts.width());
    if (parts.titleTrailing.isEmpty()) {
        boxes.title = onLine(left, QSize(width, titleHeight));
        return boxes;
    }
    // The title's box ends where its text does, and the part follows it.
    boxes.title = onLine(left, QSize(std::clamp(titleTextWidth, 0, width), titleHeight));
    boxes.titleTrailing = onLine(boxes.title.right() + 1 + parts.titleGap, parts.titleTrailing);
    return boxes;
}

int wrappedHeight(const WrappedText &text)
{
    return text.lines.isEmpty() ? 0 : int(std::ceil(text.height()));
}

RowTexts wrapRowTexts(const QString &title, const QFont &titleFont, int titleLines, const QString &subtitle,
                      const QFont &subtitleFont, int subtitleLines, int titleWidth, int subtitleWidth)
{
    RowTexts texts;
    texts.title = wrapText(title, titleFont, titleWidth, std::max(1, titleLines));
    if (!subtitle.isEmpty())
        texts.subtitle = wrapText(subtitle, subtitleFont, subtitleWidth, std::max(1, subtitleLines));
    return texts;
}

PaintedRow layOutPaintedRow(const RowParts &parts, const QRect &rect, const QString &title, const QFont &titleFont,
                            int titleLines, const QString &subtitle, const QFont &subtitleFont, int subtitleLines)
{
    PaintedRow row;
    row.frame = rowFrame(parts, rect);
    const int width = row.frame.texts.width();
    row.texts = wrapRowTexts(title, titleFont, titleLines, subtitle, subtitleFont, subtitleLines,
                             rowTitleWidth(parts, width), width);
    row.boxes = rowTextBoxes(parts, row.frame.texts, wrappedHeight(row.texts.title), wrappedHeight(row.texts.subtitle),
                             false, int(std::ceil(row.texts.title.width)));
    return row;
}

int paintedRowHeight(const RowParts &parts, int width, const QString &title, const QFont &titleFont, int titleLines,
                     const QString &subtitle, const QFont &subtitleFont, int subtitleLines)
{
    const int textsWidth = rowTextWidth(parts, width);
    const RowTexts texts = wrapRowTexts(title, titleFont, titleLines, subtitle, subtitleFont, subtitleLines,
                                        rowTitleWidth(parts, textsWidth), textsWidth);
    return rowHeight(parts, wrappedHeight(texts.title), wrappedHeight(texts.subtitle));
}

void paintRowTexts(QPainter &painter, const PaintedRow &row, const QColor &title, const QColor &subtitle)
{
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
