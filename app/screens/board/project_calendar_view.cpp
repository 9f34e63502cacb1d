/*
 * Shows a project's tasks by due date in a month of six weeks, under a header bar and a strip of
 * weekday names. ProjectCalendarView owns the visible month, groups the store's filtered tasks by
 * local day and hands month, today and groups to CalendarGrid, which paints them and turns a click
 * on a chip back into a task id. An autorun repeats this when the tasks change; the month is a
 * plain field, so the navigation methods render by themselves. Painting and hit testing compute
 * the chip positions separately and must be changed together.
 */
#include "app/screens/board/project_calendar_view.h"

#include "app/screens/shared/task_card.h"
#include "app/stores/board_store.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/badge.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/text_button.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// A label of the weekday strip.
class WeekdayStrip final : public QWidget
{
public:
    explicit WeekdayStrip(QWidget *parent) : QWidget(parent)
    {
        // The text is drawn centred, so the extra 16 pixels become 8 above and 8 below it.
        setFixedHeight(QFontMetrics(themeTextTheme().labelSmall().font()).height() + 16);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        static const char *const names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        const ColorScheme &scheme = currentTheme().colorScheme;
        QPainter painter(this);
        painter.fillRect(rect(), withOpacity(scheme.surfaceContainerHighest, 0.4));
        painter.setFont(themeTextTheme().labelSmall().withWeight(700).font());
        painter.setPen(scheme.onSurfaceVariant);
        // A fractional width keeps rounding from adding up over the seven names: at 500 pixels the
        // last one starts at about 428.6, where whole pixels would put it at 426. The names begin
        // with Monday, as the weeks from daysForCalendar() do.
        const double w = width() / 7.0;
        for (int i = 0; i < 7; ++i)
            painter.drawText(QRectF(i * w, 0, w, height()), Qt::AlignCenter, QString::fromLatin1(names[i]));
    }
};

} // namespace

ViewHeaderBar::ViewHeaderBar(QWidget *parent) : QWidget(parent), _row(new QHBoxLayout(this))
{
    setAttribute(Qt::WA_NoSystemBackground);
    _row->setContentsMargins(insets::symmetric(space::l, space::s));
    _row->setSpacing(space::none);
}

// Appends to the end of the row, so whatever belongs to the left, such as a title and a stretch,
// has to be added before this call. Nothing is connected here; the owner fetches the buttons and
// does that.
void ViewHeaderBar::addNavigation(const QString &previousTooltip, const QString &nextTooltip)
{
    _today = new TextButton(QStringLiteral("Today"), ButtonVariant::outlined, this);
    _today->setObjectName(QStringLiteral("todayButton"));
    _today->setFixedHeight(compactButtonHeight);
    _row->addWidget(_today);
    _row->addSpacing(space::s);
    _previous = new IconButton(QStringLiteral("back"), previousTooltip, IconButtonSize::small, this);
    _row->addWidget(_previous);
    _row->addSpacing(space::xs);
    _next = new IconButton(QStringLiteral("chevronRight"), nextTooltip, IconButtonSize::small, this);
    _row->addWidget(_next);
}

void ViewHeaderBar::paintEvent(QPaintEvent *)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(scheme.surface, 0.9));
    // A line one pixel high along the bottom edge, drawn after the background so that it is not
    // covered.
    painter.fillRect(QRect(0, height() - 1, width(), 1), scheme.outlineVariant);
}

// ---------------------------------------------------------------------------------------

CalendarGrid::CalendarGrid(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("calendarGrid"));
    // The height-for-width flag is what makes the resizable scroll area ask heightForWidth();
    // without it the grid would not get the height its rows need at a given width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::ArrowCursor);
}

// Takes the outer padding on both sides and the six gaps from the width and shares the rest among
// seven columns. If space::xs were 4, a width of 732 would leave 700, so cells 100 wide. The lower
// bound of 20 keeps the size positive while the widget has hardly any width.
QSizeF CalendarGrid::_cellSize(int width) const
{
    // The grid padded by space::xs, its cells space::xs apart and padded by space::xs inside.
    const double cellWidth = std::max(20.0, (width - 2.0 * space::xs - 6.0 * space::xs) / 7.0);
    return {cellWidth, cellWidth / kAspect};
}

