/*
 * Draws a vertical list of mixed rows (tiles, section labels, gaps and loaders) and reports clicks
 * on its tiles. The model turns a source function's rows into keyed list rows, and the delegate
 * sizes and paints them with the view's padding, hover, press and focus state. Measuring and
 * painting a tile share one layout function, so a row's height and its drawn parts agree as long
 * as both use the same width. Loaders are the exception to painting: the view puts real widgets on
 * their rows after rows are inserted, moved or reset.
 */
#include "app/screens/shared/tile_list.h"

#include "app/shell/widgets/avatars.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/painted_list_support.h"
#include "app/ui/kit/painted_text.h"
#include "app/ui/kit/row_geometry.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include <cmath>

namespace veltrana {

namespace {

// The glyph a tile may end with (a chevron, an "open outside"), and its member avatar, a little
// smaller than a list avatar so a tile of two lines stays 56 high: this list's own.
constexpr int kTrailingGlyphSize = 16;
// Half the avatar's side: leadingWidth() and the photo store both use int(2 * 18) = 36, so a
// change here moves the layout and the photo size together.
constexpr double kAvatarRadiusInTile = 18;

// Used by rowContentHeight() to measure a label row and by paint() to draw it; both must take the
// same font or the text no longer fits its row.
QFont tileLabelFont()
{
    TextStyle style = currentTheme().textTheme.labelSmall();
    style.letterSpacing = 0.8;
    return style.font();
}

// The weight and strike-through come from the row, so the font has to be built per row;
// layoutTile() keeps it inside the wrapped title, which is painted from there.
QFont tileTitleFont(const TileListRow &row)
{
    QFont font = currentTheme().textTheme.bodyLarge().withWeight(row.titleWeight).font();
    font.setStrikeOut(row.strikeThrough);
    return font;
}

QFont tileSubtitleFont()
{
    return currentTheme().textTheme.bodyMedium().font();
}

QFont tileTrailingFont()
{
    return currentTheme().textTheme.labelSmall().font();
}

// The side of the square kept free before the texts. 0 means no leading part at all, in which case
// layoutTile() leaves that part of the row style unset.
int leadingWidth(const TileListRow &row)
{
    switch (row.leading) {
    case TileListRow::Leading::none:
        return 0;
    case TileListRow::Leading::glyph:
        return row.glyphSize;
    case TileListRow::Leading::circleGlyph:
        return listAvatarSize;
    case TileListRow::Leading::avatar:
        return int(2 * kAvatarRadiusInTile);
    }
    return 0;
}

// The places of a tile's parts, in the coordinates of the rectangle given to layoutTile(). Parts
// the row lacks keep their empty default, so painting must check the row before using them.
struct TileLayout
{
    QRect tile;
    QRectF leading;
    WrappedText title;
    WrappedText subtitle;
    QPointF titleAt;
    QPointF subtitleAt;
    QRect trailing;
    QRectF trailingGlyph;
};

// One layout for measuring and painting; `rowRect` is the row without the list's padding.
TileLayout layoutTile(const TileListRow &row, const QRect &rowRect)
{
    TileLayout out;
    const int lead = leadingWidth(row);
    const QFont trailingFont = tileTrailingFont();
    // Zero stands for no text here and in the checks below. The extra pixel gives the drawn text
    // slack beyond its measured advance: an advance of 30 reserves 31.
    const int trailingTextWidth =
        row.trailing.isEmpty() ? 0 : QFontMetrics(trailingFont).horizontalAdvance(row.trailing) + 1;
    const int trailingGlyphWidth = row.trailingGlyph.isEmpty() ? 0 : kTrailingGlyphSize;
    // The gap counts only when text and glyph are both there: a 31 wide text with a glyph takes 31
    // + 16 + space::m, a glyph alone just 16.
    const int trailingWidth =
        trailingTextWidth + trailingGlyphWidth + (trailingTextWidth > 0 && trailingGlyphWidth > 0 ? space::m : 0);
    const int line = QFontMetrics(trailingFont).height();
    RowParts parts = RowParts::of(rowStyle::tile);
    if (lead > 0)
        parts.leading = QSize(lead, lead);
    if (trailingWidth > 0)
        parts.trailing = QSize(trailingWidth, std::max(trailingTextWidth > 0 ? line : 0, trailingGlyphWidth));
    // The width must be settled before wrapping, since the heights below follow from the line
    // count. The floor of 40 keeps a narrow or not yet sized list from wrapping at a tiny or
    // negative width; the text may then be wider than its share.
    const int textWidth = std::max(40, rowTextWidth(parts, rowRect.width()));
    out.title = wrapText(row.title, tileTitleFont(row), textWidth, std::max(1, row.titleLines));
    // A one-line title is replaced by the full title elided to the width, using the font
    // wrapText() stored. An empty result is left alone, so no line is added to it.
    if (row.titleLines == 1 && !out.title.lines.isEmpty())
        out.title.lines = QStringList{elidedLine(row.title, out.title.font, textWidth)};
    if (!row.subtitle.isEmpty())
        out.subtitle = wrapText(row.subtitle, tileSubtitleFont(), textWidth, std::max(1, row.subtitleLines));
    const int titleHeight = wrappedHeight(out.title);
    const int subtitleHeight = wrappedHeight(out.subtitle);
    // Only the position and width of rowRect are used; the height comes from the content. A last
    // row of 72 that includes 16 of bottom padding thus still gets a tile of 56, with the padding
    // left below it.
    out.tile = QRect(rowRect.left(), rowRect.top(), rowRect.width(), rowHeight(parts, titleHeight, subtitleHeight));
    const RowFrame frame = rowFrame(parts, out.tile);
    const RowTextBoxes boxes = rowTextBoxes(parts, frame.texts, titleHeight, subtitleHeight);
    out.titleAt = boxes.title.topLeft();
    out.subtitleAt = boxes.subtitle.topLeft();
    if (lead > 0)
        out.leading = QRectF(frame.leading);
    // Trailing text and glyph are centred on the whole tile, not on the title's line: in a tile 56
    // high starting at 0 the middle is 28 and the glyph spans 20 to 36.
    const int middle = out.tile.top() + out.tile.height() / 2;
    if (trailingTextWidth > 0)
        out.trailing = QRect(frame.trailing.left(), middle - line / 2, trailingTextWidth, line);
    // QRect::right() is the last pixel inside, one less than the edge, hence the + 1: a trailing
    // box at 100 that is 47 wide has right() 146, its edge is 147 and the glyph starts at 131.
    if (trailingGlyphWidth > 0)
        out.trailingGlyph = QRectF(frame.trailing.right() + 1 - kTrailingGlyphSize, middle - kTrailingGlyphSize / 2.0,
                                   kTrailingGlyphSize, kTrailingGlyphSize);
    return out;
}

// The height of a row without the list's padding, which sizeHint() adds. A label's two space::s
// must match the offset paint() uses for its text.
int rowContentHeight(const TileListRow &row, int width)
{
    switch (row.kind) {
    case TileListRow::Kind::label:
        return space::s + QFontMetrics(tileLabelFont()).height() + space::s;
    case TileListRow::Kind::gap:
        return row.height;
    case TileListRow::Kind::loader:
        return row.height + 2 * space::l;
    case TileListRow::Kind::tile:
        // The rectangle's zero height does no harm, as layoutTile() works out the height itself.
        return layoutTile(row, QRect(0, 0, width, 0)).tile.height();
    }
    return 0;
}

} // namespace

// The key identifies a row across updates of the source. Display and accessible text are the same
// joined string, with empty parts left out: title "Ann", no subtitle and trailing "2d" read "Ann,
// 2d".
TileListModel::TileListModel(std::string name, std::function<std::vector<TileListRow>()> source, QObject *parent)
    : rx::ListModel<TileListRow, QString>(
          std::move(name), std::move(source), [](const TileListRow &row) { return row.key; },
          [](const TileListRow &row, int role) -> QVariant {
              switch (role) {
              case KeyRole:
                  return row.key;
              case KindRole:
                  return int(row.kind);
              case Qt::DisplayRole:
              case Qt::AccessibleTextRole: {
                  QString text = row.title;
                  if (!row.subtitle.isEmpty())
                      text += QStringLiteral(", ") + row.subtitle;
                  if (!row.trailing.isEmpty())
                      text += QStringLiteral(", ") + row.trailing;
                  return text;
              }
              default:
                  return {};
              }
          },
          {{KeyRole, "key"}, {KindRole, "kind"}}, parent)
{
}

// Searches from the top, so the first match wins; -1 when no row has the key.
int TileListModel::rowOf(const QString &key) const
{
    for (int i = 0; i < rowCount(); ++i)
        if (row(i).key == key)
            return i;
    return -1;
}

class TileListDelegate final : public QStyledItemDelegate
{
public:
    explicit TileListDelegate(TileListView *view) : QStyledItemDelegate(view), _view(view) {}

