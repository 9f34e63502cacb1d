#pragma once

// Text for widgets and delegates that paint themselves: a text broken into lines at a width,
// at most a number of lines, the last one ended with an ellipsis when the text goes on. The
// same result serves measuring and painting, so what is drawn is what was measured.

#include <QFont>
#include <QStringList>

class QPainter;
class QPointF;

namespace veltrana {

struct WrappedText
{
    QFont font;
    QStringList lines;
    double lineHeight = 0;
    double width = 0; // the widest line

    double height() const { return lineHeight * double(lines.size()); }
};

// Lines of text at most `width` wide (words kept whole where they fit, broken where one
// word alone is wider), at most maxLines of them (0: no limit).
WrappedText wrapText(const QString &text, const QFont &font, double width, int maxLines);

// One line: the text elided at the right to fit width.
QString elidedLine(const QString &text, const QFont &font, double width);

// Draws the lines from topLeft down, in the painter's pen.
void paintWrappedText(QPainter &painter, const WrappedText &text, const QPointF &topLeft);

} // namespace veltrana
