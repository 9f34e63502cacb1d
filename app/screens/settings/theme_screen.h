#pragma once

// The page of "/profile/theme": the app bar "Theme" over one row per theme choice, in the
// order System, Light, Dark, Neon Noir. A row shows the choice's colour swatches, its title
// and subtitle, and the filled radio glyph in the primary colour for the current choice (the
// empty circle for the others). Clicking a row (or Space or Enter on it) applies the choice
// to the whole program at once and remembers it. The page holds no choice of its own: it
// follows the application store. Main thread only.

#ifndef Q_MOC_RUN
#include "app/shell/root/app_store.h"
#endif

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QWidget>

namespace veltrana {

// The options' texts and colours.
struct ThemeOptionLook
{
    QString title;
    QString subtitle;
    QList<QColor> swatches;
};
ThemeOptionLook themeOptionLook(AppThemeOption option);

// The option's colours as circles of 24 with a 1-point side in the outline-variant colour,
// each starting 16 after the previous one.
class SwatchPreview final : public QWidget
{
    Q_OBJECT

public:
    explicit SwatchPreview(QList<QColor> colors, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    const QList<QColor> &colors() const { return _colors; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<QColor> _colors;
};

class ThemeOptionTile final : public QAbstractButton
{
    Q_OBJECT

public:
    ThemeOptionTile(AppThemeOption option, QWidget *parent = nullptr);

    AppThemeOption option() const { return _option; }
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    // "radioFilled" or "circle".
    QString trailingGlyph() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppThemeOption _option;
    ThemeOptionLook _look;
    SwatchPreview *_swatches;
    bool _selected = false;
};

class ThemeScreen : public QWidget
{
    Q_OBJECT

public:
    explicit ThemeScreen(QWidget *parent = nullptr);

    QList<ThemeOptionTile *> tiles() const { return _tiles; }
    ThemeOptionTile *tile(AppThemeOption option) const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _render();

    QList<ThemeOptionTile *> _tiles;
    bool _bound = false;
};

} // namespace veltrana
