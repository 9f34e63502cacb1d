/*
 * Shows tasks as rows that are painted, not built from widgets. TaskListModel keeps the data of
 * each row, keyed by task id, with an optional footer as a last row that has no task;
 * TaskListDelegate measures and paints rows through TaskListTile, and TaskRowsView turns mouse and
 * keys into signals. TaskListView joins these to a board store: its reaction reads the project and
 * the filtered tasks and brings the model up to date. Painting, measuring and hit testing must
 * agree on the same geometry: a row's rectangle is its tile plus one pixel at the bottom for the
 * divider. Code that reads a row's task has to rule out the footer first.
 */
#include "app/screens/shared/task_list_view.h"

#include "app/screens/shared/task_card.h"
#include "app/shell/widgets/avatars.h"
#include "app/stores/board_store.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/painted_text.h"
#include "app/ui/kit/row_geometry.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/snack_bar.h"
#include "lib/async/spawn.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QToolTip>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// A tile's meta chips (project, due date, sub-tasks, blockers), each a glyph and a text in one
// colour, not yet placed.
std::vector<TaskListTile::Chip> chipsOf(const TaskListTileData &data, const QDateTime &now)
{
    // The boxes stay empty until flowChips() places them. The order here is the order in the row,
    // and a chip with nothing to say is left out: no sub-tasks gives no "0/0".
    const ColorScheme &scheme = currentTheme().colorScheme;
    std::vector<TaskListTile::Chip> chips;
    if (data.projectName)
        chips.push_back({{}, QStringLiteral("folder"), *data.projectName, scheme.onSurfaceVariant});
    if (data.task->dueDate)
        chips.push_back({{}, QStringLiteral("calendar"), numericMonthDay(*data.task->dueDate),
                         taskDueColor(*data.task, now)});
    if (data.task->subtaskTotal() > 0)
        chips.push_back({{}, QStringLiteral("list"),
                         QStringLiteral("%1/%2").arg(data.task->subtaskDoneCount()).arg(data.task->subtaskTotal()),
                         scheme.onSurfaceVariant});
    if (data.openBlockers > 0)
        chips.push_back(
            {{}, QStringLiteral("lock"), QStringLiteral("Blocked (%1)").arg(data.openBlockers), scheme.error});
    return chips;
}

// A row's label dots after its title's last line (this wide and high: the task row's alone, so
// four of them fit beside a title) and how many show; how many assignees' avatars show; the gap
// after a meta chip's glyph (3, where a card's meta items take 2: the row's own).
constexpr int kTileLabelDotSize = 8;
constexpr int kShownLabels = 4;
constexpr int kShownAssignees = 3;
constexpr int kChipGlyphGap = 3;

QFont taskTileTitleFont()
{
    return themeTextTheme().bodyLarge().withWeight(500).font();
}

QFont taskTileSmallFont()
{
    return themeTextTheme().labelSmall().font();
}

// With six labels this gives 4, with none 0. It never exceeds the number of labels, which paint()
// relies on when it takes the colour of dot i from label i.
int shownLabelCount(const TaskListTileData &data)
{
    return std::min<int>(kShownLabels, int(data.labels.size()));
}

// "+n" after the avatars shown, for the assignees beyond them (empty: none).
QString moreAssigneesText(const TaskListTileData &data)
{
    const int more = int(data.task->assignees.size()) - kShownAssignees;
    return more > 0 ? QStringLiteral("+%1").arg(more) : QString();
}

// The avatars and the "+n" after them, from the left of a box that many wide.
int assigneesWidth(const TaskListTileData &data)
{
    // For five assignees: three avatars, the two gaps between them, one more gap and the width of
    // "+2", rounded up to a whole pixel so that the text is not cut.
    const int shown = std::min<int>(kShownAssignees, int(data.task->assignees.size()));
    // Zero tells taskTileParts() to give the row no box for avatars at all.
    if (shown == 0)
        return 0;
    int width = shown * taskAvatarSize + (shown - 1) * space::xs;
    const QString more = moreAssigneesText(data);
    if (!more.isEmpty())
        width += space::xs + int(std::ceil(QFontMetricsF(taskTileSmallFont()).horizontalAdvance(more)));
    return width;
}

