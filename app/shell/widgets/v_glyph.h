#pragma once

// The glyph icon: a named glyph drawn from its SVG artwork and recoloured to the theme
// (see app/ui/glyphs/glyph_renderer.h).
//
// Size: the glyph's own, else the surrounding icon theme's (IconTheme::set on an ancestor),
// else 24. Ink: the glyph's own colour, else the icon theme's, else the theme's on-surface
// colour; an icon theme's opacity below 1 multiplies the ink's alpha. A missing glyph draws
// nothing in its box.

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace veltrana {

struct AppTheme;

// The ambient icon look of a part of the widget tree.
struct IconTheme
{
    std::optional<int> size{};
    std::optional<QColor> color{};
    std::optional<double> opacity{};

    // Sets the icon theme of scope and everything inside it.
    static void set(QWidget *scope, const IconTheme &theme);
    // The icon theme of the nearest ancestor (or the widget itself) that has one.
    static IconTheme of(const QWidget *widget);
};

class VGlyph : public QWidget
{
    Q_OBJECT

public:
    // The glyph's side when no icon theme above it names one: the size of the icons of the
    // standard controls around it.
    static constexpr int kDefaultSize = 24;

    explicit VGlyph(const QString &name, QWidget *parent = nullptr);
    VGlyph(const QString &name, std::optional<int> size, std::optional<QColor> color = std::nullopt,
           bool monochrome = false, QWidget *parent = nullptr);

    QString name() const { return _name; }
    void setName(const QString &name);
    void setColor(std::optional<QColor> color);
    // The ink as a role of the theme in effect (read at paint time, so it follows changes).
    void setColorRole(std::function<QColor(const AppTheme &)> role);
    bool monochrome() const { return _monochrome; }

    int resolvedSize() const;
    QColor resolvedInk() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _resize();

    QString _name;
    std::optional<int> _size;
    std::optional<QColor> _color;
    std::function<QColor(const AppTheme &)> _colorRole;
    bool _monochrome = false;
};

} // namespace veltrana
