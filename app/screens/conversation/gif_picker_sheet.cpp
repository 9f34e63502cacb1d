/*
 * Lets the user search GIPHY and hands back the one GIF they pick, or nothing.
 * showGifPickerSheet() puts the sheet into an overlay and waits; a pick travels from the grid
 * through the sheet's own picked signal to the overlay, whose answer becomes the result. Typed
 * text reaches _load() after a delay, Return and the clear button reach it at once, and only the
 * newest load may fill the grid. The grid derives its square cells from its width and fetches
 * previews lazily, when the delegate asks for them while painting. gifMessageFile() describes a
 * GIF as a message's file.
 */
#include "app/screens/conversation/gif_picker_sheet.h"

#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/network_image_cache.h"
#include "app/ui/kit/text_field.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include "lib/async/spawn.h"
#include "lib/rx/qt/list_model.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace veltrana {

// The grid's GIFs, keyed by the address of the GIF that is sent.
class GifGridModel final : public rx::KeyedListModel<GiphyGif, QString>
{
public:
    explicit GifGridModel(QObject *parent)
        : rx::KeyedListModel<GiphyGif, QString>(
              [](const GiphyGif &gif) { return gif.fullUrl; },
              [](const GiphyGif &gif, int role) {
                  // The delegate draws no text, so the title reaches the user only through the
                  // tooltip and assistive technology.
                  return role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole
                             ? QVariant(gif.title)
                             : QVariant();
              },
              {}, parent)
    {
    }
};

namespace {

// Paints one cell as a rounded tile: the preview once it is loaded, otherwise a plain surface,
// with a warning glyph if the load failed. It reads the GIF and its picture from the view rather
// than from the index's data, so it works only with a GifGridView, which is also its parent.
class GifTileDelegate final : public QStyledItemDelegate
{
public:
    explicit GifTileDelegate(GifGridView *view) : QStyledItemDelegate(view), _view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // Must agree with the grid size set in _relayout(); both take the whole cell, gap
        // included, from tileSide().
        const int side = _view->tileSide();
        return QSize(side, side);
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const ColorScheme &scheme = currentTheme().colorScheme;
        const GiphyGif &gif = _view->gifs().at(std::size_t(index.row()));
        // The gap is cut from the right and bottom of the cell, so neighbouring tiles stand
        // space::s apart while the cells themselves touch.
        const QRectF tile = QRectF(option.rect).adjusted(0, 0, -space::s, -space::s);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        QPainterPath shape;
        shape.addRoundedRect(tile, corner::s, corner::s);
        // This call also starts the download the first time a tile is painted. Until the picture
        // arrives it returns a null image, and the view repaints when the load ends.
        const QImage picture = _view->picture(gif.previewUrl);
        if (picture.isNull()) {
            painter->fillPath(shape, scheme.surfaceContainerHighest);
            if (_view->failed(gif.previewUrl)) {
                const QPointF c = tile.center();
                GlyphRenderer::instance().paint(*painter, QRectF(c.x() - 12, c.y() - 12, 24, 24), QStringLiteral("warning"),
                                                glyphColors(scheme.onSurfaceVariant, true));
            }
        } else {
            painter->setClipPath(shape);
            painter->drawImage(tile, picture);
            // The clip has to go before the ink and the focus ring are drawn, or it would also cut
            // whatever part of them lies outside the tile's shape.
            painter->setClipping(false);
        }
        paintInk(*painter, shape, scheme.onSurface, inkState(option));
        if (_view->hasFocus() && _view->currentIndex() == index)
            drawFocusRing(painter, shape);
        painter->restore();
    }

private:
    GifGridView *_view;
};

} // namespace

GifGridView::GifGridView(QWidget *parent) : QListView(parent)
{
    setObjectName(QStringLiteral("gifGrid"));
    setAccessibleName(QStringLiteral("GIFs"));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Nothing is ever selected; the current index alone marks the tile that the focus ring and the
    // Return key refer to.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_Hover, true);
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    // The last cell of a row already ends in a gap of space::s, and the layout keeps the scroll
    // bar's width free, so both come off the right margin. A style with a very wide scroll bar
    // would make the result negative, hence the floor at 0.
    setViewportMargins(space::l, 0, std::max(0, space::l - space::s - scrollBar), 0);
    // No spacing from the view, since each cell carries its own gap; any added here would make a
    // row wider than layoutWidth() allows for.
    setSpacing(space::none);
    _model = new GifGridModel(this);
    setModel(_model);
    setItemDelegate(new GifTileDelegate(this));
    setActingPointer(this);
    connect(this, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid() && index.row() < _model->rowCount())
            emit picked(_model->at(index.row()));
    });
}