// The row's parts whatever it shows: the completion button first, the texts from the top.
RowParts taskTileFrameParts()
{
    // Both the full layout and completionButtonRect() start from these parts, so the button is hit
    // where it is painted.
    RowParts parts = RowParts::of(rowStyle::task);
    parts.titleTrailingOnLastLine = true;
    return parts;
}

// The meta chips flowing in lines at a width, each line as high as a chip; none wider than the flow.
struct TileChipFlow
{
    std::vector<TaskListTile::Chip> chips; // from the flow's top left
    int height = 0;
};

// Places the chips from left to right, starting a new line when the next one does not fit. The
// boxes are relative to the flow's own corner; layout() moves them into the row. Without chips the
// height is 0.
TileChipFlow flowChips(std::vector<TaskListTile::Chip> chips, int width)
{
    TileChipFlow flow;
    if (chips.empty())
        return flow;
    const QFontMetricsF metrics(taskTileSmallFont());
    // One height for all lines, the taller of glyph and text, rounded up.
    const double height = std::ceil(std::max(double(taskMetaGlyphSize), metrics.height()));
    double x = 0;
    double y = 0;
    for (TaskListTile::Chip &chip : chips) {
        // A chip wider than the flow (a long project name) ends in an ellipsis at its edge.
        const int textRoom = std::max(0, width - taskMetaGlyphSize - kChipGlyphGap);
        if (metrics.horizontalAdvance(chip.text) > textRoom)
            chip.text = elidedLine(chip.text, taskTileSmallFont(), textRoom);
        // Measured after the text may have been shortened, so the width fits the flow.
        const double w = taskMetaGlyphSize + kChipGlyphGap + metrics.horizontalAdvance(chip.text);
        // At a width of 200, a chip 120 wide followed by one 100 wide breaks the line. The first
        // chip of a line never breaks, whatever its width, or a chip too wide for the flow would
        // leave an empty line above it.
        if (x > 0 && x + w > width) {
            x = 0;
            y += height + space::xxs;
        }
        chip.box = QRectF(x, y, w, height);
        x += w + space::m;
    }
    flow.chips = std::move(chips);
    // y is the top of the last line, so that line's own height is added.
    flow.height = int(y + height);
    return flow;
}

// The row's parts at a width: the avatars' box as high as the button, so the avatars sit in its
// middle; the label dots after the title; the chips under it.
RowParts taskTileParts(const TaskListTileData &data, const TileChipFlow &flow)
{
    // Parts with nothing to show keep what the frame gives them. Four labels reserve 4 * 8 plus
    // three gaps in width and 8 in height.
    RowParts parts = taskTileFrameParts();
    if (const int width = assigneesWidth(data); width > 0)
        parts.trailing = QSize(width, rowStyle::task.leading);
    if (const int labels = shownLabelCount(data); labels > 0)
        parts.titleTrailing = QSize(labels * kTileLabelDotSize + (labels - 1) * space::xs, kTileLabelDotSize);
    parts.bodyHeight = flow.height;
    return parts;
}

} // namespace

