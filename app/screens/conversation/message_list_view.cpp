/*
 * Shows a conversation's messages as a scrolling list and turns clicks, long presses and keys into
 * signals, audio commands or clipboard copies. A model change first updates the height cache; the
 * layout then asks the delegate for sizes, which come from that cache or from laying out a tile,
 * and painting and hit testing read the same tiles. Cached entries are checked against the
 * viewport width and the theme and source generations, so a stale one is replaced when next asked
 * for. Each layout ends in updateGeometries, which either pins the newest end or puts a remembered
 * message back where it was.
 */
#include "app/screens/conversation/message_list_view.h"

#include "app/screens/conversation/message_audio.h"
#include "app/stores/messages_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/kit/network_image_cache.h"
#include "app/ui/progress/progress_indicators.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/motion.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/snack_bar.h"

#include "lib/rx/action.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

constexpr int kWheelStep = 20;
constexpr int kSpinnerFrameMs = 33;
// The distance from the top, as a share of the scroll range, at which older messages are asked
// for. _maybeFetchOlder bounds it below by kPageThresholdMin and above by two viewport heights.
constexpr qreal kPageThresholdShare = 0.2;
constexpr int kPageThresholdMin = 200;

// Joins size and address, so 40 by 30 pixels gives "40x30 " and then the URL. The same picture at
// two sizes counts as two requests.
QString pictureKey(const QString &url, const QSize &size)
{
    return QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height()) + QLatin1Char(' ') + url;
}

} // namespace

// Paints the rows the view lays out; sizes and layouts come from the view's caches.
class MessageTileDelegate final : public QAbstractItemDelegate
{
public:
    explicit MessageTileDelegate(MessageListView *view) : QAbstractItemDelegate(view), _view(view) {}

    // Asking for a size may lay the row out: _rowHeight falls back to building the tile when no
    // valid height is cached.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        return QSize(_view->viewport()->width(), _view->_rowHeight(index.row()));
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const MessageListRow &row = _view->_model->row(index.row());
        const QRect rect(option.rect.left(), option.rect.top(), _view->viewport()->width(), option.rect.height());
        // The loading row has no tile, so it is painted and left before _tile is reached.
        if (row.kind == MessageListRow::Kind::loading) {
            paintSpinner(*painter, loadingSpinnerRect(rect.width()).translated(rect.topLeft()),
                         VeltranaProgressPalette::fromColorScheme(currentTheme().colorScheme), _view->spinnerPhase());
            // paintEvent gathers these rectangles into the region that the spinner timer repaints.
            _view->_paintedSpinners += rect;
            return;
        }
        // The reference points into the tile cache, and a further _tile call may evict entries, so
        // no other row should be laid out while this one is painted.
        const MessageTile &tile = _view->_tile(index.row());
        // Cleared for each row: spinnerPhase() and audio() set the flag again if painting this
        // tile asks for a spinner, and only then does the row join the animated region.
        _view->_spinnerAsked = false;
        paintMessageTile(*painter, rect.topLeft(), tile, row, *_view);
        if (_view->_spinnerAsked)
            _view->_paintedSpinners += rect;
        if (_view->hasFocus() && index == _view->currentIndex()) {
            // The keyboard's current message: a ring in the primary colour.
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(currentTheme().colorScheme.primary, 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(rect).adjusted(4, 1, -4, -1), corner::s, corner::s);
            painter->restore();
        }
    }

private:
    MessageListView *_view;
};

