/*
 * Lets the user change the workspace order by dragging rows or from the keyboard. Both ways end in
 * WorkspaceOrderModel::reorder, which only asks the store; the rows change when the store's list
 * does. In a drag, mousePressEvent notes whether the handle was hit, startDrag builds the lifted
 * image and the data, and dropMimeData turns the carried id back into a row. The delegate and the
 * drag image share one paint function, so a lifted row looks like a resting one.
 */
#include "app/screens/workspaces/reorder_workspaces_sheet.h"

#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/widgets/avatars.h"
#include "app/stores/workspace_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/row_geometry.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/row_styles.h"
#include "app/ui/theme/theme.h"

#include "lib/async/spawn.h"

#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// The corners of the row being dragged: the only lifted row of its kind, rounded a little less
// than a card (corner::m) so it still reads as a row.
constexpr double kDragRadius = 10;

// One row: the avatar, the name on one line, the handle.
void paintWorkspaceRow(QPainter &painter, const QRect &row, const Workspace &workspace, InkState ink)
{
    const AppTheme &theme = currentTheme();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    paintInk(painter, QRectF(row), theme.colorScheme.onSurface, ink);
    // The handle's glyph inside space::s on either side: its box is the row's trailing part.
    RowParts parts = RowParts::of(rowStyle::workspace);
    // The trailing box is as wide as the rectangle handleRect() tests, so the two widths must be
    // changed together.
    parts.trailing = QSize(rowTrailingGlyphSize + 2 * space::s, rowTrailingGlyphSize);
    const QFont font = theme.textTheme.bodyLarge().font();
    const PaintedRow painted = layOutPaintedRow(parts, row, workspace.name, font, 1);
    WorkspaceAvatar::paintInitials(painter, QRectF(painted.frame.leading), initialsOf(workspace.name));
    paintRowTexts(painter, painted, theme.textTheme.bodyLarge().color, theme.textTheme.bodyLarge().color);
    // Taking space::s off both sides leaves a square of rowTrailingGlyphSize for the glyph.
    const QRectF handle(painted.frame.trailing.adjusted(space::s, 0, -space::s, 0));
    GlyphRenderer::instance().paint(painter, handle, QStringLiteral("menu"),
                                    glyphColors(theme.colorScheme.onSurfaceVariant));
    painter.restore();
}

class WorkspaceRowDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        // The height is the same for every row; the list's uniform item sizes and its size hints
        // depend on that.
        return {option.rect.width(), rowStyle::workspace.minimumHeight};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The cast is unchecked: this delegate may serve only a view whose model is a
        // WorkspaceOrderModel itself, not a proxy over one.
        const auto *model = static_cast<const WorkspaceOrderModel *>(index.model());
        const Workspace &workspace = model->at(index.row());
        const bool emphasised = option.state & (QStyle::State_MouseOver | QStyle::State_Selected);
        paintWorkspaceRow(*painter, option.rect, workspace, inkState(emphasised, false));
        if (option.state & QStyle::State_HasFocus) {
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing, true);
            // The pen is 2 wide and drawn centred on its path, so insetting the rectangle by 1
            // keeps the whole focus ring inside the row.
            painter->setPen(QPen(currentTheme().colorScheme.primary, 2));
            painter->drawRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), corner::s, corner::s);
            painter->restore();
        }
    }
};

} // namespace

// ---- WorkspaceOrderModel --------------------------------------------------------------

WorkspaceOrderModel::WorkspaceOrderModel(std::shared_ptr<WorkspaceStore> store, QObject *parent)
    : rx::ListModel<Workspace, QString>(
          "ReorderWorkspacesSheet.workspaces",
          [weak = std::weak_ptr<WorkspaceStore>(store)]() -> std::vector<Workspace> {
              // The store is held weakly, and a disposed one is treated like one that is gone: the
              // list is then empty.
              const auto locked = weak.lock();
              return locked && !locked->isDisposed() ? locked->workspaces.items() : std::vector<Workspace>{};
          },
          [](const Workspace &workspace) { return workspace.id; },
          [](const Workspace &workspace, int role) -> QVariant {
              if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
                  return workspace.name;
              return {};
          },
          {}, parent),
      _store(store)
{
}

Qt::ItemFlags WorkspaceOrderModel::flags(const QModelIndex &index) const
{
    // Rows can be dragged but do not accept drops; only the invalid root index does. The view
    // therefore turns a drop over a row into a place above or below it.
    const Qt::ItemFlags base = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return index.isValid() ? base | Qt::ItemIsDragEnabled : Qt::ItemIsDropEnabled;
}

Qt::DropActions WorkspaceOrderModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

QStringList WorkspaceOrderModel::mimeTypes() const
{
    return {QString::fromLatin1(kMimeType)};
}

