/*
 * Decides on side-by-side layout by the top-level window's width; a null context counts as narrow.
 */
#include "app/shell/layout_breakpoints.h"

#include <QWidget>

namespace veltrana {

bool LayoutBreakpoints::isWideLayout(const QWidget *context)
{
    return context && context->window()->width() >= kWideMinWidth;
}

} // namespace veltrana