// The model is built from the _store member, not from the parameter, which has been moved from by
// then. The model, the audio players and the delegate are children of the view and go with it.
MessageListView::MessageListView(std::shared_ptr<MessagesStore> store, const MessageTileSource *source,
                                 QWidget *parent)
    : QListView(parent), _store(std::move(store)), _source(source), _model(new MessageListModel(_store, this)),
      _audio(new MessageAudioPlayers(this))
{
    setObjectName(QStringLiteral("MessageList"));
    setAccessibleName(QStringLiteral("Messages"));
    setFrameShape(QFrame::NoFrame);
    // The anchor offset, the wheel step and the paging threshold are all in pixels, so the scroll
    // bar has to count pixels and not rows.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(false);
    setWordWrap(true); // the view asks for sizes again when its width changes
    setResizeMode(QListView::Adjust);
    // Without tracking, moves would arrive only while a button is down, and links would get
    // neither hover state nor pointer shape.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Starting values only; _keepShortListsAtTheBottom replaces them once the height of the rows
    // is known.
    setViewportMargins(0, space::s, 0, space::s);
    setItemDelegate(new MessageTileDelegate(this));
    _followRows(); // before the view's own handlers, which may lay the rows out
    setModel(_model);

    // Builds the spoken summary as sender, time and text, then extras: two files add ", 2
    // attachments", a reaction given three times adds the emoji and 3, and an unsent message adds
    // ", sending". It dereferences row.message, so it may be called only for rows that carry a
    // message.
    _model->setDescriber([this](const MessageListRow &row) {
        const Message &m = *row.message;
        QString text = messageSenderName(m, *_source) + QStringLiteral(", ") + timeOfDay(m.createdAt)
                       + QStringLiteral(": ");
        const auto names = [this](const QString &uid) { return _source->memberName(uid); };
        const auto titles = [this](const QString &projectId, const QString &taskId) {
            return _source->taskTitle(projectId, taskId);
        };
        text += m.deletedAt ? QString::fromLatin1(kDeletedMessagePreview)
                            : messageLine(m.preview().value_or(QString()), names, titles);
        // A deleted message is read out with the placeholder text alone, without its files or
        // reactions.
        if (!m.deletedAt) {
            if (const auto *files = m.content.as<FilesMessageContent>(); files && files->files.size() > 0)
                text += QStringLiteral(", %1 attachments").arg(files->files.size());
            for (const auto &[emoji, count] : m.reactionCounts())
                text += QStringLiteral(", %1 %2").arg(emoji).arg(count);
        }
        if (row.pending)
            text += QStringLiteral(", sending");
        return text;
    });

    connect(_model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &top, const QModelIndex &bottom) {
        _forget(top.row(), bottom.row());
        // QListView keeps item sizes on data changes: lay the rows out again.
        scheduleDelayedItemsLayout();
    });
    // While _laying is set, the scroll bar moves because of the layout and not the reader. Taking
    // a new anchor then would overwrite the very place the layout is about to restore.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (_laying)
            return;
        _rememberAnchor();
        _maybeFetchOlder();
    });
    connect(&Theme::instance(), &Theme::changed, this, [this] { sourceChanged(); });
    connect(_audio, &MessageAudioPlayers::changed, this, &MessageListView::_updateRowsOf);

    _longPress.setSingleShot(true);
    _longPress.setInterval(kLongPressMs);
    // Fires while the button is still down. Setting _longPressed makes mouseReleaseEvent swallow
    // the release that follows, so a long press does not also activate the target under it.
    connect(&_longPress, &QTimer::timeout, this, [this] {
        if (_pressedRow < 0)
            return;
        _longPressed = true;
        _openActions(_pressedRow, viewport()->mapToGlobal(_pressPos));
    });
    // 33 ms is about 30 frames a second, and only the region where the last paint drew spinners is
    // repainted.
    _spinnerTimer.setInterval(kSpinnerFrameMs);
    connect(&_spinnerTimer, &QTimer::timeout, this, [this] { viewport()->update(_spinnerRegion); });
}

MessageListView::~MessageListView() = default;

// ---- sizes and layouts ------------------------------------------------------------------

bool MessageListView::_layoutValid(const SizeEntry &entry) const
{
    // A width, theme or source change makes entries stale without a walk through the caches. A new
    // input to the tile layout needs a check here too, or old sizes would go on being used.
    return entry.width == viewport()->width() && entry.theme == Theme::instance().generation()
           && entry.source == _source->generation();
}

// Keeps _heights parallel to the model, one entry per row at the same index. Qt calls slots in the
// order they were connected, so the entries have been shifted by the time the view's own slots,
// connected in setModel, ask for sizes.
void MessageListView::_followRows()
{
    const auto span = [](int first, int last) { return std::ptrdiff_t(last - first + 1); };
    connect(_model, &QAbstractItemModel::rowsInserted, this, [this, span](const QModelIndex &, int first, int last) {
        _heights.insert(_heights.begin() + first, std::size_t(span(first, last)), SizeEntry{});
    });
    // The tiles are dropped before the removal because _forget reads the message ids from the
    // model, which no longer has the rows afterwards.
    connect(_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) { _forget(first, last); });
    connect(_model, &QAbstractItemModel::rowsRemoved, this, [this, span](const QModelIndex &, int first, int last) {
        _heights.erase(_heights.begin() + first, _heights.begin() + first + span(first, last));
    });
    connect(_model, &QAbstractItemModel::rowsMoved, this,
            [this, span](const QModelIndex &, int first, int last, const QModelIndex &, int before) {
                const std::vector<SizeEntry> moved(_heights.begin() + first, _heights.begin() + last + 1);
                _heights.erase(_heights.begin() + first, _heights.begin() + first + span(first, last));
                // The target index counts rows as they stood before the move, so moving down must
                // subtract the rows taken out. Moving rows 1 to 2 before row 5 gives 5 - 2 = 3;
                // moving rows 5 to 6 before row 2 stays at 2.
                const int at = before > last ? before - int(span(first, last)) : before;
                _heights.insert(_heights.begin() + at, moved.begin(), moved.end());
            });
    connect(_model, &QAbstractItemModel::modelReset, this, [this] {
        _heights.assign(std::size_t(_model->rowCount()), SizeEntry{});
        _tiles.clear();
    });
    // Rows the model already holds were inserted before the connections above existed, so they get
    // their blank entries here.
    _heights.assign(std::size_t(_model->rowCount()), SizeEntry{});
}