QMimeData *WorkspaceOrderModel::mimeData(const QModelIndexList &indexes) const
{
    if (indexes.isEmpty() || !indexes.first().isValid())
        return nullptr;
    auto *data = new QMimeData;
    // The id stays right if the store's list changes during the drag, while a row number could
    // come to mean another workspace.
    data->setData(QString::fromLatin1(kMimeType), at(indexes.first().row()).id.toUtf8());
    return data;
}

bool WorkspaceOrderModel::canDropMimeData(const QMimeData *data, Qt::DropAction action, int, int,
                                          const QModelIndex &) const
{
    return data && action == Qt::MoveAction && data->hasFormat(QString::fromLatin1(kMimeType));
}

bool WorkspaceOrderModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                       const QModelIndex &parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    const QString id = QString::fromUtf8(data->data(QString::fromLatin1(kMimeType)));
    const auto &list = rows();
    const auto found = std::find_if(list.begin(), list.end(), [&id](const Workspace &w) { return w.id == id; });
    if (found == list.end())
        return false; // a workspace that left meanwhile
    // Dropped on a row: before it; between rows: at that place; below the last: at the end.
    const int target = row >= 0 ? row : parent.isValid() ? parent.row() : rowCount();
    // The source row is looked up now, at the drop. With rows A, B, C, dragging A below C finds
    // row 0 and asks for reorder(0, 3); dragging C above A asks for reorder(2, 0).
    reorder(int(found - list.begin()), target);
    return true;
}

void WorkspaceOrderModel::reorder(int oldIndex, int newIndex)
{
    // The task is detached and its result is not awaited, so callers must not expect the rows to
    // have moved on return. Without a live store the request is dropped.
    if (const auto store = _store.lock(); store && !store->isDisposed())
        async::spawn(store->reorderWorkspaces(oldIndex, newIndex), "ReorderWorkspacesSheet.reorder");
}

// ---- WorkspaceOrderList ---------------------------------------------------------------

WorkspaceOrderList::WorkspaceOrderList(WorkspaceOrderModel *model, QWidget *parent)
    : QListView(parent), _model(model)
{
    setObjectName(QStringLiteral("workspaceOrder"));
    setModel(model);
    // setModel does not take ownership. The model arrives without a parent from
    // ReorderWorkspacesContent, so the list adopts it here.
    model->setParent(this);
    setItemDelegate(new WorkspaceRowDelegate(this));
    setFrameShape(QFrame::NoFrame);
    // Lets the view measure one row for all, which holds because the delegate's height is
    // constant.
    setUniformItemSizes(true);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Workspaces"));
    // Both size hints are computed from the row count, so the layout has to be told whenever that
    // count may have changed.
    const auto grow = [this] { updateGeometry(); };
    connect(model, &QAbstractItemModel::rowsInserted, this, grow);
    connect(model, &QAbstractItemModel::rowsRemoved, this, grow);
    connect(model, &QAbstractItemModel::modelReset, this, grow);
}

QRect WorkspaceOrderList::handleRect(const QRect &row) const
{
    const int width = rowTrailingGlyphSize + 2 * space::s;
    // QRect::right() is the last pixel inside, hence the + 1: in a row from x 0 to 319, a handle
    // 40 wide starts at 280 and ends at 319.
    return {row.right() - width + 1, row.top(), width, row.height()};
}

QSize WorkspaceOrderList::sizeHint() const
{
    // At least one row's height, so an empty list does not collapse to nothing.
    return {320, std::max(1, _model->rowCount()) * rowStyle::workspace.minimumHeight};
}

QSize WorkspaceOrderList::minimumSizeHint() const
{
    // Between one and three rows: 0 rows ask for one, 2 for two, 7 for three. Beyond that the list
    // can shrink and scroll.
    return {160, std::min(3, std::max(1, _model->rowCount())) * rowStyle::workspace.minimumHeight};
}

void WorkspaceOrderList::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Recorded at the press because startDrag runs later, when the pointer may already have left
    // the handle. The base class then handles the press as usual, so a click beside the handle
    // still selects the row.
    _pressOnHandle = index.isValid() && handleRect(visualRect(index)).contains(event->position().toPoint());
    QListView::mousePressEvent(event);
}

