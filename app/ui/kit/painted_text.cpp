/*
 * Breaks text into lines with QTextLayout and draws them again from the stored result. wrapText
 * keeps the font, line height and widest line beside the lines, so paintWrappedText needs just a
 * painter and a corner, and callers can measure first and paint later.
 */
#include "app/ui/kit/painted_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace veltrana {

WrappedText wrapText(const QString &text, const QFont &font, double width, int maxLines)
{
    WrappedText out;
    out.font = font;
    const QFontMetricsF metrics(font);
    out.lineHeight = std::ceil(metrics.height());
    // No lines come back here, but font and lineHeight are already set, so a caller can still
    // reserve the height of a line.
    if (text.isEmpty() || width <= 0)
        return out;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // A valid line means text remains, so a limit of 1 comes here on the first pass and elides
        // the whole text.
        if (maxLines > 0 && out.lines.size() == maxLines - 1) {
            // The last line allowed takes the rest of the text, elided.
            const QString rest = text.mid(line.textStart());
            const QString shown = metrics.elidedText(rest.simplified(), Qt::ElideRight, width);
            out.lines << shown;
            out.width = std::max(out.width, metrics.horizontalAdvance(shown));
            break;
        }
        QString part = text.mid(line.textStart(), line.textLength());
        while (part.endsWith(QLatin1Char(' ')) || part.endsWith(QLatin1Char('\n')))
            part.chop(1);
        out.lines << part;
        out.width = std::max(out.width, double(line.naturalTextWidth()));
    }
    layout.endLayout();
    return out;
}

QString elidedLine(const QString &text, const QFont &font, double width)
{
    return QFontMetricsF(font).elidedText(text, Qt::ElideRight, std::max(0.0, width));
}

void paintWrappedText(QPainter &painter, const WrappedText &text, const QPointF &topLeft)
{
    painter.setFont(text.font);
    const QFontMetricsF metrics(text.font);
    // drawText takes a baseline, hence the ascent; the pixels gained by rounding lineHeight up are
    // split above and below.
    double y = topLeft.y() + (text.lineHeight - metrics.height()) / 2 + metrics.ascent();
    for (const QString &line : text.lines) {
        painter.drawText(QPointF(topLeft.x(), y), line);
        y += text.lineHeight;
    }
}

} // namespace veltrana