// Heights are kept for all rows while tiles are evicted, so a long list can be measured again
// without laying out each tile. A tile's height is rounded up, 48.2 to 49, so that its last
// fraction of a pixel is not cut off.
int MessageListView::_rowHeight(int row) const
{
    const MessageListRow &r = _model->row(row);
    if (r.kind == MessageListRow::Kind::loading)
        return int(loadingRowHeight());
    if (_heights.size() != std::size_t(_model->rowCount())) // never expected: start over
        _heights.assign(std::size_t(_model->rowCount()), SizeEntry{});
    const SizeEntry &known = _heights[std::size_t(row)];
    if (_layoutValid(known))
        return known.height;
    return int(std::ceil(_tile(row).height));
}

// Tiles are keyed by message id, so they survive rows being inserted above them; _heights is keyed
// by row. The returned reference holds only until the cache next changes.
const MessageTile &MessageListView::_tile(int row) const
{
    const MessageListRow &r = _model->row(row);
    const QString id = r.id();
    auto it = _tiles.find(id);
    if (it != _tiles.end() && _layoutValid(it->key)) {
        it->used = ++_tileUse;
        // The row's own entry may be blank although the tile is still cached, for instance after
        // the row was removed from one place in _heights and inserted at another. The tile's key
        // carries the height, so it can be copied back.
        if (r.kind == MessageListRow::Kind::message && std::size_t(row) < _heights.size())
            _heights[std::size_t(row)] = it->key;
        return it->tile;
    }
    const SizeEntry key{viewport()->width(), Theme::instance().generation(), _source->generation(), 0};
    MessageTile tile = layoutMessageTile(r, viewport()->width(), *_source);
    SizeEntry size = key;
    size.height = int(std::ceil(tile.height));
    if (r.kind == MessageListRow::Kind::message && std::size_t(row) < _heights.size())
        _heights[std::size_t(row)] = size;
    if (_tiles.size() >= kTileCacheSize) {
        // Drop the half used longest ago.
        std::vector<quint64> uses;
        uses.reserve(std::size_t(_tiles.size()));
        for (const auto &entry : std::as_const(_tiles))
            uses.push_back(entry.used);
        // Finds the middle use number without a full sort. Each use takes a fresh number, so with
        // uses 1 to 8 the element at index 4 is 5, the entries 1 to 5 go and 6 to 8 stay. This
        // runs before the insertion, so the new tile cannot be dropped.
        std::nth_element(uses.begin(), uses.begin() + uses.size() / 2, uses.end());
        const quint64 cut = uses[uses.size() / 2];
        for (auto drop = _tiles.begin(); drop != _tiles.end();)
            drop = drop->used <= cut ? _tiles.erase(drop) : std::next(drop);
    }
    // A stale tile under the same id is replaced here. The stored size includes the rounded
    // height, which the cache hit above hands back to _heights.
    it = _tiles.insert(id, TileEntry{size, std::move(tile), ++_tileUse});
    return it->tile;
}

// Returns a copy, so the caller's tile is not affected when the cache evicts or replaces its
// entry.
MessageTile MessageListView::tileAt(int row) const
{
    return _tile(row);
}

// Must run while the rows are still in the model, since the ids are read from it. The range is
// clamped to the existing rows, and the blanked heights make the next size request lay the rows
// out again.
void MessageListView::_forget(int first, int last)
{
    for (int row = std::max(0, first); row <= last && row < _model->rowCount(); ++row) {
        _tiles.remove(_model->row(row).id());
        if (std::size_t(row) < _heights.size())
            _heights[std::size_t(row)] = SizeEntry{};
    }
}

void MessageListView::sourceChanged()
{
    // Every entry carries the generations it was made for; laying out again renews them.
    scheduleDelayedItemsLayout();
    viewport()->update();
}