// The one place where a tile's geometry is worked out: heightFor() uses only its height, paint()
// all of its boxes. It goes in two steps, first the height needed at this width, then the boxes
// within a rectangle at least that high.
TaskListTile::Layout TaskListTile::layout(const TaskListTileData &data, const QRect &rect)
{
    Layout out;
    // The chips wrap at the texts' width, which their own height does not change.
    const TileChipFlow flow =
        flowChips(chipsOf(data, appNow()), rowTextWidth(taskTileParts(data, {}), rect.width()));
    const RowParts parts = taskTileParts(data, flow);
    out.height = paintedRowHeight(parts, rect.width(), data.task->title, taskTileTitleFont(), 2);
    // A rectangle that is too low is extended downwards, so heightFor() can pass a height of 0: if
    // 64 is needed, 0 becomes 64 and 80 stays 80.
    const QRect box(rect.topLeft(), QSize(rect.width(), std::max(rect.height(), out.height)));
    const PaintedRow row = layOutPaintedRow(parts, box, data.task->title, taskTileTitleFont(), 2);
    out.button = row.frame.leading;
    out.title = row.texts.title;
    out.titleBox = row.boxes.title;
    for (int i = 0; i < shownLabelCount(data); ++i)
        out.labelDots.emplace_back(row.boxes.titleTrailing.left() + i * (kTileLabelDotSize + space::xs),
                                   row.boxes.titleTrailing.top(), kTileLabelDotSize, kTileLabelDotSize);
    out.chips = flow.chips;
    // From the flow's coordinates to the row's.
    for (Chip &chip : out.chips)
        chip.box.translate(row.boxes.body.topLeft());
    const QRect assignees = row.frame.trailing;
    const int shown = std::min<int>(kShownAssignees, int(data.task->assignees.size()));
    // Centres the avatars in their box, which is as high as the completion button.
    const int avatarTop = assignees.top() + (assignees.height() - taskAvatarSize) / 2;
    for (int i = 0; i < shown; ++i)
        out.avatars.emplace_back(assignees.left() + i * (taskAvatarSize + space::xs), avatarTop,
                                 taskAvatarSize, taskAvatarSize);
    if (!moreAssigneesText(data).isEmpty()) {
        // The last avatar exists here: the text is only non-empty with more than three assignees,
        // and then three avatars were placed above.
        const int left = int(out.avatars.back().right()) + space::xs;
        // QRect::right() is the last pixel inside, one less than left plus width, hence the + 1 to
        // use the box up to its edge.
        out.more = QRect(left, avatarTop, assignees.right() + 1 - left, taskAvatarSize);
    }
    return out;
}

// Does a complete layout each time, since the wrapping of title and chips depends on the width.
int TaskListTile::heightFor(const TaskListTileData &data, int width)
{
    return layout(data, QRect(0, 0, width, 0)).height;
}

// Expects the row without its divider pixel, the same rectangle that paint() gets, and serves for
// hover, clicks and tooltips alike.
QRect TaskListTile::completionButtonRect(const QRect &rect)
{
    // Laid out from the row's top, the button's place does not depend on what else the row shows.
    return rowFrame(taskTileFrameParts(), rect).leading;
}

void TaskListTile::paint(QPainter &painter, const QRect &rect, const TaskListTileData &data, bool hovered,
                         bool buttonHovered)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    const Layout g = layout(data, rect);
    const bool complete = data.task->completedAt.has_value();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The hover ink of the row goes down first, then that of the button over it, so the glyph and
    // the texts stay on top.
    paintInk(painter, QRectF(rect), scheme.onSurface, inkState(hovered, false));
    QPainterPath buttonCircle;
    buttonCircle.addEllipse(QRectF(g.button).adjusted(2, 2, -2, -2));
    paintInk(painter, buttonCircle, scheme.onSurface, inkState(buttonHovered, false));
    // A square of 22 around the button's centre, 11 to each side.
    const QRectF glyph(g.button.center().x() - 11, g.button.center().y() - 11, 22, 22);
    GlyphRenderer::instance().paint(painter, glyph,
                                    complete ? QStringLiteral("checkCircleFill") : QStringLiteral("circle"),
                                    glyphColors(complete ? scheme.primary : scheme.outline));
    // The strike is set on a copy after the layout. It does not change the width of any character,
    // so the line breaks already found still hold.
    WrappedText title = g.title;
    title.font.setStrikeOut(complete);
    painter.setPen(complete ? scheme.onSurfaceVariant : scheme.onSurface);
    paintWrappedText(painter, title, g.titleBox.topLeft());
    // The dots are filled without an outline; the texts that follow set their own pen again.
    painter.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < g.labelDots.size(); ++i) {
        painter.setBrush(argb(quint32(data.labels[i].colorValue)));
        painter.drawEllipse(g.labelDots[i]);
    }
    painter.setFont(taskTileSmallFont());
    for (const Chip &chip : g.chips) {
        const QRectF glyphBox(chip.box.left(), chip.box.center().y() - taskMetaGlyphSize / 2.0, taskMetaGlyphSize,
                              taskMetaGlyphSize);
        GlyphRenderer::instance().paint(painter, glyphBox, chip.glyph, glyphColors(chip.ink));
        painter.setPen(chip.ink);
        // The text starts after the same glyph size and gap that flowChips() counted in the chip's
        // width.
        painter.drawText(chip.box.adjusted(taskMetaGlyphSize + kChipGlyphGap, 0, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, chip.text);
    }
    // Takes the assignees in the container's order and stops once the avatars that were laid out
    // are used up; the rest are counted in the "+n".
    std::size_t i = 0;
    for (const auto &[uid, label] : data.task->assignees) {
        if (i == g.avatars.size())
            break;
        paintMemberAvatar(painter, g.avatars[i++], initialOf(label));
    }
    if (!g.more.isEmpty()) {
        painter.setPen(scheme.onSurface);
        painter.drawText(g.more, Qt::AlignLeft | Qt::AlignVCenter, moreAssigneesText(data));
    }
    painter.restore();
}

