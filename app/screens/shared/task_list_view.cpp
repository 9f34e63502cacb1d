#include "app/screens/shared/task_list_view.h"

#include "app/screens/shared/task_card.h"
#include "app/shell/widgets/avatars.h"
#include "app/stores/board_store.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/ink.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/text_label.h"
#include "lib/async/spawn.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// One of a tile's meta chips (project, due date, sub-tasks, blockers): a glyph and a text in one colour.
struct TileMetaChip
{
    QString glyph;
    QString text;
    QColor ink;
};

std::vector<TileMetaChip> chipsOf(const TaskListTileData &data, const QDateTime &now)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    std::vector<TileMetaChip> chips;
    if (data.projectName)
        chips.push_back({QStringLiteral("folder"), *data.projectName, scheme.onSurfaceVariant});
    if (data.task->dueDate)
        chips.push_back({QStringLiteral("calendar"), numericMonthDay(*data.task->dueDate), taskDueColor(*data.task, now)});
    if (data.task->subtaskTotal() > 0)
        chips.push_back({QStringLiteral("list"),
                         QStringLiteral("%1/%2").arg(data.task->subtaskDoneCount()).arg(data.task->subtaskTotal()),
                         scheme.onSurfaceVariant});
    if (data.openBlockers > 0)
        chips.push_back({QStringLiteral("lock"), QStringLiteral("Blocked (%1)").arg(data.openBlockers), scheme.error});
    return chips;
}

// The parts of a row, for painting and measuring alike.
struct TileGeometry
{
    QRect button;
    QRectF middle;
    QStringList titleLines;
    QFont titleFont;
    double titleLineHeight = 0;
    std::vector<std::pair<QRectF, TileMetaChip>> chips;
    QFont chipFont;
    std::vector<QRectF> dots;
    std::vector<QRectF> avatars;
    QRectF more;
    double height = 0;
};

TileGeometry tileGeometry(const TaskListTileData &data, const QRect &rect)
{
    TileGeometry g;
    const VeltranaTypography text = themeTextTheme();
    const int top = rect.top() + TaskListTile::kVerticalPadding;
    g.button = QRect(rect.left(), top, TaskListTile::kButtonSize, TaskListTile::kButtonSize);
    double right = rect.right() - 4;
    // Assignees at the end.
    const int assignees = int(data.task->assignees.size());
    if (assignees > 0) {
        const QFont small = text.labelSmall().font();
        if (assignees > 3) {
            const double w = QFontMetricsF(small).horizontalAdvance(QStringLiteral("+%1").arg(assignees - 3)) + 2;
            g.more = QRectF(right - w, top + 8, w, 20);
            right -= w + 2;
        }
        const int shown = std::min(3, assignees);
        for (int i = shown - 1; i >= 0; --i) {
            g.avatars.insert(g.avatars.begin(), QRectF(right - 20, top + 8, 20, 20));
            right -= 23;
        }
        right -= 5; // gap of 8 before them
    }
    const double left = g.button.right() + 1;
    const double width = std::max(40.0, right - left);
    g.titleFont = text.bodyLarge().withWeight(500).font();
    const QFontMetricsF titleMetrics(g.titleFont);
    g.titleLineHeight = titleMetrics.lineSpacing();
    const int labelCount = std::min<int>(4, int(data.labels.size()));
    const double dotsWidth = labelCount > 0 ? 6 + labelCount * 11 : 0;
    QTextLayout layout(data.task->title, g.titleFont);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width - dotsWidth);
        if (i == 1) {
            g.titleLines << titleMetrics.elidedText(data.task->title.mid(line.textStart()).simplified(), Qt::ElideRight,
                                                    width - dotsWidth);
            break;
        }
        g.titleLines << data.task->title.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (g.titleLines.isEmpty())
        g.titleLines << QString();
    double y = top + 2;
    const double titleHeight = g.titleLines.size() * g.titleLineHeight;
    if (labelCount > 0) {
        const double lastWidth = titleMetrics.horizontalAdvance(g.titleLines.back());
        double x = left + std::min(width - dotsWidth, lastWidth) + 6;
        const double dotY = y + titleHeight - g.titleLineHeight / 2 - 4;
        for (int i = 0; i < labelCount; ++i) {
            g.dots.emplace_back(x + 3, dotY, 8, 8);
            x += 11;
        }
    }
    y += titleHeight;
    const std::vector<TileMetaChip> chips = chipsOf(data, appNow());
    if (!chips.empty()) {
        y += 3;
        g.chipFont = text.labelSmall().font();
        const QFontMetricsF metrics(g.chipFont);
        const double h = std::max(13.0, metrics.height());
        double x = left;
        for (const TileMetaChip &chip : chips) {
            const double w = 16 + metrics.horizontalAdvance(chip.text);
            if (x > left && x + w > left + width) {
                x = left;
                y += h + 2;
            }
            g.chips.emplace_back(QRectF(x, y, w, h), chip);
            x += w + 10;
        }
        y += h;
    }
    g.middle = QRectF(left, top, width, y - top);
    g.height = std::max<double>(y - rect.top() + 2, TaskListTile::kButtonSize) + 2 * TaskListTile::kVerticalPadding;
    g.height = std::max(g.height, double(TaskListTile::kButtonSize + 2 * TaskListTile::kVerticalPadding));
    return g;
}

} // namespace

