/*
 * Lets the user choose the theme of the program from a column of tiles. A click does not mark a
 * tile; it asks the application store to set the theme, and the bound _render then reads the
 * preferred theme back and marks the matching tile. The store is thus the one source of the
 * selection, and a tile's flag only mirrors it. The binding is made at the first show and once.
 * Each tile paints its own texts, ink and radio glyph, and leaves the colour circles to a child
 * widget.
 */
#include "app/screens/settings/theme_screen.h"

#include "app/screens/settings/settings_widgets.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/page_scaffold.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// The order here is the order of the tiles. An option missing from this list gets no tile, and
// tile() then returns null for it.
constexpr AppThemeOption kOptions[] = {AppThemeOption::system, AppThemeOption::light, AppThemeOption::dark,
                                       AppThemeOption::neonNoir};
// A theme's swatches: circles overlapping by a third, the preview of this page alone.
constexpr int kSwatch = 24;
constexpr int kSwatchStep = 16;

} // namespace

// The colours are fixed values and not read from the theme in effect, because a tile has to
// preview a theme that is mostly not the current one.
ThemeOptionLook themeOptionLook(AppThemeOption option)
{
    switch (option) {
    case AppThemeOption::system:
        return {QStringLiteral("System"), QStringLiteral("Match your device"),
                {QColor(0xFFFDF6EC), QColor(0xFF14110E)}};
    case AppThemeOption::light:
        return {QStringLiteral("Light"), QStringLiteral("Veltrana light"), {QColor(0xFFFDF6EC), QColor(0xFFC58D4B)}};
    case AppThemeOption::dark:
        return {QStringLiteral("Dark"), QStringLiteral("Veltrana dark"), {QColor(0xFF14110E), QColor(0xFFC58D4B)}};
    case AppThemeOption::neonNoir:
        // Neon Noir is returned after the switch so that each path returns a value; an option
        // without a case of its own would get this look too.
        break;
    }
    return {QStringLiteral("Neon Noir"), QStringLiteral("Pink & purple neon"),
            {QColor(0xFF0B0710), QColor(0xFFFF2D95), QColor(0xFFB14DFF)}};
}

SwatchPreview::SwatchPreview(QList<QColor> colors, QWidget *parent) : QWidget(parent), _colors(std::move(colors))
{
    setFixedSize(sizeHint());
    // A click on the circles goes through to the tile beneath, which is the button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize SwatchPreview::sizeHint() const
{
    // Two colours take 24 + 16 = 40, three take 56. The max keeps an empty list at 24 where the
    // formula alone would give 8.
    return {kSwatch + kSwatchStep * std::max(0, int(_colors.size()) - 1), kSwatch};
}

void SwatchPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(currentTheme().colorScheme.outlineVariant, 1));
    for (int i = 0; i < _colors.size(); ++i) {
        painter.setBrush(_colors[i]);
        // The 1-wide pen is centred on the outline, so the circle is inset by half a point: it
        // runs from 0.5 to 23.5 and its stroke fills 0 to 24 without being cut. Later circles
        // cover the edge of earlier ones.
        painter.drawEllipse(QRectF(i * kSwatchStep + 0.5, 0.5, kSwatch - 1, kSwatch - 1));
    }
}

// _swatches is built from _look, so _look must stay declared before it in the class: members are
// initialised in the order of declaration.
ThemeOptionTile::ThemeOptionTile(AppThemeOption option, QWidget *parent)
    : QAbstractButton(parent), _option(option), _look(themeOptionLook(option)),
      _swatches(new SwatchPreview(_look.swatches, this))
{
    setObjectName(QStringLiteral("themeOption:") + QString::fromUtf8(appThemeOptionName(option).data()));
    setText(_look.title);
    setAccessibleName(_look.title);
    setAccessibleDescription(_look.subtitle);
    // Not checkable, so a click cannot flip the state by itself; the selection comes through
    // setSelected.
    setCheckable(false);
    setActingPointer(this);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _swatches->move(space::l, (sizeHint().height() - kSwatch) / 2);
}

void ThemeOptionTile::setSelected(bool selected)
{
    _selected = selected;
    // The button has no checked state to announce, so the description carries the selection.
    setAccessibleDescription(_look.subtitle + (selected ? QStringLiteral(", selected") : QString()));
    update();
}

QString ThemeOptionTile::trailingGlyph() const
{
    return _selected ? QStringLiteral("radioFilled") : QStringLiteral("circle");
}

