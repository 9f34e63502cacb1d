/*
 * Shows a project as columns of painted task cards and lets the pointer drag a card to another
 * place. The board holds the project, an index of the tasks and the one drag in progress; the
 * columns keep laid-out cards and pass their mouse events up, because a drag crosses columns. New
 * content must reach the board's index before the columns, whose layouts ask the board for labels
 * and blockers. A drop only asks the store to move the task: the cards change place when new
 * content is set.
 */
#include "app/screens/board/board_view.h"

#include "app/shell/widgets/v_glyph.h"
#include "app/stores/board_store.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/network_image_cache.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/snack_bar.h"
#include "lib/async/spawn.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace veltrana {

namespace {

// The image of the dragged card that follows the pointer.
class DragFeedback final : public QWidget
{
public:
    DragFeedback(QPixmap pixmap, QWidget *parent) : QWidget(parent), _pixmap(std::move(pixmap))
    {
        setObjectName(QStringLiteral("dragFeedback"));
        // The image lies under the pointer, and must not take the mouse events meant for the board
        // below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        // The pixmap is in device pixels: one 560 wide at a ratio of 2 makes a widget 280 wide.
        resize(_pixmap.deviceIndependentSize().toSize());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setOpacity(0.9);
        painter.drawPixmap(0, 0, _pixmap);
    }

private:
    QPixmap _pixmap;
};

} // namespace

// ---------------------------------------------------------------------------------------
// BoardColumnView

BoardColumnView::BoardColumnView(BoardView *board, QString columnId, QWidget *parent)
    : QAbstractScrollArea(parent), _board(board), _columnId(std::move(columnId))
{
    setObjectName(QStringLiteral("columnCards:") + _columnId);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // When the bar appears or goes the viewport changes width, and resizeEvent() lays the cards
    // out again.
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Tasks"));
    viewport()->setMouseTracking(false);
    verticalScrollBar()->setSingleStep(24);
}

QStringList BoardColumnView::taskIds() const
{
    QStringList ids;
    for (const SharedTask &task : _tasks)
        ids << task->id;
    return ids;
}

double BoardColumnView::_cardWidth() const
{
    // The floor keeps the layout width positive while the viewport has no useful size yet.
    return std::max(40.0, double(viewport()->width()) - kPadLeft - kPadRight);
}

// Gathers what a card's layout needs beyond the task itself. A cover has three outcomes: cached
// and shown, cached as a null image and left out, or not cached, which starts a load and lays the
// column out again when it ends.
TaskCardData BoardColumnView::_dataFor(const SharedTask &task)
{
    TaskCardData data{.task = task, .labels = _board->labelsOf(*task), .openBlockers = _board->openBlockerCount(*task)};
    if (const auto cover = task->coverImage()) {
        const QUrl url(cover->url);
        // The box is in device pixels, so that the cover stays sharp on a dense screen.
        const QSize box = (QSizeF(TaskCardLayout::kCardWidth, TaskCardLayout::kCoverHeight) * devicePixelRatioF())
                              .toSize();
        if (const auto image = NetworkImageCache::instance().cachedScaled(url, box)) {
            if (!image->isNull()) {
                data.cover = TaskCardData::Cover::shown;
                data.coverImage = *image;
            }
        } else {
            data.cover = TaskCardData::Cover::loading;
            // The column may be deleted before the image arrives.
            QPointer<BoardColumnView> self(this);
            NetworkImageCache::instance().loadScaled(url, box, this, [self](const QImage &) {
                if (self)
                    self->relayout();
            });
        }
    }
    return data;
}