// ---------------------------------------------------------------------------------------

TaskListModel::TaskListModel(DataFor dataFor, QObject *parent)
    : rx::KeyedListModel<TaskListTileData, QString>(
          [](const TaskListTileData &row) { return row.task ? row.task->id : QString(); },
          [this](const TaskListTileData &row, int role) -> QVariant {
              // A row without a task is the footer. Its text is read from _footer when it is asked
              // for, so a new text needs only a dataChanged and no new row.
              if (!row.task)
                  return role == Qt::DisplayRole || role == Qt::AccessibleTextRole ? QVariant(_footer) : QVariant();
              switch (role) {
              case Qt::DisplayRole:
              case Qt::AccessibleTextRole:
                  return row.task->title;
              case TaskIdRole:
                  return row.task->id;
              default:
                  return {};
              }
          },
          {}, parent),
      _dataFor(std::move(dataFor))
{
}

// A footer that stays but changes its text is repainted in place; one that appears or goes changes
// the number of rows, so the rows are set again.
void TaskListModel::setFooter(const QString &text)
{
    if (text == _footer)
        return;
    const bool had = !_footer.isEmpty();
    _footer = text;
    // Both texts are non-empty here, since two empty ones were equal and returned above. The
    // footer is the last row.
    if (had == !text.isEmpty()) {
        const int row = rowCount() - 1;
        emit dataChanged(index(row), index(row));
        return;
    }
    // The tasks are collected from the rows first, because _setTasks() changes the very rows they
    // are read from. The null entry of an old footer is left out.
    std::vector<SharedTask> tasks;
    tasks.reserve(rows().size());
    for (const TaskListTileData &row : rows())
        if (row.task)
            tasks.push_back(row.task);
    _setTasks(tasks);
}

namespace {

// The overloads from here on let the one template _setTasks() work on shared and on plain tasks.
const ProjectTask &listedTaskOf(const ProjectTask &task)
{
    return task;
}

const ProjectTask &listedTaskOf(const SharedTask &task)
{
    return *task;
}

// Whether the row shows this task as it is: the same object, or an equal one.
bool rowShowsTask(const SharedTask &shown, const SharedTask &task)
{
    return shown == task;
}

bool rowShowsTask(const SharedTask &shown, const ProjectTask &task)
{
    return *shown == task;
}

SharedTask listedShared(const SharedTask &task)
{
    return task;
}

// Copies the task into a new shared one. _setTasks() calls this only when it makes a row's data,
// not to compare rows.
SharedTask listedShared(const ProjectTask &task)
{
    return SharedTask(task);
}

} // namespace

void TaskListModel::setTasks(const std::vector<SharedTask> &tasks)
{
    _setTasks(tasks);
}

void TaskListModel::setTasks(const std::vector<ProjectTask> &tasks)
{
    _setTasks(tasks);
}

