#pragma once

// The one chip of the screens: a label in a box rounded by chipRadius, of a named size
// (ChipSize, app/ui/theme/metrics.h), with optional parts: before the label a glyph, a colour
// dot or a widget (an avatar), after it a glyph (the whole chip's action: remove this pick,
// open a menu) or a remove button (a dense kit icon button that emits removeRequested).
//
// Variants:
//   outlined: a border in outline-variant (in the primary colour while highlighted, the pick
//             the keyboard would take); checked, it fills with the secondary container, drops
//             the border and shows a check before the label (a filter, a task's labels);
//   tonal:    no border, a fill in its tone: neutral, the highest surface container at 0.6;
//             primary, the primary container; secondary, the secondary container at 0.7;
//             scrim, the contrast colour at 0.3 under ink in the background colour (over a picture).
// The label is on-surface (on-secondary-container while checked or secondary, on-primary-
// container when primary); a glyph is on-surface-variant (the secondary colour when secondary,
// the primary colour for an accent). A chip that acts shows the state layer under the pointer
// and while pressed, a pointing hand, and is reachable with Tab (a click leaves the keyboard
// focus where it was), with the style's focus ring; a chip that only shows (setInteractive
// false) has none of these, but its remove button still acts.
//
// chipSize() and paintChip() draw a label-only chip without a widget (rows that paint
// themselves).

#include "app/ui/theme/metrics.h"

#include <QAbstractButton>
#include <QColor>
#include <QPointer>

#include <optional>

class QPainter;
class QPainterPath;

namespace veltrana {

class IconButton;

enum class ChipVariant { outlined, tonal };
enum class ChipTone { neutral, primary, secondary, scrim };

// The font of a chip's label at a size.
QFont chipFont(ChipSize size);
// A label-only chip without a widget: its size and its painting in box.
QSizeF chipSize(const QString &label, ChipSize size);
void paintChip(QPainter &painter, const QRectF &box, const QString &label, ChipSize size,
               ChipVariant variant = ChipVariant::tonal, ChipTone tone = ChipTone::neutral);
// The rounded shape of a chip in box (half a pixel inside, for a crisp border).
QPainterPath chipShape(const QRectF &box);
// The fill and border of a chip that holds widgets of its own (a drop-down).
void paintChipFrame(QPainter &painter, const QRectF &box, ChipVariant variant, ChipTone tone = ChipTone::neutral);

class Chip : public QAbstractButton
{
    Q_OBJECT

public:
    Chip(const QString &label, ChipVariant variant, ChipSize size, QWidget *parent = nullptr);

    QString label() const { return text(); }
    void setLabel(const QString &label);
    ChipVariant variant() const { return _variant; }
    void setVariant(ChipVariant variant);
    ChipTone tone() const { return _tone; }
    void setTone(ChipTone tone);
    ChipSize chipSize() const { return _size; }

    // The part before the label: a glyph (accent: in the primary colour), a dot, or a widget
    // (an avatar), which the chip sizes to its avatar metric and places. Each replaces the others.
    void setLeadingGlyph(const QString &glyph, bool accent = false);
    void setLeadingDot(const QColor &colour);
    void setLeadingWidget(QWidget *widget);
    // A glyph after the label, for what the whole chip does.
    void setTrailingGlyph(const QString &glyph);
    // A remove button at the end ("close"), its tooltip also its accessible name (empty:
    // "Remove " and the label); pressing it emits removeRequested.
    IconButton *setRemovable(const QString &tooltip);
    IconButton *removeButton() const { return _remove; }
    // Shown as the pick the keyboard would take: the state layer and a border in the primary colour.
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return _highlighted; }
    // false: the chip only shows (no state layer, no focus, an arrow pointer).
    void setInteractive(bool interactive);
    bool isInteractive() const { return _interactive; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void removeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    bool _showsCheck() const;
    double _leadingWidth() const;
    double _trailingWidth() const;
    void _place();

    ChipVariant _variant;
    ChipTone _tone = ChipTone::neutral;
    ChipSize _size;
    QString _leadingGlyph;
    bool _leadingAccent = false;
    std::optional<QColor> _dot;
    QPointer<QWidget> _leadingWidget;
    QString _trailingGlyph;
    IconButton *_remove = nullptr;
    bool _highlighted = false;
    bool _interactive = true;
};

} // namespace veltrana
