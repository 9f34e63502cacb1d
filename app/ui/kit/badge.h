#pragma once

// The one badge of the screens: a pill 16 high (at least 16 wide, 4 of padding beside the
// label) with its label in label small, in a tone of the theme:
//   alert: the error colour, the label on-error (a count that asks for attention);
//   quiet: the secondary container, the label on-secondary-container, 8 of padding (a count
//          beside an entry);
//   warning: the error container, the label on-error-container, 8 of padding (a word that
//            warns, "Can edit").
// A badge without a label is a dot of badgeDotSize (something new, no count).
// paintBadge() draws it at a named place of an anchor rectangle; Badge is the widget of a
// badge that stands in a row.
//
// The pill variant names something rather than counts it (a task's labels, priority, points
// and blockers on its card; the calendar's day numbers): its label in label small at a weight
// of its own, on a fill (none: transparent) and in an ink the caller picks, padded by
// pillPadding beside it and pillVerticalPadding above and below, its corners by its shape
// (metrics.h, PillShape). A glyph may stand before the label. pillSize() measures a pill,
// paintPill() paints one into its box: a label longer than the box allows ends in an ellipsis
// inside the padding.

#include "app/ui/theme/metrics.h"

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <limits>

class QPainter;

namespace veltrana {

enum class BadgeTone { alert, quiet, warning };

enum class BadgePlace {
    iconCorner,     // over an icon's top-right corner: 8 inside its right edge, 4 above its top
    insideTopRight, // inside a button's top-right corner, 2 from both edges
    fill,           // the anchor is the badge
};

// Where the badge of the label goes at the place of anchor.
QRectF badgeRect(BadgePlace place, const QRectF &anchor, const QString &label, BadgeTone tone = BadgeTone::alert);
void paintBadge(QPainter &painter, BadgePlace place, const QRectF &anchor, const QString &label,
                BadgeTone tone = BadgeTone::alert);

struct PillStyle
{
    QColor fill{};
    QColor ink{};
    PillShape shape = PillShape::stadium;
    int weight = 0; // the label's weight; 0: label small's own
    QString glyph{}; // a glyph before the label; none when empty
    double glyphSize = 0;
    double glyphGap = 0; // between the glyph and the label
};

QFont pillFont(const PillStyle &style);
// The pill of the label, at most maxWidth wide.
QSizeF pillSize(const QString &label, const PillStyle &style,
                double maxWidth = std::numeric_limits<double>::infinity());
void paintPill(QPainter &painter, const QRectF &box, const QString &label, const PillStyle &style);

class Badge final : public QWidget
{
    Q_OBJECT

public:
    Badge(const QString &text, BadgeTone tone, QWidget *parent = nullptr);
    const QString &text() const { return _text; }
    void setText(const QString &text);
    BadgeTone tone() const { return _tone; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    BadgeTone _tone;
};

} // namespace veltrana