// In viewport coordinates, and a null rectangle when the message is not loaded.
QRect MessageListView::messageRect(const QString &messageId) const
{
    const int row = _model->rowOf(messageId);
    return row < 0 ? QRect() : visualRect(_model->index(row));
}

QString MessageListView::firstVisibleMessageId() const
{
    // indexAt gives row -1 when nothing lies at the top left corner, and the search then starts at
    // row 0.
    for (int row = std::max(0, indexAt(QPoint(0, 0)).row()); row < _model->rowCount(); ++row) {
        const QRect rect = visualRect(_model->index(row));
        // QRect::bottom is top + height - 1, so a row of height 40 at top -40 ends at -1 and is
        // wholly above the edge.
        if (rect.bottom() < 0)
            continue;
        if (_model->row(row).kind == MessageListRow::Kind::message)
            return _model->row(row).message->id;
    }
    return {};
}

// ---- scrolling ----------------------------------------------------------------------------

bool MessageListView::isAtBottom() const
{
    // Within kBottomSnap pixels of the end counts as the end. A list too short to scroll has value
    // and maximum equal, so it counts as being at the bottom too.
    const QScrollBar *bar = verticalScrollBar();
    return bar->value() >= bar->maximum() - kBottomSnap;
}

void MessageListView::scrollToNewest()
{
    // Set first, so that a layout run by the calls below pins the end instead of restoring the old
    // anchor.
    _atBottom = true;
    scrollToBottom();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Records the place the next layout should keep: either the newest end or one message and its
// distance from the top edge. The persistent index follows that message when rows are inserted or
// removed above it. With no message row the anchor stays invalid, and _restoreAnchor does nothing.
void MessageListView::_rememberAnchor()
{
    _atBottom = isAtBottom();
    _anchor = QPersistentModelIndex();
    // The first message at or below the top edge holds the place (not the loading row, which
    // stays on top while older rows come in under it).
    for (int row = std::max(0, indexAt(QPoint(0, 0)).row()); row >= 0 && row < _model->rowCount(); ++row) {
        const QModelIndex index = _model->index(row);
        const QRect rect = visualRect(index);
        if (rect.bottom() < 0 || _model->row(row).kind != MessageListRow::Kind::message)
            continue;
        _anchor = index;
        _anchorOffset = rect.top();
        break;
    }
}

// Scrolls by as much as the anchor has moved. If its top was at -12 and 1000 pixels of older
// messages came in above, it is now at 988, the delta is 988 + 12 = 1000, and scrolling by that
// puts it back at -12.
void MessageListView::_restoreAnchor()
{
    if (!_anchor.isValid())
        return;
    const int delta = visualRect(_anchor).top() - _anchorOffset;
    if (delta != 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() + delta);
}

void MessageListView::_keepShortListsAtTheBottom()
{
    // Rows that do not fill the view sit at its bottom, above the composer, as the newest
    // end of the conversation does.
    const int end = space::s; // the view's margin above the first row and below the last
    const int bottom = end + _bannerRoom;
    // Gives the unused height to the top margin. With end 8, no banner, a view 600 high and 200 of
    // rows, top is 8 + (600 - 8 - 8 - 200) = 392, which leaves a viewport of exactly 200. Once the
    // rows fill the view, the max yields 0 and top is just end.
    const int top = end + std::max(0, height() - end - bottom - contentsSize().height());
    // Set only on a change, because new margins resize the viewport, which can start another
    // layout.
    if (viewportMargins().top() != top || viewportMargins().bottom() != bottom)
        setViewportMargins(0, top, 0, bottom);
}

// Runs at each show, since the view may by then belong to a different host. The old host is
// disconnected first, so that only the current one moves the list.
void MessageListView::_watchBanner()
{
    SnackBarHost *host = SnackBarHost::of(this);
    if (host != _bannerHost) {
        if (_bannerHost)
            disconnect(_bannerHost, nullptr, this, nullptr);
        _bannerHost = host;
        if (host)
            connect(host, &SnackBarHost::bannerMoved, this, &MessageListView::_fitAboveBanner);
    }
    _fitAboveBanner();
}

// Reserves room at the bottom for the part of the view a banner covers. A view whose last pixel
// row is 599 with a banner starting at 560 needs 599 - 560 + 1 = 40. The room is capped at half
// the view's height, and is 0 while the view is hidden or the host is in another window.
void MessageListView::_fitAboveBanner()
{
    int room = 0;
    if (_bannerHost && isVisible() && _bannerHost->window() == window()) {
        const QRect banner = _bannerHost->bannerRect();
        const QRect mine(mapTo(window(), QPoint(0, 0)), size());
        if (!banner.isNull() && banner.intersects(mine))
            room = std::min(mine.bottom() - banner.top() + 1, height() / 2);
    }
    if (room == _bannerRoom)
        return;
    _bannerRoom = room;
    // Applies the new margin and keeps the reader's place in one go; _bannerRoom has to be stored
    // before this, as the margins are computed from it.
    updateGeometries();
}

void MessageListView::showEvent(QShowEvent *event)
{
    QListView::showEvent(event);
    _watchBanner();
}

// The order matters: the base class sets the scroll range, the margins then change the viewport,
// and only after that can the end or the anchor be placed.
void MessageListView::updateGeometries()
{
    _laying = true;
    QListView::updateGeometries();
    _keepShortListsAtTheBottom();
    verticalScrollBar()->setSingleStep(kWheelStep);
    if (_atBottom)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    else
        _restoreAnchor();
    _laying = false;
    // Scroll changes were ignored during the layout, so the anchor is taken from the final
    // position now.
    _rememberAnchor();
    _maybeFetchOlder();
    // A message still being looked for is tried again after each layout, such as the one that
    // follows a newly loaded page. It waits for the event loop because the attempt may fetch or
    // scroll, which must not happen inside a layout.
    if (!_wanted.isEmpty())
        QTimer::singleShot(0, this, [self = QPointer<MessageListView>(this)] {
            if (self)
                self->_showWanted();
        });
}

// Remembers the id until its row is loaded or the history runs out, fetching page after page
// through updateGeometries. A later call replaces the id, and an empty one cancels the search.
void MessageListView::showMessage(const QString &messageId)
{
    _wanted = messageId;
    _showWanted();
}

void MessageListView::_showWanted()
{
    if (_wanted.isEmpty())
        return;
    const int row = _model->rowOf(_wanted);
    if (row < 0) {
        // Older than the loaded pages: the next page (the store keeps one request in flight).
        if (_store && rx::untracked([this] { return _store->hasMore.get(); }))
            _store->fetchMore();
        else
            _wanted.clear();
        return;
    }
    // Cleared before scrolling, so that a layout started by scrollTo does not post another
    // attempt.
    _wanted.clear();
    const QModelIndex index = _model->index(row);
    setCurrentIndex(index);
    // Otherwise the next layout would pin the newest end and pull the list away from the message.
    // _rememberAnchor sets the flag again if the message turns out to lie at the bottom.
    _atBottom = false;
    scrollTo(index, QAbstractItemView::PositionAtCenter);
    _rememberAnchor();
    setFocus(Qt::OtherFocusReason);
    viewport()->update();
}

void MessageListView::resizeEvent(QResizeEvent *event)
{
    // The place was taken before the size changed; the relayout that follows restores it.
    _laying = true;
    QListView::resizeEvent(event);
    _laying = false;
}

// Asks for older messages when the loading row is on top and the reader is near it. Several calls
// may be posted during one scroll; this relies on the store keeping a single request in flight.
void MessageListView::_maybeFetchOlder()
{
    if (_model->rowCount() == 0 || _model->row(0).kind != MessageListRow::Kind::loading)
        return;
    const QScrollBar *bar = verticalScrollBar();
    const int range = bar->maximum() - bar->minimum();
    // With a viewport of 600, a range of 3000 gives 600, a range of 20000 is cut from 4000 to
    // 1200, and a range of 500 is raised from 100 to 200. The inner max keeps the upper bound from
    // falling below the lower one in a very low view, which std::clamp does not allow.
    const int threshold = std::clamp(int(kPageThresholdShare * range), kPageThresholdMin,
                                     std::max(kPageThresholdMin, 2 * viewport()->height()));
    // A range of 0 means the rows do not fill the view, so there is nothing to scroll and the next
    // page is asked for at once.
    if (range > 0 && bar->value() - bar->minimum() > threshold)
        return;
    // Not from inside a layout: the store's answer changes the model at once.
    QPointer<MessageListView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->_store)
            self->_store->fetchMore();
    });
}