// The tasks in order, then the footer (a null entry) when there is one.
template<typename T>
void TaskListModel::_setTasks(const std::vector<T> &tasks)
{
    // Pointers into the caller's vector, so no task is copied just to be compared; they are used
    // only during this call.
    std::vector<const T *> wanted;
    wanted.reserve(tasks.size() + 1);
    for (const T &task : tasks)
        wanted.push_back(&task);
    if (!_footer.isEmpty())
        wanted.push_back(nullptr);
    // The callbacks give the key of an entry, tell whether a row already shows it, and make the
    // data for a row. The footer has the same key here as in the model's constructor, so it is
    // recognised from one call to the next.
    setRowsFrom(
        wanted, [](const T *task) { return task ? listedTaskOf(*task).id : QString(); },
        [](const TaskListTileData &row, const T *task) {
            return task ? row.task && rowShowsTask(row.task, *task) : !row.task;
        },
        [this](const T *task) { return task ? _dataFor(listedShared(*task)) : TaskListTileData{}; });
}

// Makes the data of every task row again even though its task is the same, for what comes from
// elsewhere, such as the project's labels. The footer returns false, as it has no data to renew.
void TaskListModel::refreshAll()
{
    updateRows([this](TaskListTileData &row) {
        if (!row.task)
            return false;
        row = _dataFor(row.task);
        return true;
    });
}

// Rows without blockers are passed over before any data is made. For the others only the number of
// open blockers is compared; if it is unchanged the fresh data is dropped and the row is not
// reported as changed.
void TaskListModel::refreshBlocked()
{
    updateRows([this](TaskListTileData &row) {
        if (!row.task || row.task->blockedByIds.isEmpty())
            return false;
        TaskListTileData fresh = _dataFor(row.task);
        if (fresh.openBlockers == row.openBlockers)
            return false;
        row = std::move(fresh);
        return true;
    });
}

void TaskListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The index must come from a TaskListModel directly; through a proxy model the cast gives null
    // and nothing is painted.
    const auto *model = qobject_cast<const TaskListModel *>(index.model());
    if (!model)
        return;
    if (model->isFooter(index.row())) {
        // A text button centred in 12 of padding.
        const AppTheme &theme = currentTheme();
        const QFont font = theme.textTheme.labelLarge().font();
        // 12 of padding on each side of the text. With 12 above and a height of 40 the button
        // matches the 64 that sizeHint() returns for the footer.
        const int width = QFontMetrics(font).horizontalAdvance(model->footer()) + 24;
        const QRect button(option.rect.center().x() - width / 2, option.rect.top() + 12, width, 40);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(button), 20, 20);
        paintInk(*painter, shape, theme.colorScheme.primary, inkState(option));
        if (option.state & QStyle::State_HasFocus)
            drawFocusRing(painter, shape);
        painter->setFont(font);
        painter->setPen(theme.colorScheme.primary);
        painter->drawText(button, Qt::AlignCenter, model->footer());
        painter->restore();
        return;
    }
    // The last pixel line belongs to the divider; TaskRowsView cuts it off in the same way before
    // it tests for the button.
    const QRect rect = option.rect.adjusted(0, 0, 0, -1);
    // The option tells that the mouse is over the row but not where, so the position is read from
    // the cursor while painting. That is why TaskRowsView repaints on every mouse move.
    const QPoint mouse = option.widget ? option.widget->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
    const bool hovered = option.state & QStyle::State_MouseOver;
    TaskListTile::paint(*painter, rect, model->tile(index.row()), hovered,
                        hovered && TaskListTile::completionButtonRect(rect).contains(mouse));
    // taskCount() leaves the footer out, so with three tasks only rows 0 and 1 get a line, whether
    // or not a footer follows.
    if (index.row() + 1 < model->taskCount()) {
        painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                          currentTheme().colorScheme.outlineVariant);
    }
    if (option.state & QStyle::State_HasFocus) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(currentTheme().colorScheme.primary, 2));
        // Moved in by 1, half of the pen's width, so that the ring is not clipped at the row's
        // edge.
        painter->drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 6, 6);
        painter->restore();
    }
}

QSize TaskListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const TaskListModel *>(index.model());
    // As wide as the list shows it (never wider, so no sideways scrolling), as high as the
    // row needs at that width.
    const auto *view = qobject_cast<const QListView *>(option.widget);
    // Without a list view to ask, the option's width is used, but at least 200.
    const int width = view ? view->viewport()->width() : std::max(option.rect.width(), 200);
    if (!model)
        return {width, 44};
    if (model->isFooter(index.row()))
        return {width, 12 + 40 + 12};
    // One more than the tile for the divider that paint() takes off again; the two have to change
    // together.
    return {width, TaskListTile::heightFor(model->tile(index.row()), width) + 1};
}