    // Takes the list's side padding off a row's rectangle, and the top padding off the first row.
    // The bottom padding of the last row stays in, which is harmless because tiles and labels are
    // placed from the top.
    QRect contentRect(const QRect &rect, int row) const
    {
        const QMargins padding = _view->padding();
        QRect out = rect.adjusted(padding.left(), 0, -padding.right(), 0);
        if (row == 0)
            out.setTop(out.top() + padding.top());
        return out;
    }

    // Measures at the viewport's width less the side padding, the width contentRect() leaves when
    // painting. The top and bottom padding belong to the first and last row, so a single row gets
    // both.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const int width = _view->viewport()->width();
        const QMargins padding = _view->padding();
        const TileListRow &row = _view->listModel()->row(index.row());
        int height = rowContentHeight(row, std::max(0, width - padding.left() - padding.right()));
        if (index.row() == 0)
            height += padding.top();
        if (index.row() == _view->listModel()->rowCount() - 1)
            height += padding.bottom();
        return QSize(width, height);
    }

    // Gaps and loaders paint nothing here. A tile is built up from the back: tint, hover and press
    // ink, focus ring, then its contents, so the ink never covers the text.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const TileListRow &row = _view->listModel()->row(index.row());
        const AppTheme &theme = currentTheme();
        const ColorScheme &scheme = theme.colorScheme;
        const QRect rect = contentRect(option.rect, index.row());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        if (row.kind == TileListRow::Kind::label) {
            const QFont font = tileLabelFont();
            painter->setFont(font);
            painter->setPen(scheme.onSurfaceVariant);
            const int line = QFontMetrics(font).height();
            painter->drawText(QRect(rect.left(), rect.top() + space::s, rect.width(), line),
                              Qt::AlignLeft | Qt::AlignVCenter, elidedLine(row.title.toUpper(), font, rect.width()));
        } else if (row.kind == TileListRow::Kind::tile) {
            const TileLayout layout = layoutTile(row, rect);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(layout.tile), corner::m, corner::m);
            if (row.tinted)
                painter->fillPath(shape, withAlphaFactor(scheme.primaryContainer, 0.25));
            const bool hovered = _view->hoveredRow() == index.row();
            const bool pressed = _view->pressedRow() == index.row();
            paintInk(*painter, shape, scheme.onSurface, inkState(hovered, pressed));
            if (_view->hasFocus() && _view->currentIndex() == index)
                drawFocusRing(painter, shape);
            switch (row.leading) {
            case TileListRow::Leading::none:
                break;
            case TileListRow::Leading::glyph:
                GlyphRenderer::instance().paint(*painter, layout.leading, row.glyph,
                                                glyphColors(row.glyphColor.value_or(scheme.onSurfaceVariant), true));
                break;
            case TileListRow::Leading::circleGlyph: {
                painter->setPen(Qt::NoPen);
                painter->setBrush(scheme.secondaryContainer);
                painter->drawEllipse(layout.leading);
                const QPointF c = layout.leading.center();
                // The glyph is a fixed 20 by 20 around the circle's centre, whatever glyphSize the
                // row carries.
                GlyphRenderer::instance().paint(*painter, QRectF(c.x() - 10, c.y() - 10, 20, 20), row.glyph,
                                                glyphColors(scheme.onSecondaryContainer, true));
                break;
            }
            case TileListRow::Leading::avatar: {
                const QImage &photo = row.photoUrl ? _view->_photos->photo(*row.photoUrl) : QImage();
                paintMemberAvatar(*painter, layout.leading, row.initials, photo);
                // No dot is drawn when the row has no presence or presenceColor() gives no colour
                // for it. The dot's box ends at the avatar box's right and bottom edges, and its
                // outline in the surface colour sets it off from the picture.
                if (const auto color = row.presence ? MemberAvatar::presenceColor(*row.presence) : std::nullopt) {
                    const double radius = layout.leading.width() / 2;
                    const double d = MemberAvatar::presenceDotDiameter(radius);
                    const QRectF dot(layout.leading.right() - d, layout.leading.bottom() - d, d, d);
                    painter->setPen(QPen(scheme.surface, MemberAvatar::presenceBorderWidth(radius)));
                    painter->setBrush(*color);
                    painter->drawEllipse(dot);
                }
                break;
            }
            }
            // The pen has to be set again here: the circle branch leaves it at Qt::NoPen and the
            // presence dot leaves its outline pen.
            painter->setPen(row.mutedTitle ? scheme.onSurfaceVariant : scheme.onSurface);
            paintWrappedText(*painter, layout.title, layout.titleAt);
            if (!row.subtitle.isEmpty()) {
                painter->setPen(scheme.onSurfaceVariant);
                paintWrappedText(*painter, layout.subtitle, layout.subtitleAt);
            }
            if (!row.trailing.isEmpty()) {
                painter->setFont(tileTrailingFont());
                painter->setPen(scheme.onSurfaceVariant);
                painter->drawText(layout.trailing, Qt::AlignRight | Qt::AlignVCenter, row.trailing);
            }
            if (!row.trailingGlyph.isEmpty())
                GlyphRenderer::instance().paint(
                    *painter, layout.trailingGlyph, row.trailingGlyph,
                    glyphColors(row.trailingGlyphColor.value_or(scheme.onSurfaceVariant), true));
        }
        painter->restore();
    }