void MessageListView::wheelEvent(QWheelEvent *event)
{
    QListView::wheelEvent(event);
    // At the very top a turn of the wheel leaves the scroll bar's value as it is and no
    // valueChanged comes, so the wheel asks for itself.
    _maybeFetchOlder();
}

// ---- painting -------------------------------------------------------------------------------

std::optional<QImage> MessageListView::picture(const QString &url, const QSize &pixelSize)
{
    // Returns what is cached, or nothing while a load runs; the repaint at the end of the load
    // then finds the picture. The cache is looked up before _failed, so a picture that became
    // available in spite of an earlier failure is still shown.
    NetworkImageCache &cache = NetworkImageCache::instance();
    const QUrl address(url);
    if (auto image = cache.cachedScaled(address, pixelSize))
        return image;
    if (_failed.contains(url))
        return std::nullopt;
    const QString key = pictureKey(url, pixelSize);
    // Painting asks again on each frame, so the pending key prevents a second load. It is entered
    // before the load starts, so that even an immediate answer finds it there to remove.
    if (!_requested.contains(key)) {
        _requested.insert(key);
        cache.loadScaled(address, pixelSize, this, [this, url, key](const QImage &image) {
            _requested.remove(key);
            // Failure is kept by URL alone, so one failed size also stops requests for the others.
            if (image.isNull())
                _failed.insert(url);
            viewport()->update();
        });
    }
    return std::nullopt;
}