int CalendarGrid::heightForWidth(int width) const
{
    // Six rows, the five gaps between them and the padding above and below. Rounding up keeps the
    // last row from losing a fraction of a pixel.
    return int(std::ceil(6 * _cellSize(width).height() + 5 * space::xs + 2 * space::xs));
}

// Replaces the whole content at once. The keys of byDay must come from dayKey(), as the lookups
// here use it. A repaint is enough, with no new layout, because the grid has six rows in any month
// and its height depends on the width alone.
void CalendarGrid::setMonth(QDate firstOfMonth, QDate today, QHash<QString, std::vector<SharedTask>> byDay)
{
    _month = firstOfMonth;
    _today = today;
    _days = ProjectCalendarView::daysForCalendar(firstOfMonth);
    _byDay = std::move(byDay);
    update();
}

QRect CalendarGrid::cellRect(QDate day) const
{
    const auto it = std::find(_days.begin(), _days.end(), day);
    if (it == _days.end())
        return {};
    // The index counts days row by row: 9 gives column 9 % 7 = 2 and row 9 / 7 = 1, the Wednesday
    // of the second week. A day outside the 42 has already returned an empty rectangle.
    const int index = int(it - _days.begin());
    const QSizeF cell = _cellSize(width());
    return QRectF(space::xs + (index % 7) * (cell.width() + space::xs),
                  space::xs + (index / 7) * (cell.height() + space::xs), cell.width(), cell.height())
        .toRect();
}

std::vector<SharedTask> CalendarGrid::tasksOn(QDate day) const
{
    return _byDay.value(ProjectCalendarView::dayKey(day));
}

// Finds where a task's chip is painted by repeating the layout of paintEvent(): the same limit on
// chips, the same start 18 pixels below the padded top and the same step of kChipHeight. A task
// without a chip, being folded into the "more" line or not in the grid, gives an empty rectangle
// that no click can hit.
QRect CalendarGrid::chipRect(const QString &taskId) const
{
    for (const QDate &day : _days) {
        const auto found = _byDay.constFind(ProjectCalendarView::dayKey(day));
        if (found == _byDay.cend())
            continue;
        const std::vector<SharedTask> &tasks = *found;
        const int chips = tasks.size() > 3 ? 2 : int(tasks.size());
        for (int i = 0; i < chips; ++i)
            if (tasks[std::size_t(i)]->id == taskId) {
                const QRect cell = cellRect(day).marginsRemoved(insets::all(space::xs));
                const int top = cell.top() + 16 + 2 + i * kChipHeight;
                const QRect chip(cell.left(), top, cell.width(), kChipHeight - 2);
                return chip.intersected(cell);
            }
    }
    return {};
}