private:
    TileListView *_view;
};

// setModel() comes before the connections so that the view's own slots run first: on a reset it
// drops its old row widgets before _placeLoaders() adds new ones. The last call covers rows the
// model already holds.
TileListView::TileListView(TileListModel *model, const QString &objectName, const QString &accessibleName,
                           QWidget *parent)
    : ActivatableRowsView(parent), _model(model), _photos(std::make_unique<ListPhotos>(this, int(2 * kAvatarRadiusInTile)))
{
    setUpPaintedList(this, objectName, accessibleName);
    setModel(model);
    setItemDelegate(new TileListDelegate(this));
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] { _placeLoaders(); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { _placeLoaders(); });
    connect(model, &QAbstractItemModel::rowsMoved, this, [this] { _placeLoaders(); });
    _placeLoaders();
}

TileListView::~TileListView() = default;

void TileListView::setPadding(QMargins padding)
{
    _padding = padding;
    // Row sizes depend on the padding through sizeHint(), so the rows must be laid out again; the
    // view does that later, from the event loop.
    scheduleDelayedItemsLayout();
}

// Safe to call repeatedly: rows that already have a widget are skipped, so each loader row gets
// one. The view takes ownership of the widget and keeps it with its row when rows move.
void TileListView::_placeLoaders()
{
    for (int i = 0; i < _model->rowCount(); ++i) {
        const TileListRow &row = _model->row(i);
        const QModelIndex index = _model->index(i);
        if (row.kind != TileListRow::Kind::loader || indexWidget(index))
            continue;
        auto *box = new QWidget;
        box->setAutoFillBackground(false);
        auto *layout = new QHBoxLayout(box);
        const int top = i == 0 ? _padding.top() : space::none; // the list's top padding above the first row
        layout->setContentsMargins(space::none, top, space::none, space::none);
        layout->addWidget(new Loader(row.height), 0, Qt::AlignCenter);
        setIndexWidget(index, box);
    }
}

// Only tiles can be activated; labels, gaps and loaders cannot. Out of range rows, such as -1 for
// no row, are refused before the model is read.
bool TileListView::isActivatable(int row) const
{
    return row >= 0 && row < _model->rowCount() && _model->row(row).kind == TileListRow::Kind::tile;
}

void TileListView::activateRow(int row)
{
    if (isActivatable(row))
        emit activated(row);
}


} // namespace veltrana