bool MessageListView::pictureFailed(const QString &url) const
{
    return _failed.contains(url);
}

// Besides reporting the player's state, this marks the row as animated while the audio loads.
MessageTilePaintState::Audio MessageListView::audio(const QString &url) const
{
    const MessageAudioPlayers::State s = _audio->state(url);
    if (s.loading)
        _spinnerAsked = true;
    return Audio{s.loading, s.failed, s.playing, s.positionMs, s.durationMs};
}

MessageTextPaintState MessageListView::textState(const QString &messageId) const
{
    MessageTextPaintState state;
    state.copiedBlocks = _copied.value(messageId);
    if (messageId == _hoveredMessage)
        state.hoveredTarget = _hoveredText;
    return state;
}

// The position within the current turn, from 0 up to but not including 1: after two and a half
// periods it is 0.5. The clock is static, so all spinners turn in step. With animations off a
// fixed phase draws a still arc.
double MessageListView::spinnerPhase() const
{
    _spinnerAsked = true;
    if (!motion::animationsEnabled())
        return 0.12;
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return double(clock.elapsed() % VeltranaProgressIndicator::kPeriodMs) / VeltranaProgressIndicator::kPeriodMs;
}

// Collects the spinner rectangles afresh while the rows paint, and runs the timer only if there
// were some. Once the last spinner is gone, the next paint stops the timer.
void MessageListView::paintEvent(QPaintEvent *event)
{
    _paintedSpinners = QRegion();
    QListView::paintEvent(event);
    _spinnerRegion = _paintedSpinners;
    if (!_spinnerRegion.isEmpty() && motion::animationsEnabled()) {
        if (!_spinnerTimer.isActive())
            _spinnerTimer.start();
    } else {
        _spinnerTimer.stop();
    }
}

// The argument is not used: the whole viewport is repainted. Row sizes are left as they are, so
// playback progress causes no layout.
void MessageListView::_updateRowsOf(const QString &)
{
    viewport()->update();
}

// ---- input ------------------------------------------------------------------------------------

MessageListView::Hit MessageListView::_hitAt(const QPoint &viewportPos) const
{
    // Returned as it is for a gap or the loading row; callers recognise a miss by the negative
    // row.
    Hit hit;
    const QModelIndex index = indexAt(viewportPos);
    if (!index.isValid())
        return hit;
    const MessageListRow &row = _model->row(index.row());
    if (row.kind != MessageListRow::Kind::message)
        return hit;
    hit.row = index.row();
    hit.messageId = row.message->id;
    const QRect rect = visualRect(index);
    // Targets are in the tile's own coordinates: a click at y 130 on a row whose top is at 100 is
    // looked up at y 30.
    hit.target = _tile(index.row()).targetAt(QPointF(viewportPos - rect.topLeft()));
    return hit;
}

// Remembers what was pressed, so that the release can tell whether it ends on the same thing.
// QListView's own handler is not called, and any button makes the message current. Buttons other
// than the left one clear _pressedRow, so their release is no click.
void MessageListView::mousePressEvent(QMouseEvent *event)
{
    _longPress.stop();
    _longPressed = false;
    const Hit hit = _hitAt(event->position().toPoint());
    if (hit.row >= 0)
        setCurrentIndex(_model->index(hit.row));
    if (event->button() != Qt::LeftButton) {
        _pressedRow = -1;
        return;
    }
    _pressedRow = hit.row;
    _pressedMessage = hit.messageId;
    _pressedTarget = hit.target;
    _pressPos = event->position().toPoint();
    if (hit.row >= 0)
        _longPress.start();
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void MessageListView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    // Moving further than the platform's drag distance cancels the long press only; a release on
    // the same target still counts as a click.
    if (_longPress.isActive() && (pos - _pressPos).manhattanLength() > QApplication::startDragDistance())
        _longPress.stop();
    const Hit hit = _hitAt(pos);
    setActingPointer(viewport(), hit.target.has_value());
    const int hoveredText = hit.target && hit.target->kind == MessageTileTarget::Kind::text ? hit.target->textTarget : -1;
    // Repaints only when the hovered message or text target changes, not on each pixel of
    // movement.
    if (hit.messageId != _hoveredMessage || hoveredText != _hoveredText) {
        _hoveredMessage = hit.messageId;
        _hoveredText = hoveredText;
        viewport()->update();
    }
    event->accept();
}