QSize ThemeOptionTile::sizeHint() const
{
    const TextTheme &text = currentTheme().textTheme;
    // The height follows the theme's fonts: lines of 24 and 16 give 40 + 20 = 60, while 18 and 14
    // give 52 and are raised to 56.
    const int lines = QFontMetrics(text.bodyLarge().font()).height() + QFontMetrics(text.bodySmall().font()).height();
    return {320, std::max(56, lines + 16 + 4)};
}

void ThemeOptionTile::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = currentTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    paintInk(painter, box, theme.colorScheme.onSurface, inkState(*this));
    // The actual height can differ from the hint used in the constructor, so the circles are
    // centred again.
    _swatches->move(space::l, (height() - kSwatch) / 2);
    // The titles line up whatever the number of swatches (the widest preview has three).
    const int textLeft = space::l + (kSwatch + 2 * kSwatchStep) + space::l;
    const int trailing = 24;
    // The right side leaves room for the glyph with a gap before and after it, so a long title is
    // elided before it reaches the glyph.
    const QRectF texts = box.adjusted(textLeft, space::s, -(space::l + trailing + space::l), -space::s);
    const QFont titleFont = theme.textTheme.bodyLarge().font();
    const QFont subtitleFont = theme.textTheme.bodySmall().font();
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF subtitleMetrics(subtitleFont);
    // Centres the two lines as one block: heights of 20 and 16 around a centre of 28 start at 10.
    const double top = texts.center().y() - (titleMetrics.height() + subtitleMetrics.height()) / 2;
    painter.setFont(titleFont);
    painter.setPen(theme.colorScheme.onSurface);
    painter.drawText(QRectF(texts.left(), top, texts.width(), titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(_look.title, Qt::ElideRight, texts.width()));
    painter.setFont(subtitleFont);
    painter.setPen(theme.colorScheme.onSurfaceVariant);
    painter.drawText(QRectF(texts.left(), top + titleMetrics.height(), texts.width(), subtitleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     subtitleMetrics.elidedText(_look.subtitle, Qt::ElideRight, texts.width()));
    const QColor ink = _selected ? theme.colorScheme.primary : theme.colorScheme.onSurfaceVariant;
    // The pixmap is asked for at the screen's pixel ratio so that it stays sharp on dense
    // displays.
    const QPixmap glyph =
        GlyphRenderer::instance().pixmap(trailingGlyph(), trailing, devicePixelRatioF(), glyphColors(ink, true));
    painter.drawPixmap(QPointF(width() - space::l - trailing, (height() - trailing) / 2.0), glyph);
    if (hasFocus()) {
        QPainterPath path;
        // Inset by 2 because painting is clipped to the widget and a ring on its very edge would
        // be cut.
        path.addRoundedRect(box.adjusted(2, 2, -2, -2), corner::s, corner::s);
        drawFocusRing(&painter, path);
    }
}

ThemeScreen::ThemeScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ThemeScreen"));
    auto *page = new PageScaffold(this, QStringLiteral("Theme"));
    // As wide as the other settings pages at most, in the middle of a wide window.
    QVBoxLayout *rows = page->setColumn({.maxWidth = settingsColumnMaxWidth,
                                         .padding = insets::symmetric(space::none, space::s),
                                         .windowColoured = true});
    for (AppThemeOption option : kOptions) {
        auto *tile = new ThemeOptionTile(option);
        // The application is looked up at the click, not when the tile is made; without one the
        // click does nothing.
        connect(tile, &QAbstractButton::clicked, this, [this, option] {
            if (VeltranaApp *app = VeltranaApp::of(this))
                async::spawn(app->appStore()->setTheme(option), "ThemeScreen.setTheme");
        });
        _tiles << tile;
        rows->addWidget(tile);
    }
    rows->addStretch(1);
}

// Null when no tile stands for the option.
ThemeOptionTile *ThemeScreen::tile(AppThemeOption option) const
{
    for (ThemeOptionTile *tile : _tiles)
        if (tile->option() == option)
            return tile;
    return nullptr;
}

void ThemeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A show event comes each time the page is shown again, but the binding must be made once. It
    // waits for the first show because the route creates the page without a parent.
    if (_bound)
        return;
    _bound = true;
    rx::bindRender(this, "ThemeScreen", [this] { _render(); });
}

void ThemeScreen::_render()
{
    const VeltranaApp *app = VeltranaApp::of(this);
    // Reading with get() inside the bound render makes the page follow later changes of the
    // preference. Without an application System is marked.
    const AppThemeOption current = app ? app->appStore()->preferredTheme.get() : AppThemeOption::system;
    for (ThemeOptionTile *tile : _tiles)
        tile->setSelected(tile->option() == current);
}

VELTRANA_ROUTE_PAGE(themeSettings, [](const PageState &, QWidget *) -> QWidget * { return new ThemeScreen; });

} // namespace veltrana