int TaskListTile::heightFor(const TaskListTileData &data, int width)
{
    const TileGeometry g = tileGeometry(data, QRect(0, 0, width, 1000));
    return int(std::ceil(std::max(g.height, g.middle.bottom() + kVerticalPadding + 2)));
}

QRect TaskListTile::completionButtonRect(const QRect &rect)
{
    return QRect(rect.left(), rect.top() + kVerticalPadding, kButtonSize, kButtonSize);
}

void TaskListTile::paint(QPainter &painter, const QRect &rect, const TaskListTileData &data, bool hovered,
                         bool buttonHovered)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    const TileGeometry g = tileGeometry(data, rect);
    const bool complete = data.task->completedAt.has_value();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintInk(painter, QRectF(rect), scheme.onSurface, inkState(hovered, false));
    QPainterPath buttonCircle;
    buttonCircle.addEllipse(QRectF(g.button).adjusted(2, 2, -2, -2));
    paintInk(painter, buttonCircle, scheme.onSurface, inkState(buttonHovered, false));
    const QRectF glyph(g.button.center().x() - 11, g.button.center().y() - 11, 22, 22);
    GlyphRenderer::instance().paint(painter, glyph,
                                    complete ? QStringLiteral("checkCircleFill") : QStringLiteral("circle"),
                                    glyphColors(complete ? scheme.primary : scheme.outline));
    QFont title = g.titleFont;
    title.setStrikeOut(complete);
    painter.setFont(title);
    painter.setPen(complete ? scheme.onSurfaceVariant : scheme.onSurface);
    double y = g.middle.top() + 2;
    for (const QString &line : g.titleLines) {
        painter.drawText(QRectF(g.middle.left(), y, g.middle.width(), g.titleLineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += g.titleLineHeight;
    }
    painter.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < g.dots.size(); ++i) {
        painter.setBrush(argb(quint32(data.labels[i].colorValue)));
        painter.drawEllipse(g.dots[i]);
    }
    painter.setFont(g.chipFont);
    for (const auto &[box, chip] : g.chips) {
        GlyphRenderer::instance().paint(painter, QRectF(box.left(), box.center().y() - 6.5, 13, 13), chip.glyph,
                                        glyphColors(chip.ink));
        painter.setPen(chip.ink);
        painter.drawText(box.adjusted(16, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, chip.text);
    }
    int i = 0;
    for (const auto &[uid, label] : data.task->assignees) {
        if (i == int(g.avatars.size()))
            break;
        paintMemberAvatar(painter, g.avatars[std::size_t(i++)], initialOf(label));
    }
    if (!g.more.isEmpty()) {
        painter.setFont(themeTextTheme().labelSmall().font());
        painter.setPen(scheme.onSurface);
        painter.drawText(g.more.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("+%1").arg(data.task->assignees.size() - 3));
    }
    painter.restore();
}

// ---------------------------------------------------------------------------------------

TaskListModel::TaskListModel(DataFor dataFor, QObject *parent)
    : rx::KeyedListModel<TaskListTileData, QString>(
          [](const TaskListTileData &row) { return row.task ? row.task->id : QString(); },
          [this](const TaskListTileData &row, int role) -> QVariant {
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

void TaskListModel::setFooter(const QString &text)
{
    if (text == _footer)
        return;
    const bool had = !_footer.isEmpty();
    _footer = text;
    if (had == !text.isEmpty()) {
        const int row = rowCount() - 1;
        emit dataChanged(index(row), index(row));
        return;
    }
    std::vector<SharedTask> tasks;
    tasks.reserve(rows().size());
    for (const TaskListTileData &row : rows())
        if (row.task)
            tasks.push_back(row.task);
    _setTasks(tasks);
}

namespace {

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
    std::vector<const T *> wanted;
    wanted.reserve(tasks.size() + 1);
    for (const T &task : tasks)
        wanted.push_back(&task);
    if (!_footer.isEmpty())
        wanted.push_back(nullptr);
    setRowsFrom(
        wanted, [](const T *task) { return task ? listedTaskOf(*task).id : QString(); },
        [](const TaskListTileData &row, const T *task) {
            return task ? row.task && rowShowsTask(row.task, *task) : !row.task;
        },
        [this](const T *task) { return task ? _dataFor(listedShared(*task)) : TaskListTileData{}; });
}

void TaskListModel::refreshAll()
{
    updateRows([this](TaskListTileData &row) {
        if (!row.task)
            return false;
        row = _dataFor(row.task);
        return true;
    });
}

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
    const auto *model = qobject_cast<const TaskListModel *>(index.model());
    if (!model)
        return;
    if (model->isFooter(index.row())) {
        // A text button centred in 12 of padding.
        const AppTheme &theme = currentTheme();
        const QFont font = theme.textTheme.labelLarge().font();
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
    const QRect rect = option.rect.adjusted(0, 0, 0, -1);
    const QPoint mouse = option.widget ? option.widget->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
    const bool hovered = option.state & QStyle::State_MouseOver;
    TaskListTile::paint(*painter, rect, model->tile(index.row()), hovered,
                        hovered && TaskListTile::completionButtonRect(rect).contains(mouse));
    if (index.row() + 1 < model->taskCount()) {
        painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1),
                          currentTheme().colorScheme.outlineVariant);
    }
    if (option.state & QStyle::State_HasFocus) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(currentTheme().colorScheme.primary, 2));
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
    const int width = view ? view->viewport()->width() : std::max(option.rect.width(), 200);
    if (!model)
        return {width, 44};
    if (model->isFooter(index.row()))
        return {width, 12 + 40 + 12};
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
    _stack->addWidget(emptyBox);

    _model = new TaskListModel(
        [this](const SharedTask &task) {
            TaskListTileData data{.task = task, .labels = resolvedTaskLabels(*task, _project)};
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
        async::spawn(_store->toggleTaskComplete(task), "TaskListView.toggle");
    });
    _stack->addWidget(_list);

    _watch = rx::autorun("TaskListView", [this] { _render(); });
}