// Replaces the column's tasks, moving over the layouts that still hold and building the others.
// The board's task index and project must be up to date before this is called.
void BoardColumnView::setTasks(std::vector<SharedTask> tasks)
{
    // Cards of tasks that did not change (the same object) keep their layout.
    QHash<QString, std::size_t> previous;
    previous.reserve(qsizetype(_cards.size()));
    for (std::size_t i = 0; i < _cards.size(); ++i)
        previous.insert(_cards[i].task->id, i);
    const double width = _cardWidth();
    std::vector<Card> cards;
    cards.reserve(tasks.size());
    const QDateTime now = appNow();
    // A column whose cards all stay as they were, in the same places, is not painted again.
    bool unchanged = tasks.size() == _cards.size();
    for (const SharedTask &task : tasks) {
        const auto found = previous.constFind(task->id);
        // The pointers are compared, not the contents: a changed task is expected as a new object.
        // Labels and blockers need their own test, since they also depend on the project and on
        // other tasks; a task that has none skips the lookup.
        if (found != previous.cend() && _cards[*found].layout.width == width &&
            _cards[*found].generation == Theme::instance().generation() && _cards[*found].task == task &&
            (task->blockedByIds.isEmpty() || _cards[*found].openBlockers == _board->openBlockerCount(*task)) &&
            (task->labelIds.isEmpty() || _cards[*found].labels == _board->labelsOf(*task))) {
            // The old index must equal the new place. When A, B, C becomes A, C, B, card C had
            // index 2 and now goes to place 1, so the column is painted again.
            unchanged = unchanged && *found == cards.size();
            cards.push_back(std::move(_cards[*found]));
            continue;
        }
        unchanged = false;
        TaskCardData data = _dataFor(task);
        TaskCardLayout layout = TaskCardLayout::build(data, width, now);
        cards.push_back(
            Card{task, std::move(layout), 0, std::move(data.labels), data.openBlockers, Theme::instance().generation()});
    }
    _cards = std::move(cards);
    _tasks = std::move(tasks);
    // The tops, the content height and the focus still hold, as every card was moved over to the
    // place it had.
    if (unchanged)
        return;
    // Cards are stacked by their full layout height, which includes the gap below. The tops
    // therefore rise down the list, which the binary searches in cardAt() and paintEvent() rely
    // on.
    double y = kPadTop;
    for (Card &card : _cards) {
        card.top = y;
        y += card.layout.height();
    }
    _contentHeight = y + kPadBottom;
    // The focus is a place, not a task: it stays at its index when cards move. An emptied column
    // gets -1, meaning no card.
    if (_focused >= int(_cards.size()))
        _focused = int(_cards.size()) - 1;
    _updateScroll();
    viewport()->update();
}

// Builds each layout again from the tasks already held, for changes that bring no new task
// objects: another width, another theme, a cover that arrived.
void BoardColumnView::_layoutAll()
{
    const double width = _cardWidth();
    const QDateTime now = appNow();
    double y = kPadTop;
    for (Card &card : _cards) {
        TaskCardData data = _dataFor(card.task);
        card.layout = TaskCardLayout::build(data, width, now);
        card.labels = std::move(data.labels);
        card.generation = Theme::instance().generation();
        card.top = y;
        y += card.layout.height();
    }
    _contentHeight = y + kPadBottom;
    _updateScroll();
    viewport()->update();
}

void BoardColumnView::relayout()
{
    _layoutAll();
}

void BoardColumnView::_updateScroll()
{
    verticalScrollBar()->setPageStep(viewport()->height());
    // Rounded up so that the last fraction of a pixel can be reached: content of 900.4 in a
    // viewport of 600 gives a range of 0 to 301. Content that fits gives 0.
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(_contentHeight)) - viewport()->height()));
}

// Reads the count kept with the card when it was built, not the board's present one; -1 means the
// task is not in this column, while 0 means nothing blocks it.
int BoardColumnView::shownOpenBlockers(const QString &taskId) const
{
    for (const Card &card : _cards)
        if (card.task->id == taskId)
            return card.openBlockers;
    return -1;
}

std::optional<QColor> BoardColumnView::shownDueInk(const QString &taskId) const
{
    for (const Card &card : _cards) {
        if (card.task->id != taskId || !card.task->dueDate)
            continue;
        // The layout does not mark which piece is the date, so it is found by its text, formatted
        // as here. The first equal text piece wins.
        const QString due = numericMonthDay(*card.task->dueDate);
        for (const TaskCardPiece &piece : card.layout.pieces)
            if (piece.kind == TaskCardPiece::Kind::text && piece.text == due)
                return piece.ink;
    }
    return std::nullopt;
}

// In viewport coordinates, so it moves with scrolling. It covers the card without the gap below,
// and is empty for a task not in this column.
QRect BoardColumnView::cardRect(const QString &taskId) const
{
    const int offset = verticalScrollBar()->value();
    for (const Card &card : _cards)
        if (card.task->id == taskId)
            return QRectF(kPadLeft, card.top - offset, card.layout.width, card.layout.cardHeight).toAlignedRect();
    return {};
}

