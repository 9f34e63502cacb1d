/*
 * A plain text editor whose height is set in lines, with the look and the line measuring left to
 * the shared style helpers.
 */
#include "app/ui/kit/multi_line_field.h"

#include "app/ui/theme/veltrana_style.h"

namespace veltrana {

MultiLineField::MultiLineField(const QString &accessibleName, QWidget *parent) : QPlainTextEdit(parent)
{
    setAccessibleName(accessibleName);
    setTabChangesFocus(true);
    setMultiLineField(this);
}

int MultiLineField::heightForLines(int lines) const
{
    return multiLineFieldHeight(this, lines);
}

void MultiLineField::setLineRange(int least, int most)
{
    // Both branches set both bounds, so a later call fully replaces an earlier range.
    if (least == most) {
        setFixedHeight(heightForLines(least));
        return;
    }
    setMinimumHeight(heightForLines(least));
    setMaximumHeight(heightForLines(most));
}

} // namespace veltrana
