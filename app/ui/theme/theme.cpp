/*
 * Keeps the theme in effect and passes it on to Qt's application state. install() registers fonts,
 * sets the style and applies the first theme. Later changes go through apply(), which either shows
 * the new theme at once or lets one reusable animation feed interpolated themes to _show(). After
 * construction _show() is the one place that replaces _current, and the generation, palette, fonts
 * and changed() follow from it in that order.
 */
#include "app/ui/theme/theme.h"

#include "app/ui/theme/color_math.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/start_font_preparation.h"
#include "app/ui/theme/veltrana_style.h"

#include <QApplication>
#include <QPointer>
#include <QToolTip>
#include <QVariantAnimation>

namespace veltrana {

namespace {
constexpr int kThemeChangeMs = 200;
} // namespace

Theme::Theme() : _current(AppThemes::veltrana()), _from(_current), _to(_current) {}

Theme &Theme::instance()
{
    // The theme is a child of qApp and dies with it. The QPointer then reads null instead of
    // dangling, and the next call builds a fresh theme.
    static QPointer<Theme> theme;
    if (!theme) {
        theme = new Theme();
        theme->setParent(qApp);
    }
    return *theme;
}

void Theme::install(Fonts fonts)
{
    if (fonts == Fonts::all)
        loadApplicationFonts();
    else if (!startFontsPrepared()) // else the start's font thread registers them
        loadStartFonts();
    if (!qobject_cast<VeltranaStyle *>(QApplication::style()))
        QApplication::setStyle(new VeltranaStyle());
    Theme &theme = instance();
    // A second install() finds _applied set and leaves the theme chosen since then in place.
    if (!theme._applied)
        theme.apply(theme._current);
}

bool Theme::isAnimating() const
{
    return _animation && _animation->state() == QAbstractAnimation::Running;
}

void Theme::apply(const AppTheme &theme, bool animate)
{
    // Stopping midway leaves _current at the last interpolated theme. That becomes _from below, so
    // an interrupted change goes on from the colours on screen.
    if (_animation)
        _animation->stop();
    if (!animate || !motion::animationsEnabled() || !_applied || theme == _current) {
        _to = theme;
        _show(theme);
        return;
    }
    _from = _current;
    _to = theme;
    if (!_animation) {
        _animation = new QVariantAnimation(this);
        _animation->setStartValue(0.0);
        _animation->setEndValue(1.0);
        _animation->setEasingCurve(QEasingCurve::InOutCubic);
        connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            // t is already eased. If the duration stays at 200 ms, 50 ms is a quarter of the time
            // and InOutCubic gives 4 * 0.25^3 = 0.0625, about 6 % of the way to _to.
            const double t = value.toDouble();
            _show(t >= 1.0 ? _to : AppTheme::lerp(_from, _to, t));
        });
        connect(_animation, &QVariantAnimation::finished, this, [this] { _show(_to); });
    }
    _animation->setDuration(motion::scaled(kThemeChangeMs));
    _animation->start();
}

void Theme::_show(const AppTheme &theme)
{
    // Compared before _current is overwritten. Frames that change colours alone skip setFont(),
    // which would make widgets lay themselves out again.
    const bool fontsChanged = !_applied || theme.textTheme.bodyMedium().font() != _current.textTheme.bodyMedium().font();
    _current = theme;
    _applied = true;
    // Raised before the palette is set, because setPalette() can reach widgets at once and their
    // caches must already see the new number.
    ++_generation;
    if (qApp) {
        QApplication::setPalette(paletteFor(theme));
        if (fontsChanged) {
            QApplication::setFont(theme.textTheme.bodyMedium().font());
            QToolTip::setFont(theme.textTheme.bodySmall().font());
        }
        QToolTip::setPalette(paletteFor(theme));
    }
    emit changed();
}

QPalette paletteFor(const AppTheme &theme)
{
    const ColorScheme &s = theme.colorScheme;
    const DynamicColors &c = theme.colors;
    const QColor body = theme.textTheme.bodyMedium().color;
    const QColor ink = theme.textTheme.titleMedium().color;

    QPalette p;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        auto text = [disabled](const QColor &color) { return disabled ? withAlphaFactor(color, 0.38) : color; };
        p.setColor(group, QPalette::Window, theme.scaffoldBackground);
        p.setColor(group, QPalette::WindowText, text(body));
        p.setColor(group, QPalette::Base, theme.scaffoldBackground);
        p.setColor(group, QPalette::AlternateBase, c.surface);
        p.setColor(group, QPalette::Text, text(body));
        p.setColor(group, QPalette::PlaceholderText, text(theme.inputDecoration.hintStyle.color));
        p.setColor(group, QPalette::Button, disabled ? withAlphaFactor(c.surface, 0.12) : c.surface);
        p.setColor(group, QPalette::ButtonText, text(ink));
        p.setColor(group, QPalette::BrightText, c.error);
        p.setColor(group, QPalette::Highlight, theme.textSelection.selectionColor);
        p.setColor(group, QPalette::HighlightedText, body);
        p.setColor(group, QPalette::Link, s.primary);
        p.setColor(group, QPalette::LinkVisited, c.bronze);
        p.setColor(group, QPalette::ToolTipBase, s.inverseSurface);
        p.setColor(group, QPalette::ToolTipText, s.onInverseSurface);
        p.setColor(group, QPalette::Light, blendOver(theme.scaffoldBackground, withOpacity(s.surfaceTint, 0.05)));
        p.setColor(group, QPalette::Midlight, s.outlineVariant);
        p.setColor(group, QPalette::Mid, s.outline);
        p.setColor(group, QPalette::Dark, s.outline);
        p.setColor(group, QPalette::Shadow, withOpacity(s.shadow, 0.3));
    }
    return p;
}

// The reference is to the live member, which _show() overwrites in place. Copy the theme to keep
// one moment of an animated change.
const AppTheme &currentTheme() { return Theme::instance().current(); }

const DynamicColors &themeColors() { return Theme::instance().current().colors; }

VeltranaTypography themeTextTheme() { return VeltranaTypography(Theme::instance().current().textTheme); }

QColor completedTaskGreen()
{
    return argb(0xFF2ECC71);
}

} // namespace veltrana