int BoardColumnView::cardAt(QPoint viewportPos) const
{
    // From here on y counts from the top of the content, as the cards' tops do.
    const double y = viewportPos.y() + verticalScrollBar()->value();
    if (viewportPos.x() < 0 || viewportPos.x() >= viewport()->width())
        return -1;
    // The card and the gap below it belong together, so the whole column is covered.
    const auto it = std::upper_bound(_cards.begin(), _cards.end(), y,
                                     [](double value, const Card &card) { return value < card.top; });
    // Above the first card. Otherwise the card before the one found holds y: with tops 8, 108 and
    // 208, a y of 150 finds index 2, and the answer is 1.
    if (it == _cards.begin())
        return -1;
    const Card &card = *(it - 1);
    // Only the last card can fail this, when the point is in the empty space below it.
    if (y >= card.top + card.layout.height())
        return -1;
    return int(it - _cards.begin()) - 1;
}

void BoardColumnView::_updateCard(const std::optional<QString> &taskId)
{
    // The card and the focus ring around it.
    if (taskId)
        if (const QRect rect = cardRect(*taskId); !rect.isEmpty())
            viewport()->update(rect.adjusted(-2, -2, 2, 2));
}

void BoardColumnView::setDropIndicator(std::optional<QString> beforeTaskId)
{
    if (_indicator == beforeTaskId)
        return;
    // The card losing the mark is repainted as well as the one gaining it, so its id is used
    // before it is overwritten.
    _updateCard(_indicator);
    _indicator = std::move(beforeTaskId);
    _updateCard(_indicator);
}

void BoardColumnView::setDraggedTask(std::optional<QString> taskId)
{
    if (_dragged == taskId)
        return;
    _updateCard(_dragged);
    _dragged = std::move(taskId);
    _updateCard(_dragged);
}

void BoardColumnView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &scheme = currentTheme().colorScheme;
    const int offset = verticalScrollBar()->value();
    const QRect dirty = event->rect();
    // Widened by 8 pixels so that a card whose focus ring reaches into the dirty area is painted
    // too.
    const double from = dirty.top() + offset - 8;
    const double to = dirty.bottom() + offset + 8;
    auto it = std::upper_bound(_cards.begin(), _cards.end(), from,
                               [](double value, const Card &card) { return value < card.top; });
    // The search finds the first card that starts below the area's top; the one before it may
    // still reach into the area.
    if (it != _cards.begin())
        --it;
    for (; it != _cards.end() && it->top <= to; ++it) {
        const QPointF origin(kPadLeft, it->top - offset);
        const bool dragged = _dragged && *_dragged == it->task->id;
        if (dragged)
            painter.setOpacity(0.35);
        it->layout.paintCached(painter, origin);
        // Restored for the marks and for the cards that follow a dragged one.
        painter.setOpacity(1);
        if (_indicator && *_indicator == it->task->id) {
            QPainterPath card;
            card.addRoundedRect(QRectF(origin, QSizeF(it->layout.width, it->layout.cardHeight)), TaskCardLayout::kRadius,
                                TaskCardLayout::kRadius);
            painter.save();
            // Clips the straight bar to the card's rounded top corners.
            painter.setClipPath(card);
            painter.fillRect(QRectF(origin, QSizeF(it->layout.width, 3)), scheme.primary);
            painter.restore();
        }
        if (hasFocus() && int(it - _cards.begin()) == _focused) {
            painter.setPen(QPen(scheme.primary, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(origin, QSizeF(it->layout.width, it->layout.cardHeight)).adjusted(-1, -1, 1, 1),
                                    TaskCardLayout::kRadius + 1, TaskCardLayout::kRadius + 1);
        }
    }
}

void BoardColumnView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The cards share one width, so the first speaks for all. A change of height alone leaves the
    // layouts valid and only alters the scroll range.
    if (!_cards.empty() && std::abs(_cards.front().layout.width - _cardWidth()) > 0.5)
        _layoutAll();
    else
        _updateScroll();
}

void BoardColumnView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    _pressed = cardAt(event->position().toPoint());
    if (_pressed >= 0) {
        // cardAt() counts the gap below a card as part of it, so a press is checked against the
        // card's own rectangle.
        const QRect rect = cardRect(_cards[std::size_t(_pressed)].task->id);
        if (!rect.contains(event->position().toPoint()))
            _pressed = -1; // the gap below a card
    }
    _pressPos = event->position().toPoint();
    // The id is kept beside the index because new content may reorder the cards before the button
    // is released.
    _pressedTaskId = _pressed >= 0 ? _cards[std::size_t(_pressed)].task->id : QString();
    if (_pressed >= 0) {
        _focused = _pressed;
        // Only arms the drag. The board starts it once the pointer has moved far enough, so this
        // may still become a click.
        _board->cardPressed(this, _pressed, event->globalPosition().toPoint());
    }
    event->accept();
}

