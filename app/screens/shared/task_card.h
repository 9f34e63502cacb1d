#pragma once

// How a task looks in the project screens.
//
// taskPriorityColor() is the colour of a priority everywhere on the board. TaskCard is the
// card of the column board: laid out once for a width (TaskCardLayout, a list of painted
// pieces and the height they take) and painted without a widget per card by the column
// views; the TaskCard widget shows one card on its own (the drag image, screenshots).
//
// What a card shows, top to bottom: the cover picture (120 high; a placeholder while it
// loads, nothing once it failed), the label pills, the title (a check before it and struck
// through when complete, at most 3 lines), the meta items (priority, points, due date,
// attachments, sub-tasks, open blockers) and up to 4 assignee avatars with "+n". Below the
// card 8 of space belong to it.
//
// Main thread only (fonts and the theme in effect are read while laying out).

#ifndef Q_MOC_RUN
#include "app/data/models/project.h"
#include "app/data/models/project_task.h"
#include "app/data/models/workspace.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/kit/badge.h"
#include "app/ui/theme/metrics.h"
#endif

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace veltrana {

// low: outline; medium #FF4E9BDE; high #FFC48704; urgent: error.
QColor taskPriorityColor(TaskPriority priority);
// "Low", "Medium", "High", "Urgent".
QString taskPriorityLabel(TaskPriority priority);
// error when overdue, the high-priority amber when due within a day, else on-surface-variant.
QColor taskDueColor(const ProjectTask &task, const QDateTime &now);
// The task's labels resolved through the project (unknown ids dropped; none without one).
std::vector<TaskLabel> resolvedTaskLabels(const ProjectTask &task, const std::optional<Project> &project);

// What a card is drawn from.
struct TaskCardData
{
    SharedTask task;
    std::vector<TaskLabel> labels{};
    int openBlockers = 0;
    enum class Cover { none, loading, shown } cover = Cover::none;
    QImage coverImage{}; // Cover::shown
};

// One painted piece of a card, in card coordinates.
struct TaskCardPiece
{
    enum class Kind { box, text, glyph, avatar, image, pill };
    Kind kind = Kind::box;
    QRectF rect{};
    QColor fill{};     // box, avatar background
    QColor ink{};      // text, glyph
    double radius = 0; // box
    QString text{};    // text, pill: the label; glyph: its name; avatar: the initial
    QFont font{};
    bool strikeOut = false;
    bool topOnly = false; // box rounded at the top only (the cover)
    PillStyle pill{};     // pill: the kit's pill (app/ui/kit/badge.h)
};

struct TaskCardLayout
{
    // The card's own geometry, shared with no other part of the screens: 284 wide where no
    // column gives it a width (the drag image, a card on its own), a cover 120 high, its
    // content 10 inside its edges and its corners rounded by 10, off the spacing and corner
    // scales (the board's drop gap and the drag image follow the card, not the scale).
    static constexpr double kCardWidth = 284;
    static constexpr double kCoverHeight = 120;
    static constexpr double kPadding = 10;
    static constexpr double kRadius = 10;

    double width = 0;
    double cardHeight = 0; // the card itself; the space it takes is cardHeight + space::s
    std::vector<TaskCardPiece> pieces;
    QImage cover; // drawn at the first image piece
    quint64 serial = 0; // tells the layouts built apart (copies share it): what paintCached keeps

    double height() const { return cardHeight + space::s; }

    static TaskCardLayout build(const TaskCardData &data, double width, const QDateTime &now);
    // Paints the card with its top-left corner at origin.
    void paint(QPainter &painter, QPointF origin) const;
    // The same from an image of the card drawn once per layout, scale, sub-pixel offset and
    // theme, and kept while there is room: a board repaints every card in view on each frame
    // of a drag.
    void paintCached(QPainter &painter, QPointF origin) const;
};

// The shadow under a card of that size whose top-left corner is at (0, 0) of the painter, as
// drawShadow() draws it, from an image made once per size, colour, scale and sub-pixel offset:
// a board repaints every card in view on each frame of a drag.
void drawTaskCardShadow(QPainter &painter, QSizeF size, const QColor &color);

// One card as a widget, as wide as the layout.
class TaskCard : public QWidget
{
    Q_OBJECT

public:
    explicit TaskCard(TaskCardData data, QWidget *parent = nullptr, double width = TaskCardLayout::kCardWidth);

    const TaskCardLayout &cardLayout() const { return _layout; }
    QSize sizeHint() const override;
    // The card painted into a pixmap at the ratio (the drag image).
    static QPixmap render(const TaskCardLayout &layout, qreal devicePixelRatio);

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    TaskCardData _data;
    TaskCardLayout _layout;
    // Lays the card out again when the day changes (the due colour).
    DayChangeTimer _dayChange{[this] {
        _layout = TaskCardLayout::build(_data, _layout.width, appNow());
        update();
    }};
};

} // namespace veltrana