void WorkspaceOrderList::keyPressEvent(QKeyEvent *event)
{
    const bool move = event->modifiers() & (Qt::AltModifier | Qt::ControlModifier);
    const QModelIndex current = currentIndex();
    if (move && current.isValid() && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        // The target is the row to be placed before, counted before the move. In A, B, C, moving A
        // down one place means before C, so row 0 asks for 2; asking for 1 would leave A where it
        // is. Moving C up asks for 1.
        const int row = current.row();
        if (event->key() == Qt::Key_Up && row > 0)
            _model->reorder(row, row - 1);
        else if (event->key() == Qt::Key_Down && row + 1 < _model->rowCount())
            _model->reorder(row, row + 2);
        // Accepted also at either end, where nothing moves, so that the key does not go on to the
        // view and change the current row instead.
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void WorkspaceOrderList::startDrag(Qt::DropActions)
{
    // The supported actions passed in are ignored, since only moves are offered. A drag that began
    // outside the handle ends here without effect.
    const QModelIndex index = currentIndex();
    if (!_pressOnHandle || !index.isValid())
        return;
    QMimeData *data = _model->mimeData({index});
    if (!data)
        return;
    // The row lifted: on a rounded card with a shadow, at the screen's pixel ratio.
    const QRect row = visualRect(index);
    const qreal ratio = devicePixelRatioF();
    const int margin = 6; // room for the lifted card's shadow
    // The pixmap is sized in device pixels and then drawn in logical ones: a row of 320 x 56 at
    // ratio 2 gives (332 x 68) * 2, or 664 x 136 pixels.
    QPixmap image((row.size() + QSize(2 * margin, 2 * margin)) * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the drag.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRectF card(margin, margin, row.width(), row.height());
        // Faint layers from widest to narrowest add up towards the card, which makes a soft edge.
        // The widest, i = 4, reaches 2 to each side, 1 above and 4 below, so it fits in the margin
        // of 6; a larger shadow needs a larger margin.
        for (int i = 4; i > 0; --i) {
            QPainterPath shadow;
            shadow.addRoundedRect(card.adjusted(-i / 2.0, -i / 4.0, i / 2.0, i), kDragRadius + i, kDragRadius + i);
            painter.fillPath(shadow, QColor(0, 0, 0, 10));
        }
        QPainterPath shape;
        shape.addRoundedRect(card, kDragRadius, kDragRadius);
        painter.fillPath(shape, currentTheme().colorScheme.surfaceContainerHigh);
        // The contents are inset by 8 on both sides to clear the rounded corners: a row 320 wide
        // is painted 304 wide.
        paintWorkspaceRow(painter, QRect(margin + 8, margin, row.width() - 16, row.height()), _model->at(index.row()),
                          InkState::rest);
    }
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(image);
    // The pointer's place within the row, moved by the margin, keeps the image exactly over the
    // row as the drag starts: a press 300, 20 into the row gives 306, 26.
    drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - row.topLeft() + QPoint(margin, margin));
    // The store moves the row; nothing is removed here afterwards.
    drag->exec(Qt::MoveAction);
}

// ---- The sheet ------------------------------------------------------------------------

ReorderWorkspacesContent::ReorderWorkspacesContent(std::shared_ptr<WorkspaceStore> store, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ReorderWorkspacesSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(insets::all(space::l));
    column->setSpacing(space::none);
    auto *title = new TextLabel(TextRole::titleMedium, QStringLiteral("Reorder workspaces"));
    title->setWeight(600);
    column->addWidget(title);
    column->addSpacing(space::xs);
    auto *hint = new TextLabel(TextRole::bodySmall, QStringLiteral("Drag to set the order of the switcher."));
    hint->setWordWrap(true);
    hint->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    column->addWidget(hint);
    column->addSpacing(space::s);
    _list = new WorkspaceOrderList(new WorkspaceOrderModel(std::move(store)));
    // Only the list stretches, so extra height goes to the rows and not to the title or hint.
    column->addWidget(_list, 1);
}

QCoro::Task<> showReorderWorkspacesSheet(QWidget *context)
{
    // The context is used only before the wait, so no guard on it is needed afterwards.
    const auto store = ScreenContext::of(context).store<WorkspaceStore>();
    if (!store)
        co_return;
    ModalOverlay *overlay =
        ModalOverlay::show(context, new ReorderWorkspacesContent(store),
                           {.kind = ModalKind::sheet, .maxWidth = 560, .dismissible = true,
                            .accessibleName = QStringLiteral("Reorder workspaces")});
    if (!overlay)
        co_return;
    // Keeps the task unfinished until the sheet closes; the result itself is not used, as moves
    // have already gone to the store.
    co_await overlay->result();
}

// The switcher's "Reorder workspaces".
static const bool veltranaReorderWorkspaces =
    ScreenEntryPoints::setAction(QStringLiteral("reorderWorkspaces"), [](QWidget *context) {
        // Registered during static initialisation, so the switcher reaches the sheet by name. The
        // callback cannot wait, so the task is spawned.
        async::spawn(showReorderWorkspacesSheet(context), "WorkspaceSwitcher.reorder");
    });

} // namespace veltrana