// With mouse tracking off, moves come only while a button is held, and Qt sends them to the column
// pressed even when the pointer is over another. The board therefore gets global positions.
void BoardColumnView::mouseMoveEvent(QMouseEvent *event)
{
    _board->pointerMoved(event->globalPosition().toPoint());
    event->accept();
}

void BoardColumnView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Asked first, because pointerReleased() ends the drag and the answer would then be false,
    // turning a drop into a click.
    const bool dragging = _board->isDragging();
    _pressed = -1;
    const QString pressed = std::exchange(_pressedTaskId, QString());
    _board->pointerReleased(event->globalPosition().toPoint());
    // The card released on must be the one pressed, even when the cards moved in between.
    const int released = cardAt(event->position().toPoint());
    if (!dragging && !pressed.isEmpty() && released >= 0 && released < int(_cards.size()) &&
        _cards[std::size_t(released)].task->id == pressed)
        emit _board->taskActivated(pressed);
    event->accept();
}

// The arrows move the focus and scroll it into view; Enter and Space open the focused card. An
// empty column leaves its keys to the base class.
void BoardColumnView::keyPressEvent(QKeyEvent *event)
{
    if (_cards.empty()) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Down:
        // With no card focused the index is -1, so the first Down goes to card 0.
        _focused = std::min(int(_cards.size()) - 1, _focused + 1);
        break;
    case Qt::Key_Up:
        _focused = std::max(0, _focused - 1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (_focused >= 0)
            emit _board->taskActivated(_cards[std::size_t(_focused)].task->id);
        return;
    case Qt::Key_Escape:
        _board->cancelDrag();
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    if (_focused < 0)
        _focused = 0;
    const Card &card = _cards[std::size_t(_focused)];
    const int offset = verticalScrollBar()->value();
    // Scrolls only as far as needed. A card from 700 to 800 in a viewport of 600 that shows 0 to
    // 600 moves the bar to 200 plus the bottom padding.
    if (card.top < offset)
        verticalScrollBar()->setValue(int(card.top - kPadTop));
    else if (card.top + card.layout.cardHeight > offset + viewport()->height())
        verticalScrollBar()->setValue(int(card.top + card.layout.cardHeight - viewport()->height() + kPadBottom));
    viewport()->update();
}

void BoardColumnView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // The ring is painted only while the column has focus, so it must be wiped when the focus
    // goes.
    viewport()->update();
}

// ---------------------------------------------------------------------------------------
// BoardColumnWidget

