/*
 * Draws a task list as horizontal bars over a window of days, with task names in a fixed pane on
 * the left and the bars in a scrolling pane on the right. The view holds the window's first day,
 * today's date and the task list; both panes read them back through their view pointer and keep no
 * copy of their own. _render refills that state from the store and then refreshes the panes, and
 * it runs from the reaction and after each change of the window. Row positions in both panes come
 * from the same row and header heights and from linked vertical scroll bars, so a name and its bar
 * stay level. A click in either pane is turned back into a row index and leaves through the view's
 * taskActivated.
 */
#include "app/screens/board/project_timeline_view.h"

#include "app/screens/board/project_calendar_view.h"
#include "app/screens/shared/task_card.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/board_store.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace veltrana {

namespace {

using View = ProjectTimelineView;

// Bars are laid out by local calendar day, so the instant is converted before its time is dropped.
// At UTC+2, 23:30 UTC on the 4th is 01:30 on the 5th and counts as the 5th.
QDate localDate(const QDateTime &time)
{
    return time.toLocalTime().date();
}

} // namespace

// Places a task in the window in pixels from the window's left edge, before any scrolling. The
// result keeps shown unset when no day of the task falls inside the window, so callers test that
// first.
TimelineBar ProjectTimelineView::barFor(const ProjectTask &task, QDate windowStart)
{
    QDate start;
    QDate due;
    if (task.startDate && task.dueDate) {
        start = localDate(*task.startDate);
        // A due date before the start date is raised to the start, which leaves a bar of one day
        // instead of a negative length.
        due = std::max(start, localDate(*task.dueDate));
    } else if (task.startDate) {
        start = due = localDate(*task.startDate);
    } else if (task.dueDate) {
        start = due = localDate(*task.dueDate);
    } else {
        // A task with neither date still gets a bar, one day long, on the day it was created.
        start = due = localDate(task.createdAt);
    }
    const qint64 first = windowStart.daysTo(start);
    const qint64 last = windowStart.daysTo(due); // inclusive
    TimelineBar bar;
    // Both ends are inclusive day offsets: -1 is the day before the window and kWindowDays the
    // first day after it.
    if (last < 0 || first >= kWindowDays)
        return bar;
    // Cuts the bar to the visible days. A task from 3 days before the window to 2 days after its
    // first day has first = -3 and last = 2, so from = 0, to = 2 and the bar is 3 days wide at the
    // left edge.
    const qint64 from = std::max<qint64>(first, 0);
    const qint64 to = std::min<qint64>(last, kWindowDays - 1);
    bar.shown = true;
    bar.left = double(from) * kDayWidth;
    // The + 1 counts the last day as well, so a task that starts and ends on one day fills one
    // column, or kMinBarWidth if that is wider.
    bar.width = std::clamp(double(to - from + 1) * kDayWidth, kMinBarWidth, double(kTimelineWidth));
    return bar;
}

QString ProjectTimelineView::windowTitle(QDate windowStart)
{
    // The title names the last day shown, not the day after it, hence kWindowDays - 1.
    return timelineWindowTitle(windowStart, windowStart.addDays(kWindowDays - 1));
}

