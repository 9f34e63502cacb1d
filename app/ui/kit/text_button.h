#pragma once

// The one text button of the screens: a label (a glyph before it through setIcon) in the style's
// push button of a variant (ButtonVariant: filled for the main action of a page or sheet, tonal
// and outlined beside it, text for a quiet one, elevated for the theme's signature button) and a
// tone (ButtonTone::error for a destructive action). The style (VeltranaStyle) paints its shape,
// the one ink (app/ui/theme/ink.h) under the pointer and while pressed, and the keyboard focus
// ring; the button shows a pointing hand.

#include "app/ui/theme/veltrana_style.h"

#include <QPushButton>

namespace veltrana {

class TextButton final : public QPushButton
{
    Q_OBJECT

public:
    TextButton(const QString &label, ButtonVariant variant, QWidget *parent = nullptr);
    TextButton(const QString &label, ButtonVariant variant, ButtonTone tone, QWidget *parent = nullptr);

    // A button whose weight follows a state (a day that is on, a step that is done).
    void setVariant(ButtonVariant variant, ButtonTone tone = ButtonTone::normal);
    ButtonVariant variant() const { return buttonVariant(this); }
    ButtonTone tone() const { return buttonTone(this); }
};

} // namespace veltrana