const std::vector<GiphyGif> &GifGridView::gifs() const
{
    return _model->rows();
}

void GifGridView::setGifs(const std::vector<GiphyGif> &gifs)
{
    _model->setRows(gifs);
    // A new result starts at its first row, even if the previous one had been scrolled down.
    verticalScrollBar()->setValue(0);
}

// The cells, each a tile and the gap after it, fill the width the view lays its items out
// in: the viewport's width without scroll bars, less what a wrapping list keeps free for the
// scroll bar whether it shows or not (its width, and the frame around the contents where the
// style draws one), and less the last pixel, since a row wraps once its cells reach the end
// of that width. The right viewport margin is trimmed by the scroll bar's width, so that the
// padding looks the same on both sides. As many cells go across as keep each at most a
// largest tile and its gap.
int GifGridView::layoutWidth() const
{
    // For example, a maximum viewport of 528 with a 16 pixel scroll bar that takes up room, and no
    // frame around the contents, gives 528 - 16 - 1 = 511. The number does not depend on whether
    // the scroll bar shows, so the cells keep their size when it comes or goes.
    int width = maximumViewportSize().width();
    if (verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded
        && !style()->pixelMetric(QStyle::PM_ScrollView_ScrollBarOverlap, nullptr, verticalScrollBar())) {
        width -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
        if (style()->styleHint(QStyle::SH_ScrollView_FrameOnlyAroundContents, nullptr, this)) {
            QStyleOption option;
            option.initFrom(this);
            width -= 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
        }
    }
    // At least 1, so that a view without any width yet still gives columns() and tileSide() a
    // usable number.
    return std::max(1, width - 1);
}

int GifGridView::columns() const
{
    // Rounding up adds a column as soon as the cells would exceed the limit. If kMaxTile +
    // space::s were 128, a width of 512 would give 4 columns and 513 would give 5.
    return std::max(1, int(std::ceil(double(layoutWidth()) / double(kMaxTile + space::s))));
}

int GifGridView::tileSide() const
{
    // The side of the whole cell, gap included; the visible tile is space::s smaller. The division
    // rounds down so that a full row never exceeds the width: 513 over 5 columns gives 102, with 3
    // pixels left over at the end.
    return std::max(1, layoutWidth() / columns());
}

// Returns the picture if it is there, otherwise a null image, and requests each address once.
// Since paint() calls this on every repaint, _requested is what keeps a pending or failed address
// from being requested again; it is emptied when the cell size changes.
QImage GifGridView::picture(const QString &url)
{
    const int side = tileSide() - space::s;
    if (const auto found = _pictures.constFind(url); found != _pictures.constEnd())
        return *found;
    // While the cell is no larger than its gap there is nothing to show. The address is then not
    // marked as requested, so a later paint at a proper size can still ask for it.
    if (!_requested.contains(url) && side > 0) {
        _requested.insert(url);
        // Device pixels, rounded up so that the picture is not short of the tile: a side of 117 at
        // a ratio of 1.5 is 175.5 and becomes 176.
        const int pixels = int(std::ceil(side * devicePixelRatioF()));
        QPointer<GifGridView> self(this);
        NetworkImageCache::instance().loadScaled(QUrl(url), QSize(pixels, pixels), this,
                                                 [self, url](const QImage &image) {
                                                     // The answer may come after the grid is gone, so the
                                                     // callback checks its guarded pointer before
                                                     // touching any member.
                                                     if (!self)
                                                         return;
                                                     if (image.isNull())
                                                         self->_failed.insert(url);
                                                     else
                                                         self->_pictures.insert(url, image);
                                                     self->viewport()->update();
                                                 });
    }
    return {};
}

void GifGridView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    _relayout();
}

// Fits the grid to the current width. A resize that leaves the cell side as it was, such as one of
// the height alone, keeps the loaded pictures.
void GifGridView::_relayout()
{
    const int side = tileSide();
    if (gridSize() != QSize(side, side)) {
        setGridSize(QSize(side, side));
        // Pictures were decoded at the old size.
        _pictures.clear();
        // Without this, picture() would take the dropped addresses for pending ones and their
        // tiles would stay blank.
        _requested.clear();
    }
}

