#include "app/stores/store_helpers.h"

#include <QTextBoundaryFinder>

namespace veltrana {

QString cutAtGraphemeBoundary(const QString &text, qsizetype maxUnits)
{
    if (maxUnits <= 0)
        return {};
    if (text.size() <= maxUnits)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(maxUnits);
    if (finder.isAtBoundary())
        return text.left(maxUnits);
    const qsizetype previous = finder.toPreviousBoundary();
    return text.left(previous < 0 ? 0 : previous);
}

} // namespace veltrana
