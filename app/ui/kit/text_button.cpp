/*
 * Sets up a push button and leaves its variant and tone to the style's helpers, which the getters
 * read back, so the class holds no copy that could differ.
 */
#include "app/ui/kit/text_button.h"

namespace veltrana {

TextButton::TextButton(const QString &label, ButtonVariant variant, QWidget *parent)
    : TextButton(label, variant, ButtonTone::normal, parent)
{
}

TextButton::TextButton(const QString &label, ButtonVariant variant, ButtonTone tone, QWidget *parent)
    : QPushButton(label, parent)
{
    setCursor(Qt::PointingHandCursor);
    setButtonVariant(this, variant, tone);
}

void TextButton::setVariant(ButtonVariant variant, ButtonTone tone)
{
    // Leaving out tone means normal, so an error button given just a variant loses its error tone.
    if (variant == this->variant() && tone == this->tone())
        return;
    setButtonVariant(this, variant, tone);
}

} // namespace veltrana
