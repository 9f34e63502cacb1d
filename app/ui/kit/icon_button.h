#pragma once

// The one icon-only button of the screens: a glyph in a square box of a named size
// (IconButtonSize, app/ui/theme/metrics.h), its tooltip also its accessible name, a pointing
// hand, reachable with Tab (a click leaves the keyboard focus where it was), the style's state
// layer and keyboard focus ring (VeltranaStyle). Its ink is the theme's on-surface colour, or
// the error colour for a destructive action; it follows theme changes.

#include "app/ui/theme/metrics.h"
#include "app/ui/theme/veltrana_style.h"

#include <QToolButton>

namespace veltrana {

class IconButton final : public QToolButton
{
    Q_OBJECT

public:
    IconButton(const QString &glyph, const QString &tooltip, IconButtonSize size, QWidget *parent = nullptr);

    // Shows another glyph (a button whose meaning follows a mode).
    void setGlyph(const QString &glyph);
    const QString &glyph() const { return _glyph; }
    // The tooltip and the accessible name, together.
    void setTip(const QString &tooltip);
    void setTone(ButtonTone tone);
    ButtonTone tone() const { return _tone; }
    IconButtonSize buttonSize() const { return _size; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void _render();

    QString _glyph;
    IconButtonSize _size;
    ButtonTone _tone = ButtonTone::normal;
};

} // namespace veltrana