void MessageListView::mouseReleaseEvent(QMouseEvent *event)
{
    _longPress.stop();
    const bool wasLong = std::exchange(_longPressed, false);
    if (event->button() != Qt::LeftButton || wasLong || _pressedRow < 0) {
        _pressedRow = -1;
        return;
    }
    const QPoint pos = event->position().toPoint();
    const Hit hit = _hitAt(pos);
    const auto pressed = std::exchange(_pressedTarget, std::nullopt);
    _pressedRow = -1;
    // A click needs press and release on the same target of the same message. The message is
    // compared by id because row numbers can shift between the two when messages arrive.
    if (!hit.target || !pressed || hit.messageId != _pressedMessage || hit.target->kind != pressed->kind
        || hit.target->textTarget != pressed->textTarget || hit.target->file != pressed->file
        || hit.target->emoji != pressed->emoji)
        return;
    // Seeking needs the pointer's position, which activate() does not get, so the bar is handled
    // here.
    if (hit.target->kind == MessageTileTarget::Kind::audioBar) {
        const int row = _model->rowOf(hit.messageId);
        const auto *files = _model->row(row).message->content.as<FilesMessageContent>();
        const QRect rect = visualRect(_model->index(row));
        const QRectF bar = hit.target->rect.adjusted(0, 6, 0, -6);
        // The bar's rectangle is relative to the tile, so the row's left edge is taken off as
        // well. With the row at 0 and a bar from 60 that is 200 wide, a click at 110 seeks to 50 /
        // 200 = 0.25.
        if (files && hit.target->file < files->files.size() && bar.width() > 0)
            _audio->seekToFraction(files->files[hit.target->file].url, (pos.x() - rect.left() - bar.left()) / bar.width());
        return;
    }
    activate(hit.messageId, *hit.target);
    event->accept();
}

void MessageListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click is two clicks here (no editing, no activation of the row).
    mousePressEvent(event);
}

void MessageListView::leaveEvent(QEvent *event)
{
    _longPress.stop();
    if (!_hoveredMessage.isEmpty()) {
        _hoveredMessage.clear();
        _hoveredText = -1;
        viewport()->update();
    }
    QListView::leaveEvent(event);
}

bool MessageListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) // the rows say what they are through the accessible role
        return true;
    return QListView::viewportEvent(event);
}

void MessageListView::contextMenuEvent(QContextMenuEvent *event)
{
    int row = -1;
    QPoint global = event->globalPos();
    // The mouse asks for the row under the pointer; the keyboard has no position of its own, so
    // the current message is used and the menu is placed at its centre.
    if (event->reason() == QContextMenuEvent::Mouse) {
        row = _hitAt(event->pos()).row;
    } else if (currentIndex().isValid()) {
        row = currentIndex().row();
        global = viewport()->mapToGlobal(visualRect(currentIndex()).center());
    }
    if (row >= 0)
        _openActions(row, global);
    event->accept();
}

// Long press, context menu and keys all end here, so the rule on which rows have actions is kept
// in one place. The range is checked because rows may have gone since the press that gave the
// number.
void MessageListView::_openActions(int row, const QPoint &globalPos)
{
    if (row < 0 || row >= _model->rowCount())
        return;
    const MessageListRow &r = _model->row(row);
    if (r.kind != MessageListRow::Kind::message || r.message->deletedAt)
        return; // a deleted message has no actions
    emit messageActionsRequested(r.message->id, globalPos);
}