ProjectTimelineView::ProjectTimelineView(std::shared_ptr<BoardStore> store, QWidget *parent)
    : QWidget(parent), _store(std::move(store)), _startDate(appToday().addDays(-7))
{
    setObjectName(QStringLiteral("ProjectTimelineView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::none);
    column->setSpacing(space::none);
    auto *header = new ViewHeaderBar(this);
    header->row()->addWidget(new VGlyph(QStringLiteral("calendar"), 18, std::nullopt, false, header));
    header->row()->addSpacing(space::s);
    _title = new TextLabel(TextRole::titleMedium, QString(), header);
    _title->setObjectName(QStringLiteral("timelineTitle"));
    _title->setWeight(700);
    _title->setElideMode(Qt::ElideRight);
    header->row()->addWidget(_title, 1);
    header->addNavigation(QStringLiteral("Previous 2 weeks"), QStringLiteral("Next 2 weeks"));
    _todayButton = header->todayButton();
    _previous = header->previousButton();
    _next = header->nextButton();
    column->addWidget(header);

    auto *bodyBox = new QWidget(this);
    _body = new QStackedLayout(bodyBox);
    auto *emptyBox = new QWidget(bodyBox);
    auto *emptyLayout = new QVBoxLayout(emptyBox);
    _empty = new TextLabel(TextRole::bodyMedium, QStringLiteral("No tasks match the active filters"), emptyBox);
    _empty->setObjectName(QStringLiteral("emptyTimeline"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    emptyLayout->addWidget(_empty, 0, Qt::AlignCenter);
    _body->addWidget(emptyBox);
    _content = new QWidget(bodyBox);
    auto *split = new QHBoxLayout(_content);
    split->setContentsMargins(insets::none);
    split->setSpacing(space::none);
    // Both panes get the view as the source of their data and _content as their Qt parent, which
    // places and owns them.
    _names = new TimelineNames(this, _content);
    _names->setFixedWidth(kNameWidth);
    split->addWidget(_names);
    _chart = new TimelineChart(this, _content);
    split->addWidget(_chart, 1);
    _body->addWidget(_content);
    column->addWidget(bodyBox, 1);

    // The names and the rows keep one vertical position (integers: equal once set).
    QScrollBar *names = _names->verticalScrollBar();
    QScrollBar *rows = _chart->verticalScrollBar();
    // Setting the other bar makes it emit valueChanged in turn, which arrives at the opposite
    // handler. The exchange ends as soon as both bars hold the same value.
    connect(names, &QScrollBar::valueChanged, rows, [rows](int value) {
        if (rows->value() != value)
            rows->setValue(std::min(value, rows->maximum()));
    });
    connect(rows, &QScrollBar::valueChanged, names, [names](int value) {
        if (names->value() != value)
            names->setValue(std::min(value, names->maximum()));
    });
    connect(_todayButton, &QPushButton::clicked, this, &ProjectTimelineView::centerToday);
    connect(_previous, &QToolButton::clicked, this, [this] { shiftWindow(-kShiftDays); });
    connect(_next, &QToolButton::clicked, this, [this] { shiftWindow(kShiftDays); });
    // Set up last, because _render uses the title, the stacked body and both panes.
    _watch = rx::autorun("ProjectTimelineView", [this] { _render(); });
}

ProjectTimelineView::~ProjectTimelineView()
{
    // Stops the reaction while the view is still whole, so that a store change cannot call _render
    // on members or child widgets that are already gone.
    _watch.dispose();
}

void ProjectTimelineView::shiftWindow(int days)
{
    // _startDate is a plain date that notifies nobody when it is assigned, so the render has to be
    // called by hand here and in centerToday.
    _startDate = _startDate.addDays(days);
    _render();
}

void ProjectTimelineView::centerToday()
{
    // Seven days of the past stay in view, which puts today in the eighth column rather than at
    // the left edge.
    _startDate = appToday().addDays(-7);
    _render();
}

// Takes over the date and the tasks before refreshing the panes: their scroll ranges are worked
// out from the number of tasks they read from the view.
void ProjectTimelineView::_render()
{
    _today = appToday();
    _tasks = _store->filteredSortedTasks.get();
    _title->setText(windowTitle(_startDate));
    // The indexes follow the order in which the constructor filled the stack: 0 is the box with
    // the empty message, 1 the names and the chart.
    _body->setCurrentIndex(_tasks.empty() ? 0 : 1);
    _names->refresh();
    _chart->refresh();
}

// ---------------------------------------------------------------------------------------

TimelineNames::TimelineNames(ProjectTimelineView *view, QWidget *parent) : QAbstractScrollArea(parent), _view(view)
{
    setObjectName(QStringLiteral("timelineNames"));
    setFrameShape(QFrame::NoFrame);
    // The bars are hidden but still work: the wheel over the names moves the vertical one, and the
    // link made in the view carries the value to the chart.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(View::kRowHeight / 2);
    setActingPointer(viewport());
}

// Must run whenever the number of tasks or the height changes, as the scroll range depends on
// both.
void TimelineNames::refresh()
{
    const int content = int(_view->tasks().size()) * View::kRowHeight;
    verticalScrollBar()->setPageStep(viewport()->height() - View::kHeaderHeight);
    // Only the part below the fixed header scrolls. Rows 800 high in total with 500 left under the
    // header give a range of 0 to 300; rows that fit give 0 to 0.
    verticalScrollBar()->setRange(0, std::max(0, content - (viewport()->height() - View::kHeaderHeight)));
    viewport()->update();
}

void TimelineNames::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    refresh();
}

// The row in viewport coordinates, with the scroll position taken off. Rows above or below the
// visible part get a rectangle too, so painting has to clip and stop by itself.
QRect TimelineNames::rowRect(int row) const
{
    return QRect(0, View::kHeaderHeight + row * View::kRowHeight - verticalScrollBar()->value(), viewport()->width(),
                 View::kRowHeight);
}

void TimelineNames::paintEvent(QPaintEvent *)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    const VeltranaTypography text = themeTextTheme();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const int width = viewport()->width();
    const std::vector<SharedTask> &tasks = _view->tasks();
    painter.save();
    // Keeps a row that is scrolled partly under the header from being drawn into it.
    painter.setClipRect(QRect(0, View::kHeaderHeight, width, viewport()->height()));
    const int offset = verticalScrollBar()->value();
    // The division rounds down to the row that is cut by the header. Scrolled by one and a half
    // rows, painting starts at row 1, whose upper half the clip hides.
    const int first = std::max(0, offset / View::kRowHeight);
    const QFont body = text.bodySmall().font();
    for (int row = first; row < int(tasks.size()); ++row) {
        const QRect r = rowRect(row);
        if (r.top() > viewport()->height())
            break;
        const ProjectTask &task = *tasks[std::size_t(row)];
        painter.fillRect(QRect(r.left(), r.top(), 3, r.height()), taskPriorityColor(task.priority));
        painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), scheme.outlineVariant);
        painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), withOpacity(scheme.outlineVariant, 0.5));
        // The text starts 10 after the 3 wide priority stripe. A lock takes 14 plus a gap of 6,
        // which moves the title on by 20.
        double x = r.left() + 3 + 10;
        if (!task.blockedByIds.isEmpty()) {
            GlyphRenderer::instance().paint(painter, QRectF(x, r.center().y() - 7, 14, 14), QStringLiteral("lock"),
                                            glyphColors(scheme.error));
            x += 20;
        }
        const bool complete = task.completedAt.has_value();
        QFont font = body;
        font.setStrikeOut(complete);
        painter.setFont(font);
        painter.setPen(complete ? scheme.onSurfaceVariant : scheme.onSurface);
        const QRectF title(x, r.top(), r.right() - 10 - x, r.height());
        painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(font).elidedText(task.title, Qt::ElideRight, title.width()));
    }
    // Drops the clip, since the header lies outside it.
    painter.restore();
    // The header.
    const QRect header(0, 0, width, View::kHeaderHeight);
    painter.fillRect(header, scheme.surface);
    painter.fillRect(header, withOpacity(scheme.surfaceContainerHighest, 0.4));
    painter.fillRect(QRect(0, header.bottom(), width, 1), scheme.outlineVariant);
    painter.fillRect(QRect(width - 1, 0, 1, header.height()), scheme.outlineVariant);
    painter.setFont(text.labelMedium().withWeight(700).font());
    painter.setPen(scheme.onSurfaceVariant);
    painter.drawText(header.adjusted(12, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Task (%1)").arg(tasks.size()));
}

// Tooltips are worked out per row here because the rows are painted and are not widgets. The lock
// covers x from 13 to 27; the tip answers in the whole strip left of 40.
bool TimelineNames::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int row = (help->pos().y() - View::kHeaderHeight + verticalScrollBar()->value()) / View::kRowHeight;
        // The test of y is needed beside row >= 0: integer division rounds toward zero, so a point
        // just above the first row would also give row 0.
        if (help->pos().y() >= View::kHeaderHeight && row >= 0 && row < int(_view->tasks().size())) {
            const ProjectTask &task = *_view->tasks()[std::size_t(row)];
            if (!task.blockedByIds.isEmpty() && help->pos().x() < 40) {
                QToolTip::showText(help->globalPos(),
                                   QStringLiteral("Blocked by %1 task(s)").arg(task.blockedByIds.size()), viewport());
                return true;
            }
        }
        // Takes away a tip left from another row when the pointer rests where there is none. The
        // event counts as handled either way.
        QToolTip::hideText();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// The scroll area passes on its viewport's mouse events, so the position is in the same
// coordinates as rowRect. The header and the space below the last row do nothing.
void TimelineNames::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() != Qt::LeftButton || pos.y() < View::kHeaderHeight)
        return;
    const int row = (pos.y() - View::kHeaderHeight + verticalScrollBar()->value()) / View::kRowHeight;
    if (row >= 0 && row < int(_view->tasks().size()))
        emit _view->taskActivated(_view->tasks()[std::size_t(row)]->id);
}

