/*
 * Sets up a line edit with an accessible name and a minimum height, and swaps the action that
 * shows its leading glyph.
 */
#include "app/ui/kit/text_field.h"

#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/theme/metrics.h"

#include <QAction>

namespace veltrana {

TextField::TextField(const QString &label, QWidget *parent) : QLineEdit(parent)
{
    setAccessibleName(label);
    setMinimumHeight(textFieldMinimumHeight);
}

void TextField::setLeadingGlyph(const QString &glyph)
{
    // The old action goes first, so repeated calls don't pile up glyphs; an empty glyph leaves
    // none.
    if (_leading) {
        removeAction(_leading);
        delete _leading;
        _leading = nullptr;
    }
    if (!glyph.isEmpty())
        _leading = addAction(glyphIcon(glyph), QLineEdit::LeadingPosition);
}

} // namespace veltrana