// Carries out what a target stands for, mostly by a signal, leaving the response to whoever is
// connected. The message is looked up by id, and one that is no longer loaded is ignored.
void MessageListView::activate(const QString &messageId, const MessageTileTarget &target)
{
    const int row = _model->rowOf(messageId);
    if (row < 0)
        return;
    const Message &message = *_model->row(row).message;
    switch (target.kind) {
    case MessageTileTarget::Kind::sender:
        emit profileRequested(message.senderId);
        return;
    case MessageTileTarget::Kind::text: {
        const auto layout = _tile(row).text;
        // The target's index comes from an earlier hit, so it is checked against the layout as it
        // is now.
        if (!layout || target.textTarget < 0 || target.textTarget >= int(layout->targets().size()))
            return;
        // A copy, so it stays valid if a slot connected to one of these signals changes the list.
        const MessageTextTarget text = layout->targets()[std::size_t(target.textTarget)];
        switch (text.kind) {
        case MessageTextTarget::Kind::link:
            emit linkActivated(text.url);
            return;
        case MessageTextTarget::Kind::member:
            emit profileRequested(text.memberId);
            return;
        case MessageTextTarget::Kind::task:
            emit taskRequested(text.task.projectId, text.task.taskId);
            return;
        case MessageTextTarget::Kind::copyCode:
            _copyCode(messageId, text.codeBlock);
            QApplication::clipboard()->setText(layout->code(text.codeBlock));
            return;
        }
        return;
    }
    case MessageTileTarget::Kind::reaction:
        emit reactionToggled(messageId, target.emoji);
        return;
    case MessageTileTarget::Kind::picture:
    case MessageTileTarget::Kind::video:
        emit mediaRequested(messageId, target.file);
        return;
    case MessageTileTarget::Kind::file:
        emit fileRequested(messageId, target.file);
        return;
    case MessageTileTarget::Kind::audioButton:
        if (const auto *files = message.content.as<FilesMessageContent>(); files && target.file < files->files.size())
            _audio->toggle(files->files[target.file].url);
        return;
    case MessageTileTarget::Kind::audioBar:
        return;
    case MessageTileTarget::Kind::taskCard:
        if (const auto *task = message.content.as<TaskRefMessageContent>())
            emit taskRequested(task->projectId, task->taskId);
        return;
    }
}

void MessageListView::_copyCode(const QString &messageId, int codeBlock)
{
    // Marks this block as copied until the timer takes the mark away; textState hands the marks to
    // the painter.
    _copied[messageId].insert(codeBlock);
    viewport()->update();
    QPointer<MessageListView> self(this);
    _copiedTimers.push_back(async::timers().singleShot(async::Duration(kCopiedMs), [self, messageId, codeBlock] {
        if (!self)
            return;
        // Looked up again by id, since another timer for the same message may already have erased
        // the entry.
        auto it = self->_copied.find(messageId);
        if (it != self->_copied.end()) {
            it->remove(codeBlock);
            if (it->isEmpty())
                self->_copied.erase(it);
        }
        self->viewport()->update();
    }));
    // Only the timers still to fire are kept.
    std::erase_if(_copiedTimers, [](const async::TimerHandle &timer) { return !timer.isActive(); });
}

void MessageListView::_moveCurrent(int step)
{
    // With no current message, going up starts just past the last row and going down just before
    // the first. With the loading row at 0, a step down goes from -1 to 0, skips it and stops at
    // 1.
    int row = currentIndex().isValid() ? currentIndex().row() : (step < 0 ? _model->rowCount() : -1);
    do {
        row += step;
    } while (row >= 0 && row < _model->rowCount() && _model->row(row).kind != MessageListRow::Kind::message);
    // Past either end the current message stays as it was.
    if (row < 0 || row >= _model->rowCount())
        return;
    setCurrentIndex(_model->index(row));
    scrollTo(currentIndex());
    viewport()->update();
}

void MessageListView::keyPressEvent(QKeyEvent *event)
{
    QScrollBar *bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Up:
        _moveCurrent(-1);
        break;
    case Qt::Key_Down:
        _moveCurrent(1);
        break;
    case Qt::Key_PageUp:
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        break;
    case Qt::Key_Home:
        // Reaching the top through the scroll bar also triggers the check for older messages, by
        // way of valueChanged.
        bar->setValue(bar->minimum());
        break;
    case Qt::Key_End:
        scrollToNewest();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Menu:
        if (currentIndex().isValid())
            _openActions(currentIndex().row(), viewport()->mapToGlobal(visualRect(currentIndex()).center()));
        break;
    // Shift+F10 opens the actions like the menu key; F10 alone, or with no current message, goes
    // on to QListView.
    case Qt::Key_F10:
        if (event->modifiers() & Qt::ShiftModifier && currentIndex().isValid()) {
            _openActions(currentIndex().row(), viewport()->mapToGlobal(visualRect(currentIndex()).center()));
            break;
        }
        QListView::keyPressEvent(event);
        return;
    default:
        QListView::keyPressEvent(event);
        return;
    }
    event->accept();
}

} // namespace veltrana