BoardColumnWidget::BoardColumnWidget(BoardView *board, const KanbanColumn &column, QWidget *parent)
    : QWidget(parent), _columnId(column.id), _columnTitle(column.title)
{
    setObjectName(QStringLiteral("boardColumn:") + column.id);
    setFixedWidth(kWidth);
    setAttribute(Qt::WA_NoSystemBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(insets::none);
    layout->setSpacing(space::none);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(space::l, space::m, space::s, space::xs);
    header->setSpacing(space::none);
    _title = new TextLabel(TextRole::titleSmall, QString(), this);
    _title->setObjectName(QStringLiteral("columnTitle"));
    _title->setWeight(700);
    _title->setElideMode(Qt::ElideRight);
    header->addWidget(_title, 1);
    _add = new IconButton(QStringLiteral("add"), QStringLiteral("Add task"), IconButtonSize::medium, this);
    _add->setObjectName(QStringLiteral("addTaskButton"));
    header->addWidget(_add);
    _menu = new IconButton(QStringLiteral("more"), QStringLiteral("Column actions"), IconButtonSize::medium, this);
    _menu->setObjectName(QStringLiteral("columnMenuButton"));
    header->addWidget(_menu);
    layout->addLayout(header);
    _cards = new BoardColumnView(board, column.id, this);
    layout->addWidget(_cards, 1);
    // Laid over the cards' viewport, outside any layout, which is why its geometry is set by hand
    // below.
    _empty = new TextLabel(TextRole::bodySmall, QStringLiteral("Drop tasks here"), _cards->viewport());
    _empty->setObjectName(QStringLiteral("emptyColumn"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    // Presses and moves go through the label to the column beneath it.
    _empty->setAttribute(Qt::WA_TransparentForMouseEvents);
    _empty->setGeometry(0, 0, kWidth, _empty->sizeHint().height() + 32);
    _empty->setContentsMargins(insets::all(space::l));
    connect(_add, &QToolButton::clicked, board, [board, id = column.id] { emit board->addTaskRequested(id); });
    // The captured pointer is good whenever the signal comes, since the button is a child of this
    // widget.
    connect(_menu, &QToolButton::clicked, board,
            [board, this] { emit board->columnMenuRequested(_columnId, _menu); });
    _renderTitle();
}

void BoardColumnWidget::setColumn(const KanbanColumn &column)
{
    // The id is not compared: the board picks the widget by the column's id, so only the title can
    // differ.
    if (column.title == _columnTitle)
        return;
    _columnTitle = column.title;
    _renderTitle();
}

void BoardColumnWidget::setTasks(std::vector<SharedTask> tasks)
{
    // Read before the tasks are moved away on the next line. The title comes last because it takes
    // its count from the cards.
    _empty->setVisible(tasks.empty());
    _cards->setTasks(std::move(tasks));
    _renderTitle();
}

void BoardColumnWidget::_renderTitle()
{
    _title->setText(QStringLiteral("%1  ·  %2").arg(_columnTitle).arg(_cards->tasks().size()));
    _title->setToolTip(plainToolTip(_columnTitle));
}

void BoardColumnWidget::setHighlighted(bool on)
{
    if (_highlighted == on)
        return;
    _highlighted = on;
    // Only the border changes: the ring it is drawn in and the rounded corners, not the cards
    // inside.
    const QRect box = rect();
    QRegion ring = QRegion(box).subtracted(QRegion(box.adjusted(3, 3, -3, -3)));
    const QSize corner(16, 16);
    // QRect::right() is the last pixel inside: in a box 300 wide it is 299, and a corner starting
    // at 299 - 15 = 284 covers 284 to 299.
    for (const QPoint at : {box.topLeft(), QPoint(box.right() - 15, box.top()), QPoint(box.left(), box.bottom() - 15),
                            QPoint(box.right() - 15, box.bottom() - 15)})
        ring += QRect(at, corner);
    update(ring);
}

void BoardColumnWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &scheme = currentTheme().colorScheme;
    // Pulled in by 1 so that the pen of 2 falls wholly inside the widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(scheme.surfaceContainerLow, 0.75));
    painter.drawRoundedRect(box, corner::l, corner::l);
    if (_highlighted) {
        painter.setPen(QPen(scheme.primary, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, corner::l, corner::l);
    }
}

// ---------------------------------------------------------------------------------------
// BoardView

BoardView::BoardView(std::shared_ptr<BoardStore> store, QWidget *parent) : QScrollArea(parent), _store(std::move(store))
{
    setObjectName(QStringLiteral("boardView"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // Each column scrolls its own cards; the board itself moves only sideways.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    _row = new QWidget;
    _row->setObjectName(QStringLiteral("boardRow"));
    _row->setAutoFillBackground(false);
    auto *row = new QHBoxLayout(_row);
    row->setContentsMargins(insets::all(space::m));
    row->setSpacing(space::m);
    row->addStretch(1);
    setWidget(_row);
    _row->installEventFilter(this);
    viewport()->installEventFilter(this);
    // About sixty steps a second while a drag is on.
    _scrollTimer.setInterval(16);
    connect(&_scrollTimer, &QTimer::timeout, this, &BoardView::_autoScroll);
    // Layouts hold the colours they were built with, so a new theme needs them built again and not
    // just repainted.
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        for (BoardColumnWidget *column : _columns)
            column->cards()->relayout();
    });
}

BoardView::~BoardView()
{
    delete _feedback;
}

// The store's project comes before the one last set as content. The answer is empty when there is
// neither, and callers then use the task's own project.
QString BoardView::boardId() const
{
    if (_store->projectId())
        return *_store->projectId();
    return _project ? _project->id : QString();
}

BoardColumnWidget *BoardView::column(const QString &columnId) const
{
    for (BoardColumnWidget *column : _columns)
        if (column->columnId() == columnId)
            return column;
    return nullptr;
}

int BoardView::openBlockerCount(const ProjectTask &task) const
{
    int open = 0;
    for (const QString &id : task.blockedByIds) {
        const auto blocker = _taskIndex.constFind(id);
        // A blocker the index does not know counts as not blocking. Of three blockers, one open,
        // one completed and one unknown, the answer is 1.
        if (blocker != _taskIndex.cend() && !(*blocker)->completedAt)
            ++open;
    }
    return open;
}

std::vector<TaskLabel> BoardView::labelsOf(const ProjectTask &task) const
{
    return resolvedTaskLabels(task, _project);
}

// Brings the board to a new project and task list: columns first, then the task index, then each
// column's cards. It may run in the middle of a drag, which goes on unless its source column or
// its task is gone.
void BoardView::setContent(const std::optional<Project> &project, const std::vector<SharedTask> &tasks, TaskSort sort)
{
    _project = project;
    _sort = sort;
    ++_generation;
    const QList<KanbanColumn> columns = project ? project->columns : QList<KanbanColumn>();
    auto *row = static_cast<QHBoxLayout *>(_row->layout());

    // Columns in the project's order; the widgets of kept columns stay.
    std::vector<BoardColumnWidget *> next;
    QPointer<BoardColumnWidget> added;
    for (const KanbanColumn &column : columns) {
        // Written with this-> because the loop variable hides the method of the same name.
        BoardColumnWidget *widget = this->column(column.id);
        if (!widget) {
            widget = new BoardColumnWidget(this, column, _row);
            added = widget;
        }
        widget->setColumn(column);
        next.push_back(widget);
    }
    for (BoardColumnWidget *old : _columns)
        if (std::find(next.begin(), next.end(), old) == next.end()) {
            // Cancelled while _columns still holds the old widgets, so that _endDrag() clears
            // their marks too.
            if (_drag && _drag->sourceColumn == old->columnId())
                cancelDrag();
            old->hide();
            // Deleted from the event loop, as one of the widget's own handlers may be running.
            old->deleteLater();
        }
    _columns = std::move(next);
    while (row->count() > 0)
        row->takeAt(0);
    for (BoardColumnWidget *widget : _columns)
        row->addWidget(widget);
    row->addStretch(1);

    // Filled before the columns get their tasks, as their layouts count open blockers through it.
    // It takes the store's tasks and not the ones passed in, so a blocker counts even when it is
    // not shown.
    _taskIndex.clear();
    for (const SharedTask &task : _store->tasks.items())
        _taskIndex.insert(task->id, task);

    // One pass over the tasks, each to its column on this board.
    const QString board = boardId();
    QHash<QString, std::vector<SharedTask>> byColumn;
    // A task with no column on this board is left out, and one whose column has no widget is never
    // taken from the map.
    for (const SharedTask &task : tasks)
        if (const auto column = task->columnIdOn(board.isEmpty() ? task->projectId : board))
            byColumn[*column].push_back(task);
    for (BoardColumnWidget *widget : _columns) {
        // take() answers an empty list for a column without tasks, which clears the cards it had.
        widget->setTasks(byColumn.take(widget->columnId()));
        widget->show();
    }
    if (_drag && !_store->sharedTaskById(_drag->taskId))
        cancelDrag(); // the task went away
    // The request stays set until content with a new column arrives, and is used up by it.
    if (added && _revealNewColumn) {
        _revealNewColumn = false;
        // Once the row is laid out with it.
        QTimer::singleShot(0, this, [this, added] {
            // Another setContent() may have removed the column before this runs.
            if (added)
                ensureWidgetVisible(added, 0, 0);
        });
    }
}

// Remembers the press without starting the drag. The index must be a valid one in the column's
// tasks. The grab offset is where in the card the pointer took hold: a press at (50, 130) on a
// card at (12, 108) gives (38, 22).
void BoardView::cardPressed(BoardColumnView *column, int index, QPoint globalPos)
{
    const ProjectTask &task = *column->tasks()[std::size_t(index)];
    const QRect card = column->cardRect(task.id);
    const QPoint local = column->viewport()->mapFromGlobal(globalPos);
    _drag = Drag{task.id, column->columnId(), globalPos, local - card.topLeft(), false, globalPos};
}

void BoardView::pointerMoved(QPoint globalPos)
{
    if (!_drag)
        return;
    _drag->lastGlobal = globalPos;
    if (!_drag->started) {
        // With a start distance of 10, a move of 4 across and 5 down adds up to 9 and is still a
        // click; 6 and 5 make 11 and start the drag.
        if ((globalPos - _drag->pressGlobal).manhattanLength() < QApplication::startDragDistance())
            return;
        // This may give the drag up. _track() can still follow, since _targetAt() then answers no
        // target.
        _startDrag();
    }
    _track(globalPos);
}

void BoardView::_startDrag()
{
    BoardColumnWidget *source = column(_drag->sourceColumn);
    // Looked up again by id, because the column or the task may have gone since the press.
    SharedTask task;
    if (source)
        for (const SharedTask &t : source->cards()->tasks())
            if (t->id == _drag->taskId)
                task = t;
    if (!task) {
        _drag.reset();
        return;
    }
    _drag->started = true;
    // The feedback is the card at the drag width, laid out afresh.
    TaskCardData data{.task = task, .labels = labelsOf(*task), .openBlockers = openBlockerCount(*task)};
    // No cover is put in the data here, so the image shows the card's text without waiting for a
    // picture.
    const TaskCardLayout layout = TaskCardLayout::build(data, TaskCardLayout::kCardWidth, appNow());
    delete _feedback;
    _feedback = new DragFeedback(TaskCard::render(layout, devicePixelRatioF()), this);
    _feedback->show();
    _feedback->raise();
    source->cards()->setDraggedTask(_drag->taskId);
    // Runs even while the pointer rests, so that holding it at an edge keeps scrolling.
    _scrollTimer.start();
}

void BoardView::_track(QPoint globalPos)
{
    if (_feedback)
        _feedback->move(mapFromGlobal(globalPos) - _drag->grabOffset - QPoint(2, 1));
    _showTarget(_targetAt(globalPos));
}

// Says where a drop here would put the task: before a given card, or into a column as a whole. It
// answers nothing outside the viewport, between columns, and wherever the drop would change
// nothing.
std::optional<BoardView::Target> BoardView::_targetAt(QPoint globalPos) const
{
    if (!_drag)
        return std::nullopt;
    if (!viewport()->rect().contains(viewport()->mapFromGlobal(globalPos)))
        return std::nullopt;
    const QString board = boardId();
    for (BoardColumnWidget *widget : _columns) {
        if (!widget->rect().contains(widget->mapFromGlobal(globalPos)))
            continue;
        BoardColumnView *cards = widget->cards();
        const std::vector<SharedTask> &shown = cards->tasks();
        const bool manual = _sort == TaskSort::manualOrder;
        const SharedTask task = _store->sharedTaskById(_drag->taskId);
        // False as well when the store no longer has the task.
        const bool ownColumn = task && task->columnIdOn(board.isEmpty() ? task->projectId : board) == widget->columnId();
        const int index = cards->cardAt(cards->viewport()->mapFromGlobal(globalPos));
        if (index >= 0) {
            const ProjectTask &over = *shown[std::size_t(index)];
            if (over.id == _drag->taskId)
                return std::nullopt; // onto itself
            // In manual order A, B, C with A dragged, B gives nothing, as A is right above it; C
            // gives a place before C; the space below gives the column itself.
            if (manual) {
                // Onto the card right below it: it is there already.
                if (ownColumn && index > 0 && shown[std::size_t(index - 1)]->id == _drag->taskId)
                    return std::nullopt;
                return Target{widget->columnId(), over.id};
            }
        }
        if (ownColumn) {
            // Under a sort the column is all a drop changes; the last card of a column
            // dropped on its own column stays where it is.
            if (!manual || (!shown.empty() && shown.back()->id == _drag->taskId))
                return std::nullopt;
        }
        // Also reached over a card when the tasks are sorted: the drop then goes to the column,
        // not to a place in it.
        return Target{widget->columnId(), std::nullopt};
    }
    return std::nullopt;
}

void BoardView::_showTarget(const std::optional<Target> &target)
{
    _target = target;
    // Every column is told, so the one the pointer left loses its mark. A column shows either its
    // border or a bar on a card, not both.
    for (BoardColumnWidget *widget : _columns) {
        const bool here = target && target->columnId == widget->columnId();
        widget->setHighlighted(here && !target->beforeTaskId);
        widget->cards()->setDropIndicator(here ? target->beforeTaskId : std::nullopt);
    }
}

// One step of scrolling near an edge, taken from the last known pointer position, since a resting
// pointer sends no events.
void BoardView::_autoScroll()
{
    if (!_drag || !_drag->started) {
        _scrollTimer.stop();
        return;
    }
    const QPoint local = viewport()->mapFromGlobal(_drag->lastGlobal);
    const int width = viewport()->width();
    int dx = 0;
    // The step grows with the depth in the zone: 20 pixels in gives 10, the least is 2, and the
    // clamp below stops it at 24.
    if (local.x() < kEdgeScrollZone)
        dx = -std::max(2, (kEdgeScrollZone - std::max(0, local.x())) / 2);
    else if (local.x() > width - kEdgeScrollZone)
        dx = std::max(2, (local.x() - (width - kEdgeScrollZone)) / 2);
    bool moved = false;
    if (dx != 0) {
        QScrollBar *bar = horizontalScrollBar();
        const int before = bar->value();
        bar->setValue(before + std::clamp(dx, -24, 24));
        moved = bar->value() != before;
    }
    for (BoardColumnWidget *widget : _columns) {
        BoardColumnView *cards = widget->cards();
        const QPoint inside = cards->viewport()->mapFromGlobal(_drag->lastGlobal);
        if (inside.x() < 0 || inside.x() >= cards->viewport()->width())
            continue;
        const int height = cards->viewport()->height();
        int dy = 0;
        // The zone reaches 32 pixels to both sides of the edge, so it also works over the column's
        // header. At y = 10 the step is 11 upwards; at y = -31 it is 31, cut to 24.
        if (inside.y() < 32 && inside.y() > -32)
            dy = -std::max(2, (32 - inside.y()) / 2);
        else if (inside.y() > height - 32 && inside.y() < height + 32)
            dy = std::max(2, (inside.y() - (height - 32)) / 2);
        if (dy != 0) {
            QScrollBar *bar = cards->verticalScrollBar();
            const int before = bar->value();
            bar->setValue(before + std::clamp(dy, -24, 24));
            moved = moved || bar->value() != before;
        }
    }
    // The cards have moved under a resting pointer, so the target is worked out again. At the end
    // of a scroll range nothing moves and this is skipped.
    if (moved)
        _track(_drag->lastGlobal);
}

void BoardView::pointerReleased(QPoint globalPos)
{
    if (!_drag)
        return;
    // Never became a drag: the column that got the press treats it as a click.
    if (!_drag->started) {
        _drag.reset();
        return;
    }
    _drag->lastGlobal = globalPos;
    // Both the target and the id are taken before _endDrag(), which resets the drag they come
    // from.
    const std::optional<Target> target = _targetAt(globalPos);
    const QString taskId = _drag->taskId;
    _endDrag();
    if (!target)
        return;
    const std::optional<ProjectTask> task = _store->taskById(taskId);
    if (!task)
        return;
    std::optional<ProjectTask> before;
    if (target->beforeTaskId) {
        before = _store->taskById(*target->beforeTaskId);
        // The card to drop before has gone. Going on with an empty value would ask for the same
        // move as a drop on the whole column.
        if (!before)
            return;
    }
    spawnReportingFailure(this, _store->moveTask(*task, target->columnId, before),
                          QStringLiteral("Could not move task"), "ProjectBoard.moveTask");
}

// Ends the drag without asking the store for anything; harmless when there is none.
void BoardView::cancelDrag()
{
    if (_drag)
        _endDrag();
}

// Clears every trace of the drag in all columns, whichever of them was marked. Callers copy what
// they still need from _drag first.
void BoardView::_endDrag()
{
    _scrollTimer.stop();
    if (_feedback) {
        _feedback->hide();
        _feedback->deleteLater();
        _feedback = nullptr;
    }
    for (BoardColumnWidget *widget : _columns) {
        widget->setHighlighted(false);
        widget->cards()->setDropIndicator(std::nullopt);
        widget->cards()->setDraggedTask(std::nullopt);
    }
    _target.reset();
    _drag.reset();
}

bool BoardView::eventFilter(QObject *watched, QEvent *event)
{
    // Takes the moves and the release that reach the row or the viewport and not a column during a
    // drag. Answering true keeps them from the scroll area.
    if (_drag && (watched == _row || watched == viewport())) {
        if (event->type() == QEvent::MouseMove) {
            pointerMoved(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            pointerReleased(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
            return true;
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void BoardView::keyPressEvent(QKeyEvent *event)
{
    // For an Escape that reaches the board itself and not a column's cards; without a drag the key
    // goes on to the base class.
    if (event->key() == Qt::Key_Escape && _drag) {
        cancelDrag();
        return;
    }
    QScrollArea::keyPressEvent(event);
}

} // namespace veltrana