TaskListView::~TaskListView()
{
    _watch.dispose();
}

void TaskListView::_render()
{
    std::optional<Project> project = _store->project.get();
    if (!project)
        project = _initialProject;
    const bool labelsChanged = !project || !_project || project->labels != _project->labels;
    _project = std::move(project);
    const std::vector<SharedTask> &tasks = _store->filteredSortedTasks.get();
    const bool filtered = _store->hasActiveFilters.get();
    if (labelsChanged)
        _model->refreshAll();
    _model->setTasks(tasks);
    // A row follows its blockers, which may change without the row's own task changing.
    _model->refreshBlocked();
    _empty->setText(filtered ? QStringLiteral("No tasks match your filters") : QStringLiteral("No tasks yet"));
    _stack->setCurrentIndex(tasks.empty() ? 0 : 1);
}

QStringList TaskListView::shownTaskIds() const
{
    QStringList ids;
    for (int row = 0; row < _model->taskCount(); ++row)
        ids << _model->tile(row).task->id;
    return ids;
}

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
    setUniformItemSizes(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSpacing(space::none);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setAccessibleName(QStringLiteral("Tasks"));
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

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
    const QString pressed = std::exchange(_pressedTaskId, QString());
    if (_model->isFooter(index.row())) {
        emit footerActivated();
        return;
    }
    const SharedTask task = _model->tile(index.row()).task;
    // The row released on must be the one pressed, even when the rows moved in between.
    if (task->id != pressed)
        return;
    const QRect rect = visualRect(index).adjusted(0, 0, 0, -1);
    if (TaskListTile::completionButtonRect(rect).contains(event->position().toPoint()))
        emit completionToggled(*task);
    else
        emit taskActivated(*task);
}

void TaskRowsView::mouseMoveEvent(QMouseEvent *event)
{
    QListView::mouseMoveEvent(event);
    viewport()->update();
}

bool TaskRowsView::viewportEvent(QEvent *event)
{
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

void TaskRowsView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex index = currentIndex();
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (index.isValid() && _model->isFooter(index.row()) && (enter || event->key() == Qt::Key_Space)) {
        emit footerActivated();
        return;
    }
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