void CalendarGrid::paintEvent(QPaintEvent *event)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    const VeltranaTypography text = themeTextTheme();
    QPainter painter(this);
    // The grid turned off its system background in the constructor, so it has to fill the exposed
    // area itself.
    painter.fillRect(event->rect(), scheme.surface);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont small = text.labelSmall().font();
    const QFont bold = text.labelSmall().withWeight(700).font();
    const QFont semi = text.labelSmall().withWeight(600).font();
    const QFontMetricsF metrics(small);
    for (const QDate &day : _days) {
        const QRect cell = cellRect(day);
        if (!cell.intersects(event->rect()))
            continue;
        const bool isToday = day == _today;
        const bool inMonth = day.month() == _month.month() && day.year() == _month.year();
        // Half of the widest pen, 1.5, so that the stroke around today stays inside the cell.
        const QRectF box = QRectF(cell).adjusted(0.75, 0.75, -0.75, -0.75);
        painter.setBrush(isToday ? withOpacity(scheme.primaryContainer, 0.25)
                                 : (inMonth ? scheme.surface : scheme.surfaceContainerLowest));
        painter.setPen(isToday ? QPen(scheme.primary, 1.5) : QPen(withOpacity(scheme.outlineVariant, 0.6), 1));
        painter.drawRoundedRect(box, corner::s, corner::s);
        painter.save();
        // Keeps chips that do not fit a low cell from running into the next row. The restore at
        // the end of the loop body lifts the clip for the next day.
        painter.setClipRect(cell);
        const QRectF inner = QRectF(cell.marginsRemoved(insets::all(space::xs)));
        // The day number in its pill (filled on today only), and the count.
        const QString number = QString::number(day.day());
        const PillStyle dayPill{
            .fill = isToday ? scheme.primary : QColor(Qt::transparent),
            .ink = isToday ? scheme.onPrimary
                           : (inMonth ? scheme.onSurface : withOpacity(scheme.onSurfaceVariant, 0.5))};
        paintPill(painter, QRectF(inner.topLeft(), pillSize(number, dayPill)), number, dayPill);
        const auto found = _byDay.constFind(ProjectCalendarView::dayKey(day));
        if (found != _byDay.cend() && !found->empty()) {
            const std::vector<SharedTask> &tasks = *found;
            painter.setFont(bold);
            painter.setPen(scheme.primary);
            painter.drawText(QRectF(inner.left(), inner.top(), inner.width(), 16), Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(tasks.size()));
            // Up to three tasks get a chip each; from four on there are two chips and the third
            // place goes to the "more" line. The count in the corner gives the full number in both
            // cases.
            const int chips = tasks.size() > 3 ? 2 : int(tasks.size());
            double y = inner.top() + 18;
            for (int i = 0; i < chips; ++i) {
                const ProjectTask &task = *tasks[std::size_t(i)];
                const QRectF chip(inner.left(), y, inner.width(), kChipHeight - 2);
                QPainterPath shape;
                shape.addRoundedRect(chip, corner::xs, corner::xs);
                painter.fillPath(shape, withOpacity(scheme.surfaceContainerHighest, 0.8));
                painter.save();
                // Clipping to the chip's outline rounds the corners of the priority stripe. It
                // sits in its own save and restore, so the title is drawn under the cell's clip
                // again.
                painter.setClipPath(shape);
                painter.fillRect(QRectF(chip.left(), chip.top(), 2.5, chip.height()), taskPriorityColor(task.priority));
                painter.restore();
                double x = chip.left() + 4;
                const bool complete = task.completedAt.has_value();
                if (complete) {
                    GlyphRenderer::instance().paint(painter, QRectF(x, chip.center().y() - 5, 10, 10),
                                                    QStringLiteral("checkCircleFill"), glyphColors(scheme.primary));
                    // The check mark takes 10 pixels and the gap after it 3. The title's width is
                    // worked out from the moved x, so it is elided earlier on a completed task.
                    x += 13;
                }
                QFont titleFont = small;
                titleFont.setStrikeOut(complete);
                painter.setFont(titleFont);
                painter.setPen(complete ? scheme.onSurfaceVariant : scheme.onSurface);
                const QRectF titleRect(x, chip.top(), chip.right() - 4 - x, chip.height());
                painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                                 metrics.elidedText(task.title, Qt::ElideRight, titleRect.width()));
                y += kChipHeight;
            }
            if (tasks.size() > 3) {
                painter.setFont(semi);
                painter.setPen(scheme.primary);
                // Subtracts the two chips just painted: five tasks read "+3 more". Since this
                // starts at four tasks, the smallest number shown is 2.
                painter.drawText(QRectF(inner.left(), y + 2, inner.width(), kChipHeight - 2),
                                 Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("+%1 more").arg(tasks.size() - 2));
            }
        }
        painter.restore();
    }
}