// ---------------------------------------------------------------------------------------

TaskListView::TaskListView(std::shared_ptr<BoardStore> store, std::optional<Project> project, QWidget *parent)
    : QWidget(parent), _store(std::move(store)), _initialProject(std::move(project))
{
    setObjectName(QStringLiteral("TaskListView"));
    _stack = new QStackedLayout(this);
    auto *emptyBox = new QWidget(this);
    auto *emptyLayout = new QVBoxLayout(emptyBox);
    emptyLayout->setContentsMargins(insets::all(space::xl));
    _empty = new TextLabel(TextRole::bodyMedium, QString(), emptyBox);
    _empty->setObjectName(QStringLiteral("emptyList"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    _empty->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    emptyLayout->addWidget(_empty, 0, Qt::AlignCenter);
    // The first page, index 0, with the list after it as index 1: _render() selects them by these
    // numbers.
    _stack->addWidget(emptyBox);

    // The callback reads _project when a row is made, so _render() has to store the project before
    // it touches the model.
    _model = new TaskListModel(
        [this](const SharedTask &task) {
            TaskListTileData data{.task = task, .labels = resolvedTaskLabels(*task, _project)};
            // The store is searched only for tasks that name blockers; for the others the count
            // stays at its default.
            if (!task->blockedByIds.isEmpty())
                data.openBlockers = int(
                    openBlockersOf(*task, [this](const QString &id) { return _store->taskById(id); }).size());
            return data;
        },
        this);
    _list = new TaskRowsView(_model, this);
    _list->setObjectName(QStringLiteral("taskList"));
    _list->setContentsMargins(insets::all(space::s));
    connect(_list, &TaskRowsView::taskActivated, this, [this](const ProjectTask &task) { emit taskActivated(task.id); });
    connect(_list, &TaskRowsView::completionToggled, this, [this](const ProjectTask &task) {
        spawnReportingFailure(this, _store->toggleTaskComplete(task), QStringLiteral("Could not update task"),
                              "TaskListView.toggle");
    });
    _stack->addWidget(_list);

    // Comes last because _render() uses the model, the text and the stack made above.
    _watch = rx::autorun("TaskListView", [this] { _render(); });
}

TaskListView::~TaskListView()
{
    // The reaction calls back into this view, so it ends before the members it uses are destroyed.
    _watch.dispose();
}

void TaskListView::_render()
{
    std::optional<Project> project = _store->project.get();
    // Until the store has a project, the one given to the constructor supplies the labels.
    if (!project)
        project = _initialProject;
    // Compared before _project is replaced below. A missing project on either side counts as a
    // change, so the first run always refreshes.
    const bool labelsChanged = !project || !_project || project->labels != _project->labels;
    _project = std::move(project);
    const std::vector<SharedTask> &tasks = _store->filteredSortedTasks.get();
    const bool filtered = _store->hasActiveFilters.get();
    // setTasks() goes by the tasks alone and would keep a row whose task is the same, with its old
    // label names and colours. Hence the separate refresh when the labels changed.
    if (labelsChanged)
        _model->refreshAll();
    _model->setTasks(tasks);
    // A row follows its blockers, which may change without the row's own task changing.
    _model->refreshBlocked();
    _empty->setText(filtered ? QStringLiteral("No tasks match your filters") : QStringLiteral("No tasks yet"));
    // Whether the list is empty picks the page; the filters only pick the text on it.
    _stack->setCurrentIndex(tasks.empty() ? 0 : 1);
}

// Counting up to taskCount() keeps the footer out, so every tile read here has a task.
QStringList TaskListView::shownTaskIds() const
{
    QStringList ids;
    for (int row = 0; row < _model->taskCount(); ++row)
        ids << _model->tile(row).task->id;
    return ids;
}

// In the coordinates of the list's viewport and with the divider pixel included; an empty
// rectangle when no row shows the task.
QRect TaskListView::rowRect(const QString &taskId) const
{
    for (int row = 0; row < _model->taskCount(); ++row)
        if (_model->tile(row).task->id == taskId)
            return _list->visualRect(_model->index(row));
    return {};
}

// ---------------------------------------------------------------------------------------

TaskRowsView::TaskRowsView(TaskListModel *model, QWidget *parent) : QListView(parent), _model(model)
{
    setFrameShape(QFrame::NoFrame);
    setModel(model);
    setItemDelegate(new TaskListDelegate(this));
    // Rows differ in height, as titles and chips wrap, so each has to be measured.
    setUniformItemSizes(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSpacing(space::none);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lays the rows out again when the view is resized, which is needed because their heights
    // depend on the width.
    setResizeMode(QListView::Adjust);
    // Lays out 200 rows at a time and lets events through in between, so a long list does not
    // block the window.
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    // Move events must arrive with no button held as well, or the completion button would not
    // follow the mouse.
    setMouseTracking(true);
    // Rows are never selected, but there is still a current row, which keyPressEvent() acts on.
    setSelectionMode(QAbstractItemView::NoSelection);
    setAccessibleName(QStringLiteral("Tasks"));
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

// Remembers the task's id and not its row, since the rows may be reordered before the release.
// Another button, the footer or empty space clears it.
void TaskRowsView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    _pressedTaskId = event->button() == Qt::LeftButton && index.isValid() && !_model->isFooter(index.row())
                         ? _model->tile(index.row()).task->id
                         : QString();
    QListView::mousePressEvent(event);
}

void TaskRowsView::mouseReleaseEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !index.isValid()) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    // Taken and cleared together, so one press serves for one release at most.
    const QString pressed = std::exchange(_pressedTaskId, QString());
    if (_model->isFooter(index.row())) {
        emit footerActivated();
        return;
    }
    // Holds its own share of the task, because a slot may change the rows while the signal is
    // still being delivered.
    const SharedTask task = _model->tile(index.row()).task;
    // The row released on must be the one pressed, even when the rows moved in between.
    if (task->id != pressed)
        return;
    // The row as it was painted, without the divider, so a click on the button toggles completion
    // and one anywhere else opens the task.
    const QRect rect = visualRect(index).adjusted(0, 0, 0, -1);
    if (TaskListTile::completionButtonRect(rect).contains(event->position().toPoint()))
        emit completionToggled(*task);
    else
        emit taskActivated(*task);
}

void TaskRowsView::mouseMoveEvent(QMouseEvent *event)
{
    QListView::mouseMoveEvent(event);
    // Moving within one row can enter or leave its button, which the delegate only finds out when
    // it paints.
    viewport()->update();
}

bool TaskRowsView::viewportEvent(QEvent *event)
{
    // The position is relative to the viewport, as the event was sent to it, so it can be compared
    // with visualRect() directly. Outside the buttons the event goes on to the base class.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid() && !_model->isFooter(index.row())) {
            const QRect rect = visualRect(index).adjusted(0, 0, 0, -1);
            if (TaskListTile::completionButtonRect(rect).contains(help->pos())) {
                const bool complete = _model->tile(index.row()).task->completedAt.has_value();
                QToolTip::showText(help->globalPos(),
                                   complete ? QStringLiteral("Mark incomplete") : QStringLiteral("Mark complete"),
                                   viewport());
                return true;
            }
        }
    }
    return QListView::viewportEvent(event);
}

// On a task Enter opens and Space toggles completion; on the footer both activate it. These keys
// return before the base class sees them, and everything else, such as the arrow keys, is left to
// it.
void TaskRowsView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex index = currentIndex();
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (index.isValid() && _model->isFooter(index.row()) && (enter || event->key() == Qt::Key_Space)) {
        emit footerActivated();
        return;
    }
    // Excludes the footer, which has no task to pass on.
    if (index.isValid() && index.row() < _model->taskCount()) {
        if (enter) {
            emit taskActivated(*_model->tile(index.row()).task);
            return;
        }
        if (event->key() == Qt::Key_Space) {
            emit completionToggled(*_model->tile(index.row()).task);
            return;
        }
    }
    QListView::keyPressEvent(event);
}

} // namespace veltrana
