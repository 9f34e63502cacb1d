#pragma once

// The one icon-only button of the screens: a glyph in a square box of a named size
// (IconButtonSize, app/ui/theme/metrics.h), its tooltip also its accessible name, a pointing
// hand, reachable with Tab (a click leaves the keyboard focus where it was), the style's state
// layer and keyboard focus ring (VeltranaStyle). Its ink is the theme's on-surface colour, or
// the error colour for a destructive action, or a colour of the theme's it is given (setInk: the
// app bar's foreground over the app bar, a field's emphasis inside the field), which the glyph and
// the state layer take; it follows theme changes.
//
// Variants: plain (the glyph alone) and filled (a circle filling the box in the primary colour,
// the glyph on-primary, the state layer in on-primary; disabled, the circle in on-surface at
// 0.12 and the glyph at 0.38: a send button, a photo's camera); a ringed filled button (one
// over a picture) has a ring of space::xxs in the surface colour around a circle that much
// smaller, so it reads on a picture of any colour. Scrim: a circle of the theme's contrast colour
// at 0.3 filling the box, the glyph and its state layer in the theme's background colour (a
// control laid over whatever a picture or a video shows: the media viewer's page arrows). Shade:
// the scrim in black at 0.54 under a white glyph and white state layer, in either theme (a
// control on a picture a person chose: the remove button of an attachment's tile). A busy
// button shows the spinner in place of its glyph and takes no clicks. A badge (the kit badge)
// sits inside its top-right corner: a count, or a dot for an empty label.
//
// A button that carries behaviour of its own (a store it follows, a menu it opens, the layout
// it finds itself in) derives from IconButton and drives it through the setters below; the
// paint, the ink, the focus ring, the size, the badge and the busy state stay the kit's.

#include "app/ui/kit/badge.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/veltrana_style.h"

#include <QToolButton>

#include <functional>
#include <optional>

namespace veltrana {

class VeltranaProgressIndicator;
struct AppTheme;

enum class IconButtonVariant { plain, filled, scrim, shade };

class IconButton : public QToolButton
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
    // The glyph and its state layer in the colour this picks from the theme in effect, in place of
    // the tone's; none: the tone's again.
    using InkRole = std::function<QColor(const AppTheme &)>;
    void setInk(InkRole ink);
    IconButtonSize buttonSize() const { return _size; }
    void setVariant(IconButtonVariant variant);
    IconButtonVariant variant() const { return _variant; }
    // The surface ring of a filled button over a picture.
    void setRinged(bool ringed);
    bool ringed() const { return _ringed; }
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }
    // None: no badge; an empty label: a dot.
    void setBadge(std::optional<QString> label, BadgeTone tone = BadgeTone::alert);
    const std::optional<QString> &badge() const { return _badge; }

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _render();

    QString _glyph;
    IconButtonSize _size;
    ButtonTone _tone = ButtonTone::normal;
    InkRole _ink;
    IconButtonVariant _variant = IconButtonVariant::plain;
    bool _ringed = false;
    bool _busy = false;
    VeltranaProgressIndicator *_spinner = nullptr;
    std::optional<QString> _badge;
    BadgeTone _badgeTone = BadgeTone::alert;
};

} // namespace veltrana