void GifGridView::keyPressEvent(QKeyEvent *event)
{
    // These keys pick the current tile and go no further, even when there is no current tile. All
    // others, the arrows among them, are left to the list view.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        const QModelIndex index = currentIndex();
        if (index.isValid() && index.row() < _model->rowCount())
            emit picked(_model->at(index.row()));
        return;
    }
    QListView::keyPressEvent(event);
}

GifPickerSheet::GifPickerSheet(std::shared_ptr<GiphyService> giphy, QWidget *parent)
    : QWidget(parent), _giphy(std::move(giphy))
{
    setObjectName(QStringLiteral("GifPickerSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(space::none, space::l, space::none, space::none);
    column->setSpacing(space::none);

    auto *fieldRow = new QVBoxLayout;
    fieldRow->setContentsMargins(space::l, space::none, space::l, space::s);
    auto *field = new TextField(QStringLiteral("Search GIPHY"));
    field->setObjectName(QStringLiteral("gifSearch"));
    field->setPlaceholderText(QStringLiteral("Search GIPHY"));
    field->setLeadingGlyph(QStringLiteral("search"));
    _field = field;
    _clear = new IconButton(QStringLiteral("clear"), QStringLiteral("Clear"), IconButtonSize::dense, _field);
    _clear->setObjectName(QStringLiteral("gifSearchClear"));
    _clear->hide();
    // The clear button sits at the end, space::s in.
    _field->setTextMargins(0, 0, iconButtonMetrics(IconButtonSize::dense).box + space::xs, 0);
    // The layout sits inside the line edit itself; the stretch pushes the button to its end, and
    // the text margin set above keeps typed text from running under it.
    auto *fieldLayout = new QHBoxLayout(_field);
    fieldLayout->setContentsMargins(space::none, space::none, space::s, space::none);
    fieldLayout->addStretch(1);
    fieldLayout->addWidget(_clear, 0, Qt::AlignVCenter);
    fieldRow->addWidget(_field);
    column->addLayout(fieldRow);

    auto *area = new QWidget;
    _stack = new QStackedLayout(area);
    _loaderBox = new QWidget;
    auto *loaderColumn = new QVBoxLayout(_loaderBox);
    loaderColumn->addWidget(new Loader(24), 0, Qt::AlignCenter);
    _stack->addWidget(_loaderBox);
    _empty = new TextLabel(TextRole::bodyMedium);
    _empty->setObjectName(QStringLiteral("gifEmpty"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    _empty->setContentsMargins(insets::all(space::xxl));
    _empty->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    _stack->addWidget(_empty);
    _grid = new GifGridView;
    _stack->addWidget(_grid);
    column->addWidget(area, 1);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(space::l, space::xs, space::l, space::s);
    footer->addStretch(1);
    auto *powered = new TextLabel(TextRole::labelSmall, QStringLiteral("Powered by GIPHY"));
    powered->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
    footer->addWidget(powered);
    column->addLayout(footer);

    connect(_field, &QLineEdit::textChanged, this, [this](const QString &text) { _onQueryChanged(text); });
    connect(_field, &QLineEdit::returnPressed, this, [this] {
        // Drops the search still waiting for the typing delay, which would otherwise repeat this
        // one a moment later.
        _debounce.cancel();
        async::spawn(_load(_field->text()), "GifPickerSheet._load");
    });
    connect(_clear, &QToolButton::clicked, this, [this] { _clearSearch(); });
    connect(_grid, &GifGridView::picked, this, &GifPickerSheet::picked);
    setFocusProxy(_field);
    // The sheet opens with the answer to an empty query. This has to stay last: _load() renders
    // before its first wait, and by then the stack, the field and the clear button must exist.
    async::spawn(_load(QString()), "GifPickerSheet._load");
}

GifPickerSheet::~GifPickerSheet()
{
    _debounce.cancel();
}

QSize GifPickerSheet::sizeHint() const
{
    // Its natural size, as wide as a grid of four and a half rows; the overlay fits it to the window.
    return QSize(560, minimumHeight() > 0 ? minimumHeight() : 420);
}

// Waits kDebounce before searching. The timer carries the text as it was at this change and does
// nothing if the sheet has been destroyed by then.
void GifPickerSheet::_onQueryChanged(const QString &query)
{
    QPointer<GifPickerSheet> self(this);
    _debounce = async::timers().singleShot(kDebounce, [self, query] {
        if (self)
            async::spawn(self->_load(query), "GifPickerSheet._load");
    });
}

void GifPickerSheet::_clearSearch()
{
    _debounce.cancel();
    {
        // With its signals blocked, clearing the field does not go through _onQueryChanged(),
        // which would schedule a second empty search after the one started below.
        const QSignalBlocker blocker(_field);
        _field->clear();
    }
    async::spawn(_load(QString()), "GifPickerSheet._load");
}

// Shows the loader, searches, then fills the grid, unless a newer load has started or the sheet is
// gone. Without a service the result stays empty and the empty text appears straight away.
QCoro::Task<> GifPickerSheet::_load(QString query)
{
    const QPointer<GifPickerSheet> self(this);
    // Answers may arrive out of order. If "ca" runs as 4 and "cat" as 5, a late answer to 4 no
    // longer matches _requestId and is dropped, and the loader stays until 5 is answered.
    const int id = ++_requestId;
    _loading = true;
    _render();
    // A local copy, so that the service outlives the search even if the sheet is destroyed while
    // it runs.
    const std::shared_ptr<GiphyService> giphy = _giphy;
    std::vector<GiphyGif> found;
    if (giphy) {
        auto searching = giphy->search(query);
        found = co_await std::move(searching);
    }
    // After the wait, members are reached only through self, since the sheet may have been deleted
    // in the meantime.
    if (self && self->_requestId == id) {
        // The grid is filled before rendering, because _render() decides between the grid and the
        // empty text by what the grid holds.
        self->_grid->setGifs(std::move(found));
        self->_loading = false;
        self->_render();
    }
}

void GifPickerSheet::_render()
{
    // The clear button shows from the first search of a typed query on.
    _clear->setVisible(!_field->text().isEmpty());
    // Loading comes first: the grid still holds the previous result at this point and would
    // otherwise show it as the answer to the new query.
    if (_loading) {
        _stack->setCurrentWidget(_loaderBox);
        return;
    }
    if (_grid->gifs().empty()) {
        // Trimmed, so a query of nothing but spaces gets the general text instead of a pair of
        // quotes around blanks.
        const QString query = _field->text().trimmed();
        _empty->setText(query.isEmpty() ? QStringLiteral("No GIFs to show.")
                                        : QStringLiteral("No GIFs found for “") + query + QStringLiteral("”."));
        _stack->setCurrentWidget(_empty);
        return;
    }
    _stack->setCurrentWidget(_grid);
}

// Points the message at the full GIF rather than the preview shown in the grid. The name is never
// empty: a GIF without a title is called "GIF".
MessageFile gifMessageFile(const GiphyGif &gif)
{
    MessageFile file;
    file.url = gif.fullUrl;
    file.name = gif.title.isEmpty() ? QStringLiteral("GIF") : gif.title;
    file.contentType = QStringLiteral("image/gif");
    file.isImage = true;
    file.width = gif.width;
    file.height = gif.height;
    file.isAudio = false;
    return file;
}

QCoro::Task<std::optional<GiphyGif>> showGifPickerSheet(QWidget *context)
{
    std::shared_ptr<GiphyService> giphy = ScreenContext::serviceIfReady<GiphyService>();
    auto *sheet = new GifPickerSheet(std::move(giphy));
    // A fixed height also sets the minimum height, which sizeHint() then returns: a window 900
    // high gives a sheet of 540. Without a context the hint falls back to 420.
    if (QWidget *window = context ? context->window() : nullptr)
        sheet->setFixedHeight(int(window->height() * 0.6));
    ModalOverlay *overlay = ModalOverlay::show(context, sheet,
                                               {.kind = ModalKind::sheet, .maxWidth = 560, .dismissible = true,
                                                .accessibleName = QStringLiteral("GIFs"),
                                                .initialFocus = sheet->searchField()});
    if (!overlay) {
        // The sheet has no parent yet, so when no overlay takes it in it has to be deleted here.
        delete sheet;
        co_return std::nullopt;
    }
    // With the overlay as the receiver, the connection ends when the overlay does, and the lambda
    // cannot run on a deleted one.
    QObject::connect(sheet, &GifPickerSheet::picked, overlay,
                     [overlay](const GiphyGif &gif) { overlay->close(gif); });
    const std::any answer = co_await overlay->result();
    // An answer that holds no GiphyGif makes the cast return null, and the caller gets nullopt.
    const auto *gif = std::any_cast<GiphyGif>(&answer);
    co_return gif ? std::optional<GiphyGif>(*gif) : std::nullopt;
}

} // namespace veltrana