// ---------------------------------------------------------------------------------------

TimelineChart::TimelineChart(ProjectTimelineView *view, QWidget *parent) : QAbstractScrollArea(parent), _view(view)
{
    setObjectName(QStringLiteral("timelineChart"));
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(View::kRowHeight / 2);
    horizontalScrollBar()->setSingleStep(View::kDayWidth);
}

// Sets both ranges from the current viewport size. A scroll bar that appears or goes changes that
// size, and resizeEvent then runs this again with the new one.
void TimelineChart::_updateScroll()
{
    const int rowsHeight = viewport()->height() - View::kHeaderHeight;
    verticalScrollBar()->setPageStep(rowsHeight);
    verticalScrollBar()->setRange(0, std::max(0, int(_view->tasks().size()) * View::kRowHeight - rowsHeight));
    horizontalScrollBar()->setPageStep(viewport()->width());
    // The width of the timeline is fixed, so a viewport at least that wide leaves nothing to
    // scroll sideways.
    horizontalScrollBar()->setRange(0, std::max(0, View::kTimelineWidth - viewport()->width()));
}

void TimelineChart::refresh()
{
    _updateScroll();
    viewport()->update();
}

void TimelineChart::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    _updateScroll();
}

// The bar in viewport coordinates, with both scroll positions taken off. Painting and clicking
// both use it, so the area that reacts is the one drawn. It is empty for a row outside the list
// and for a task outside the window.
QRect TimelineChart::barRect(int row) const
{
    if (row < 0 || row >= int(_view->tasks().size()))
        return {};
    const TimelineBar bar = View::barFor(_view->tasks()[std::size_t(row)], _view->startDate());
    if (!bar.shown)
        return {};
    const int top = View::kHeaderHeight + row * View::kRowHeight - verticalScrollBar()->value();
    return QRectF(bar.left - horizontalScrollBar()->value(), top + View::kBarInset, bar.width,
                  View::kRowHeight - 2 * View::kBarInset)
        .toRect();
}