// Looks for the chip under the pointer by asking chipRect() about the tasks of each day, and stops
// at the first hit. The day number, the count and the "more" line belong to no chip, so a click
// there emits nothing.
void CalendarGrid::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    for (const QDate &day : _days) {
        for (const ProjectTask &task : tasksOn(day)) {
            if (chipRect(task.id).contains(event->position().toPoint())) {
                emit taskActivated(task.id);
                return;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------

std::vector<QDate> ProjectCalendarView::daysForCalendar(QDate month)
{
    const QDate first(month.year(), month.month(), 1);
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday, so this steps back to the Monday on or
    // before the first. For a month that begins on a Wednesday, 3 - 1 = 2 days of the month before
    // lead the grid.
    const QDate start = first.addDays(-(first.dayOfWeek() - 1));
    std::vector<QDate> days;
    days.reserve(42);
    // Six weeks cover the longest case: six leading days and 31 of the month make 37, more than
    // five weeks hold. The rest is filled with days of the next month.
    for (int i = 0; i < 42; ++i)
        days.push_back(start.addDays(i));
    return days;
}

QString ProjectCalendarView::dayKey(QDate day)
{
    // Numbers are not padded, so the fifth of March ends in "-3-5". The text serves as a hash key
    // and would not sort by date; the hyphens keep 1-11 and 11-1 apart.
    return QStringLiteral("%1-%2-%3").arg(day.year()).arg(day.month()).arg(day.day());
}

ProjectCalendarView::ProjectCalendarView(std::shared_ptr<BoardStore> store, QWidget *parent)
    : QWidget(parent), _store(std::move(store))
{
    setObjectName(QStringLiteral("ProjectCalendarView"));
    const QDate now = appToday();
    // The month is held as its first day. addMonths() shortens a day that the target month lacks,
    // such as the 31st, and starting from the first avoids that when stepping back and forth.
    _visibleMonth = QDate(now.year(), now.month(), 1);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);
    auto *header = new ViewHeaderBar(this);
    _title = new TextLabel(TextRole::titleMedium, QString(), header);
    _title->setObjectName(QStringLiteral("calendarTitle"));
    _title->setWeight(700);
    header->row()->addWidget(_title);
    header->row()->addStretch(1);
    header->addNavigation(QStringLiteral("Previous month"), QStringLiteral("Next month"));
    _todayButton = header->todayButton();
    _previous = header->previousButton();
    _next = header->nextButton();
    column->addWidget(header);
    column->addWidget(new WeekdayStrip(this));
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->setAutoFillBackground(false);
    // Created without a parent because setWidget() on the next line gives it to the scroll area,
    // which then owns it.
    _grid = new CalendarGrid;
    _scroll->setWidget(_grid);
    column->addWidget(_scroll, 1);
    connect(_todayButton, &QPushButton::clicked, this, &ProjectCalendarView::today);
    connect(_previous, &QToolButton::clicked, this, &ProjectCalendarView::previousMonth);
    connect(_next, &QToolButton::clicked, this, &ProjectCalendarView::nextMonth);
    connect(_grid, &CalendarGrid::taskActivated, this, &ProjectCalendarView::taskActivated);
    // Comes last, since the first run already writes to the title and the grid.
    _watch = rx::autorun("ProjectCalendarView", [this] { _render(); });
}

ProjectCalendarView::~ProjectCalendarView()
{
    // Ends the autorun while the title and the grid still exist; they are children and go later,
    // in QWidget's destructor.
    _watch.dispose();
}

void ProjectCalendarView::previousMonth()
{
    // The autorun does not notice this change, as the month is not an observable, so the render is
    // called by hand.
    _visibleMonth = _visibleMonth.addMonths(-1);
    _render();
}

void ProjectCalendarView::nextMonth()
{
    _visibleMonth = _visibleMonth.addMonths(1);
    _render();
}

void ProjectCalendarView::today()
{
    // Reads the clock again instead of reusing the date from construction, so a view left open
    // past the end of a month goes to the right one.
    const QDate now = appToday();
    _visibleMonth = QDate(now.year(), now.month(), 1);
    _render();
}

void ProjectCalendarView::_render()
{
    QHash<QString, std::vector<SharedTask>> byDay;
    // Reading with get() is what ties the autorun to the filtered tasks. They are appended in the
    // store's order, so the sorting also decides which two chips stay visible on a crowded day.
    // Tasks without a due date do not appear.
    for (const SharedTask &task : _store->filteredSortedTasks.get())
        if (task->dueDate)
            byDay[dayKey(task->dueDate->toLocalTime().date())].push_back(task);
    // The title and the grid are set from the same _visibleMonth. The groups cover tasks of other
    // months too; the grid looks up just the 42 days it shows.
    _title->setText(calendarMonthTitle(_visibleMonth));
    _grid->setMonth(_visibleMonth, appToday(), std::move(byDay));
}

} // namespace veltrana