void TimelineChart::paintEvent(QPaintEvent *)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    const VeltranaTypography text = themeTextTheme();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const int dx = horizontalScrollBar()->value();
    const int dy = verticalScrollBar()->value();
    // Ends the painting at the timeline's right edge when the viewport reaches beyond it.
    const int width = std::min(viewport()->width(), View::kTimelineWidth - dx);
    const std::vector<SharedTask> &tasks = _view->tasks();
    const QDate today = _view->today();
    const QDate start = _view->startDate();

    // Rows under the header.
    painter.save();
    painter.setClipRect(QRect(0, View::kHeaderHeight, width, viewport()->height()));
    const QFont label = text.labelSmall().withWeight(600).font();
    const QFontMetricsF labelMetrics(label);
    for (int row = std::max(0, dy / View::kRowHeight); row < int(tasks.size()); ++row) {
        const int top = View::kHeaderHeight + row * View::kRowHeight - dy;
        if (top > viewport()->height())
            break;
        const ProjectTask &task = *tasks[std::size_t(row)];
        for (int day = 0; day < View::kWindowDays; ++day)
            painter.fillRect(QRectF(day * View::kDayWidth - dx, top, 1, View::kRowHeight),
                             withOpacity(scheme.outlineVariant, 0.2));
        painter.fillRect(QRect(-dx, top + View::kRowHeight - 1, View::kTimelineWidth, 1),
                         withOpacity(scheme.outlineVariant, 0.3));
        // A task without a bar in this window keeps its row and its grid lines, so the rows below
        // stay level with their names.
        const QRect bar = barRect(row);
        if (bar.isEmpty())
            continue;
        const QColor priority = taskPriorityColor(task.priority);
        const bool complete = task.completedAt.has_value();
        // Moved in by half a pixel so that the 1 wide outline falls on whole pixels instead of
        // being smeared over two.
        const QRectF box = QRectF(bar).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(priority, 1));
        // A completed task has a neutral fill and shows its priority only in the outline and the
        // check mark.
        painter.setBrush(complete ? scheme.surfaceContainerHighest : withOpacity(priority, 0.85));
        painter.drawRoundedRect(box, corner::s, corner::s);
        double x = box.left() + 8;
        if (complete) {
            GlyphRenderer::instance().paint(painter, QRectF(x, box.center().y() - 6, 12, 12),
                                            QStringLiteral("checkCircleFill"), glyphColors(priority));
            x += 16;
        }
        if (!task.blockedByIds.isEmpty()) {
            GlyphRenderer::instance().paint(painter, QRectF(x, box.center().y() - 6, 12, 12), QStringLiteral("lock"),
                                            glyphColors(scheme.error));
            x += 16;
        }
        const QRectF titleRect(x, box.top(), box.right() - 8 - x, box.height());
        // The width can be small or negative on short bars. A bar 24 wide gives a box of 23 and,
        // less 8 on each side, a title of 7, which is drawn; one icon takes 16 more and leaves -9,
        // so the title is skipped.
        if (titleRect.width() > 4) {
            painter.setFont(label);
            painter.setPen(complete ? scheme.onSurfaceVariant : argb(0xFFFFFFFF));
            painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                             labelMetrics.elidedText(task.title, Qt::ElideRight, titleRect.width()));
        }
    }
    painter.restore();

    // The day header.
    static const char *const letters[] = {"M", "T", "W", "T", "F", "S", "S"};
    painter.fillRect(QRect(0, 0, width, View::kHeaderHeight), scheme.surface);
    const QFont small = text.labelSmall().font();
    const QFont bold = text.labelSmall().withWeight(700).font();
    for (int day = 0; day < View::kWindowDays; ++day) {
        const QDate date = start.addDays(day);
        // The header moves sideways with the bars but not with the rows: dx is taken off and dy is
        // not.
        const QRectF cell(day * View::kDayWidth - dx, 0, View::kDayWidth, View::kHeaderHeight);
        if (cell.right() < 0 || cell.left() > width)
            continue;
        const bool isToday = date == today;
        if (isToday)
            painter.fillRect(cell, withOpacity(scheme.primaryContainer, 0.3));
        painter.fillRect(QRectF(cell.right() - 1, 0, 1, cell.height()), withOpacity(scheme.outlineVariant, 0.4));
        painter.setFont(isToday ? bold : small);
        painter.setPen(isToday ? scheme.primary : scheme.onSurfaceVariant);
        // dayOfWeek runs from 1 for Monday to 7 for Sunday, so Sunday reads index 6.
        painter.drawText(QRectF(cell.left(), 6, cell.width(), 18), Qt::AlignCenter,
                         QString::fromLatin1(letters[date.dayOfWeek() - 1]));
        painter.setPen(isToday ? scheme.primary : scheme.onSurface);
        painter.drawText(QRectF(cell.left(), 24, cell.width(), 18), Qt::AlignCenter, QString::number(date.day()));
    }
    // Painted after the cells, as today's tint covers the full height of the header and would lie
    // over the line.
    painter.fillRect(QRect(0, View::kHeaderHeight - 1, width, 1), scheme.outlineVariant);
}

void TimelineChart::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    const int row = (pos.y() - View::kHeaderHeight + verticalScrollBar()->value()) / View::kRowHeight;
    // A bar scrolled under the header still has a rectangle there, so y is tested as well. An
    // index outside the list gives an empty rectangle that contains no point, so the list is read
    // only for an existing row.
    if (pos.y() >= View::kHeaderHeight && barRect(row).contains(pos))
        emit _view->taskActivated(_view->tasks()[std::size_t(row)]->id);
}

} // namespace veltrana
