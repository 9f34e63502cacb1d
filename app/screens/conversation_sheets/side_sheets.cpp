/*
 * Builds four modal sheets over a conversation's MessagesStore: search, files and links, bookmarks
 * and pinned messages, plus the dialog that adds a bookmark. Each show function checks its
 * arguments, creates a sheet and hands it to ModalOverlay. The first three sheets bind a _render()
 * to the store, so user actions call the store and the page follows from its state; the pinned
 * sheet fetches once instead. Search results and assets become SheetListModel items painted by a
 * delegate, while bookmarks and pins are real row widgets. Coroutines hold the store by shared_ptr
 * and widgets by QPointer across awaits.
 */
#include "app/screens/conversation_sheets/side_sheets.h"

#include "app/core/models/shared_records.h"
#include "app/screens/conversation/conversation_hooks.h"
#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/shell/helpers/readable_messages.h"
#include "app/ui/kit/painted_list_support.h"
#include "app/shell/markup/message_rich_text.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/messages_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/divider.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#include "app/ui/widgets/glass_search_field.h"
#include "app/ui/widgets/snack_bar.h"
#include "app/ui/widgets/text_label.h"
#include "app/ui/widgets/layout_widgets.h"

#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <cmath>

namespace veltrana {

namespace {

// A row's shape is two pixels shorter than the row, so 62 is left around the 44 picture: 9 above
// it and 9 below.
constexpr int kAssetRowHeight = 64;
constexpr int kAssetLeading = 44;

// The sheets take this share of the window's height.
int sheetHeightFor(const QWidget *context)
{
    const QWidget *window = context ? context->window() : nullptr;
    // The product is cut to whole pixels: a window 1000 high gives 850. The sheet gets this height
    // once, when it is opened.
    return window ? int(window->height() * 0.85) : 520;
}

void clearSideSheetLayout(QVBoxLayout *layout)
{
    // takeAt() gives up ownership of the item, so the loop has to delete it; that does not delete
    // the widget it holds.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Hidden at once because the widget stays a child of the list until its deferred
            // deletion. deleteLater() is needed as the change can start from a click on a button
            // inside the very row being cleared.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// Paints the rows of a SheetListModel: search results (a glyph, the highlighted text up to 3
// lines, the subtitle) or assets (a 44 box or picture, title, subtitle, the external link
// glyph).
class SheetListDelegate final : public QStyledItemDelegate
{
public:
    SheetListDelegate(QListView *view, bool assets, std::function<QString()> query)
        : QStyledItemDelegate(view), _view(view), _assets(assets), _query(std::move(query)), _photos(view, kAssetLeading)
    {
        // Used for measuring and for drawing into the list's painter, never as a visible window of
        // its own.
        _text.setAttribute(Qt::WA_DontShowOnScreen);
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // With the floor of 120, a viewport that has no size yet still leaves 52 for the text
        // below.
        const int width = std::max(120, _view->viewport()->width());
        if (_assets)
            return {width, kAssetRowHeight};
        // The one label serves every result row, so it is loaded with this row's text before it is
        // measured. _query is tested because calling an empty std::function throws.
        _text.setText(index.data(SheetListModel::titleRole).toString(), _query ? _query() : QString());
        // Left margin, glyph, gap and right margin: a 400 wide row leaves 332. paint() has to
        // arrive at the same width, or the text would wrap differently from the height reserved
        // here.
        const int textWidth = width - 16 - 20 - 16 - 16;
        const int subtitle = QFontMetrics(currentTheme().textTheme.bodySmall().font()).height();
        Q_UNUSED(option);
        // Text, a gap of 4, the subtitle and 16 of padding: with 40 of text and a 16 high subtitle
        // that is 76. A single 18 high line would give 54 and is raised to 56.
        return {width, std::max(56, _text.heightForWidth(textWidth) + subtitle + 4 + 16)};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const AppTheme &theme = currentTheme();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Taking a pixel off the top and bottom separates the shapes of neighbouring rows by two;
        // left and right stay those of the row.
        const QRectF box = QRectF(option.rect).adjusted(0, 1, 0, -1);
        QPainterPath shape;
        shape.addRoundedRect(box, 10, 10);
        // Only asset rows show hover; for a search result no background is painted here.
        if (_assets && (option.state & QStyle::State_MouseOver))
            painter->fillPath(shape, theme.hoverColor);
        const QString title = index.data(SheetListModel::titleRole).toString();
        const QString subtitle = index.data(SheetListModel::subtitleRole).toString();
        const QString glyph = index.data(SheetListModel::glyphRole).toString();
        const QColor muted = theme.colorScheme.onSurfaceVariant;
        if (_assets) {
            // In a 64 high row at the origin the picture spans 12 to 56 across and 10 to 54 down.
            const QRectF lead(box.left() + 12, box.center().y() - kAssetLeading / 2.0, kAssetLeading, kAssetLeading);
            QPainterPath leadShape;
            leadShape.addRoundedRect(lead, 8, 8);
            const bool image = index.data(SheetListModel::imageRole).toBool();
            // Rows that are not images use the null _none, so they never ask for a picture.
            const QImage &photo = image ? _photos.photo(index.data(SheetListModel::addressRole).toString()) : _none;
            if (image && !photo.isNull()) {
                painter->save();
                painter->setClipPath(leadShape);
                // Fills the square without distorting: a 100 by 300 picture becomes 44 by 132, and
                // since it is drawn about the centre the clip cuts 44 from the top and 44 from the
                // bottom.
                const QSizeF size = QSizeF(photo.size()).scaled(lead.size(), Qt::KeepAspectRatioByExpanding);
                painter->drawImage(QRectF(lead.center() - QPointF(size.width() / 2, size.height() / 2), size), photo);
                painter->restore();
            } else {
                // Also reached by an image row while its picture is null; the fill colour tells
                // the two cases apart.
                painter->fillPath(leadShape, image ? theme.colorScheme.surfaceContainerHighest
                                                   : theme.colorScheme.secondaryContainer);
                const QColor ink = image ? muted : theme.colorScheme.onSecondaryContainer;
                // The pixmap is asked for at the device's pixel ratio, so it stays sharp on scaled
                // screens; half of its 20 is subtracted to centre it.
                painter->drawPixmap(QPointF(lead.center().x() - 10, lead.center().y() - 10),
                                    GlyphRenderer::instance().pixmap(glyph, 20, painter->device()->devicePixelRatioF(),
                                                                     glyphColors(ink, true)));
            }
            const qreal textLeft = lead.right() + 16;
            // Reserves the right margin, the 18 wide link glyph and a gap. In a row 400 wide the
            // text runs from 72 to 354.
            const qreal textRight = box.right() - 12 - 18 - 16;
            QFont titleFont = theme.textTheme.bodyLarge().font();
            titleFont.setWeight(QFont::DemiBold);
            painter->setFont(titleFont);
            painter->setPen(theme.colorScheme.onSurface);
            const QFontMetricsF titleMetrics(titleFont);
            const QFont subtitleFont = theme.textTheme.bodyMedium().font();
            const QFontMetricsF subtitleMetrics(subtitleFont);
            // Centres the two lines as one block: heights 20 and 18 with the gap of 2 make 40, so
            // the title starts 20 above the middle and the subtitle 2 below it.
            const qreal top = box.center().y() - (titleMetrics.height() + 2 + subtitleMetrics.height()) / 2;
            painter->drawText(QRectF(textLeft, top, textRight - textLeft, titleMetrics.height()), Qt::AlignLeft,
                              titleMetrics.elidedText(title, Qt::ElideRight, textRight - textLeft));
            painter->setFont(subtitleFont);
            painter->setPen(muted);
            painter->drawText(QRectF(textLeft, top + titleMetrics.height() + 2, textRight - textLeft,
                                     subtitleMetrics.height()),
                              Qt::AlignLeft, subtitleMetrics.elidedText(subtitle, Qt::ElideRight, textRight - textLeft));
            painter->drawPixmap(QPointF(box.right() - 12 - 18, box.center().y() - 9),
                                GlyphRenderer::instance().pixmap(QStringLiteral("externalLink"), 18,
                                                                 painter->device()->devicePixelRatioF(),
                                                                 glyphColors(muted, true)));
        } else {
            painter->drawPixmap(QPointF(box.left() + 16, box.top() + 10),
                                GlyphRenderer::instance().pixmap(glyph, 20, painter->device()->devicePixelRatioF(),
                                                                 glyphColors(theme.colorScheme.onSurface, true)));
            const int textLeft = int(box.left()) + 16 + 20 + 16;
            // Gives the width sizeHint() measured with: for a row 400 wide at the origin, 400 - 16
            // - 52 = 332.
            const int textWidth = int(box.right()) - 16 - textLeft;
            _text.setText(title, _query ? _query() : QString());
            const int textHeight = _text.heightForWidth(textWidth);
            // render() draws the label at its present size, so the resize has to come first.
            _text.resize(textWidth, textHeight);
            painter->save();
            painter->translate(textLeft, box.top() + 8);
            // Only children are drawn, without the window background, so the list's own background
            // shows behind the text.
            _text.render(painter, QPoint(), QRegion(), QWidget::DrawChildren);
            painter->restore();
            const QFont subtitleFont = theme.textTheme.bodySmall().font();
            const QFontMetricsF subtitleMetrics(subtitleFont);
            painter->setFont(subtitleFont);
            painter->setPen(muted);
            // The subtitle's top follows from the measured text: with 40 of text in a row starting
            // at 0, it is 1 + 8 + 40 + 4 = 53.
            painter->drawText(QRectF(textLeft, box.top() + 8 + textHeight + 4, textWidth, subtitleMetrics.height()),
                              Qt::AlignLeft, subtitleMetrics.elidedText(subtitle, Qt::ElideRight, textWidth));
        }
        painter->restore();
    }

private:
    QListView *_view;
    bool _assets;
    std::function<QString()> _query;
    // Mutable because sizeHint() and paint() are const but have to refill it for each row.
    mutable HighlightedText _text{QString(), QString()};
    mutable ListPhotos _photos;
    // Stays null; it serves as the picture of rows without one.
    QImage _none;
};

QListView *sheetListView(const QString &name, const QString &accessibleName, SheetListModel *model, bool assets,
                         std::function<QString()> query, QWidget *parent)
{
    auto *view = new QListView(parent);
    setUpPaintedList(view, name, accessibleName);
    view->setModel(model);
    // The delegate's parent is the view, which deletes it; setItemDelegate() itself takes no
    // ownership.
    view->setItemDelegate(new SheetListDelegate(view, assets, std::move(query)));
    // Hover events on the viewport are what keeps State_MouseOver in paint() current as the
    // pointer moves between rows.
    view->viewport()->setAttribute(Qt::WA_Hover, true);
    return view;
}

QWidget *centredLoaderBox(int size, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->addWidget(new Loader(size, box), 0, Qt::AlignCenter);
    return box;
}

SheetListModel::Item assetItem(const ConversationAsset &asset)
{
    QString glyph = QStringLiteral("docText");
    if (asset.type == ConversationAssetType::link)
        glyph = QStringLiteral("link");
    else if (asset.type == ConversationAssetType::image)
        glyph = QStringLiteral("photo");
    // The address is worked out here once, so opening a row later needs only the model. An asset
    // that is neither link nor image keeps the document glyph.
    return {asset.id, asset.name, assetSubtitle(asset), glyph, assetOpenAddress(asset),
            asset.type == ConversationAssetType::image};
}

} // namespace

// --- helpers ------------------------------------------------------------------------------------

QString assetSubtitle(const ConversationAsset &asset)
{
    QStringList parts;
    if (asset.type == ConversationAssetType::link) {
        // An empty host is left out rather than joined as an empty part, which would begin the
        // line with a separator.
        const QString host = asset.linkHost();
        if (!host.isEmpty())
            parts << host;
    } else if (asset.sizeBytes && *asset.sizeBytes > 0) {
        // An unknown size and a size of 0 are both left out, so such a file shows just the sender
        // and the day.
        parts << formatAssetSize(*asset.sizeBytes);
    }
    const QString sender = asset.addedByName.value_or(QString());
    parts << (sender.isEmpty() ? QStringLiteral("Someone") : sender);
    // Converted to local time before the date is taken: 23:30 UTC is already the next day at
    // UTC+2.
    parts << mediumDay(asset.createdAt.toLocalTime().date());
    return parts.join(QStringLiteral(" · "));
}

QString assetOpenAddress(const ConversationAsset &asset)
{
    // Other addresses pass unchanged; whether one may be opened is decided when it is, in
    // FilesAndLinksSheet::open().
    return asset.url.startsWith(QStringLiteral("www.")) ? QStringLiteral("https://") + asset.url : asset.url;
}

QString bookmarkAddress(const QString &typed)
{
    const QString url = typed.trimmed();
    if (url.startsWith(QStringLiteral("http://")) || url.startsWith(QStringLiteral("https://")))
        return url;
    // Blank input would come out as a bare scheme, so validated() turns it away before calling
    // this.
    return QStringLiteral("https://") + url;
}

QString searchScopeOf(const std::optional<Conversation> &conversation)
{
    if (conversation && conversation->type == ConversationType::channel) {
        // A channel whose name is absent or empty becomes "#channel"; every other kind of
        // conversation, and none at all, gets the general wording.
        const QString name = conversation->name.value_or(QString());
        return QStringLiteral("#") + (name.isEmpty() ? QStringLiteral("channel") : name);
    }
    return QStringLiteral("this conversation");
}

QString sheetMessagePreview(const Message &message, const QWidget *context)
{
    // A missing preview is treated as an empty one.
    return readableMessageLine(message.preview().value_or(QString()), context);
}

QString sheetMessageSubtitle(const Message &message)
{
    const QString sender = message.senderName.value_or(QString());
    // An absent and an empty name are treated alike.
    return (sender.isEmpty() ? QStringLiteral("Someone") : sender) + QStringLiteral(" · ")
           + mediumDayTime(message.createdAt);
}

// --- model --------------------------------------------------------------------------------------

SheetListModel::SheetListModel(QObject *parent)
    : rx::KeyedListModel<SheetListItem, QString>(
          [](const Item &item) { return item.key; },
          [](const Item &item, int role) -> QVariant {
              // The accessible roles share the visible title and subtitle, so a screen reader gets
              // the text that is painted. Roles without a field give an invalid QVariant.
              switch (role) {
              case Qt::DisplayRole:
              case Qt::AccessibleTextRole:
              case titleRole:
                  return item.title;
              case Qt::AccessibleDescriptionRole:
              case subtitleRole:
                  return item.subtitle;
              case glyphRole:
                  return item.glyph;
              case addressRole:
                  return item.address;
              case imageRole:
                  return item.image;
              default:
                  return {};
              }
          },
          {}, parent)
{
}

// --- search -------------------------------------------------------------------------------------

ConversationSearchSheet::ConversationSearchSheet(std::shared_ptr<MessagesStore> store, QWidget *parent)
    : QWidget(parent), _store(std::move(store))
{
    setObjectName(QStringLiteral("ConversationSearchSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(space::none, space::xl, space::none, space::none);
    column->setSpacing(space::none);
    _title = new TextLabel(TextRole::titleLarge, QString(), this);
    _title->setObjectName(QStringLiteral("searchTitle"));
    _title->setWeight(700);
    _title->setElideMode(Qt::ElideRight);
    _title->setContentsMargins(space::xl, space::none, space::xl, space::s);
    column->addWidget(_title);
    _search = new GlassSearchField(QStringLiteral("Find messages, files, senders…"), this);
    _search->setContentsMargins(insets::symmetric(space::l, space::none));
    column->addWidget(_search);
    column->addSpacing(space::s);

    _debounce = new QTimer(this);
    // Each start() restarts the single-shot timer, so a run of keystrokes leads to one search,
    // kDebounceMs after the last.
    _debounce->setSingleShot(true);
    _debounce->setInterval(kDebounceMs);
    connect(_debounce, &QTimer::timeout, this, [this] { _runSearch(_search->text()); });
    _search->setOnChanged([this](const QString &) { _debounce->start(); });
    // Submitting searches at once; stopping the timer keeps the pending keystroke from running the
    // same search again.
    _search->setOnSubmitted([this](const QString &text) {
        _debounce->stop();
        _runSearch(text);
    });
    // Cancelling goes through the same search call with an empty text, after dropping what was
    // waiting.
    _search->setOnCancel([this] {
        _debounce->stop();
        _runSearch(QString());
    });

    auto *results = new QWidget(this);
    _stack = new QStackedLayout(results);
    _hint = new CenteredHint(QStringLiteral("search"), QString(), results);
    _hint->setObjectName(QStringLiteral("searchHint"));
    _stack->addWidget(_hint);
    _loaderBox = centredLoaderBox(22, results);
    _stack->addWidget(_loaderBox);
    _model = new SheetListModel(this);
    // The query is read from the store whenever a row is measured or painted, trimmed as in
    // _render(), so the highlight cannot lag behind a copy.
    _list = sheetListView(QStringLiteral("searchResults"), QStringLiteral("Search results"), _model, false,
                          [this] { return _store->searchQuery.peek().trimmed(); }, results);
    _list->setContentsMargins(space::m, space::xs, space::m, space::l);
    _list->setSpacing(space::none);
    _stack->addWidget(_list);
    column->addWidget(results, 1);

    rx::bindRender(this, "ConversationSearchSheet", [this] { _render(); });
}

ConversationSearchSheet::~ConversationSearchSheet()
{
    // Drops a search that is still waiting; the timer itself is deleted later, with the sheet's
    // other children.
    _debounce->stop();
}

QLineEdit *ConversationSearchSheet::field() const
{
    return _search->lineEdit();
}

QString ConversationSearchSheet::titleText() const
{
    return _title->text();
}

bool ConversationSearchSheet::loaderShown() const
{
    return _stack->currentWidget() == _loaderBox;
}

bool ConversationSearchSheet::resultsShown() const
{
    return _stack->currentWidget() == _list;
}

void ConversationSearchSheet::_runSearch(const QString &text)
{
    async::spawn(_store->searchInConversation(text), "ConversationSearchSheet.search");
}

void ConversationSearchSheet::_render()
{
    // All the search state is read before the first return, so each pass reads the same values
    // whichever branch it takes. The checks below are in order of precedence: an empty query wins
    // over a running search, that over an error, and an error over the results.
    const QString scope = searchScopeOf(_store->conversation.get());
    _title->setText(QStringLiteral("Search in ") + scope);
    const QString query = _store->searchQuery.get().trimmed();
    const bool searching = _store->searching.get();
    const std::vector<Message> &found = _store->searchResults.items();
    const std::optional<QString> error = _store->searchError.get();
    if (query.isEmpty()) {
        _hint->set(QStringLiteral("search"), QStringLiteral("Search only searches ") + scope
                                                 + QStringLiteral(".\nUse the search on the messages list to look "
                                                                  "everywhere."));
        _stack->setCurrentWidget(_hint);
        _model->setItems({});
        return;
    }
    // While a query runs, the results on hand answer an earlier one: they do not show under
    // the new query.
    if (searching) {
        // The rows stay in the model behind the loader, and the next results are merged into them
        // by key.
        _stack->setCurrentWidget(_loaderBox);
        return;
    }
    if (error) {
        _hint->set(QStringLiteral("warning"), *error);
        _stack->setCurrentWidget(_hint);
        return;
    }
    if (found.empty()) {
        _hint->set(QStringLiteral("docSearch"),
                   QStringLiteral("No matches for \"") + query + QStringLiteral("\" in ") + scope);
        _stack->setCurrentWidget(_hint);
        _model->setItems({});
        return;
    }
    std::vector<SheetListModel::Item> items;
    items.reserve(found.size());
    // The item key is the message id, which is what lets the model tell kept rows from new ones.
    for (const Message &message : found)
        items.push_back({message.id, sheetMessagePreview(message, this), sheetMessageSubtitle(message),
                         QStringLiteral("chat"), QString(), false});
    // A message found by both the old and the new query gives an equal item, as the highlight is
    // not part of it, so the model's changes alone do not cover every row.
    _model->setItems(std::move(items));
    // The highlight follows the query: repaint every row.
    _list->doItemsLayout();
    _list->viewport()->update();
    _stack->setCurrentWidget(_list);
}

// --- files and links ------------------------------------------------------------------------------

FilesAndLinksSheet::FilesAndLinksSheet(std::shared_ptr<MessagesStore> store, QWidget *parent)
    : QWidget(parent), _store(std::move(store))
{
    setObjectName(QStringLiteral("FilesAndLinksSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(space::none, space::xl, space::none, space::none);
    column->setSpacing(space::none);
    auto *title = new TextLabel(TextRole::titleLarge, QStringLiteral("Files & links"), this);
    title->setWeight(700);
    title->setContentsMargins(space::xl, space::none, space::xl, space::xs);
    column->addWidget(title);
    _tabs = new QTabBar(this);
    _tabs->setObjectName(QStringLiteral("filesTabs"));
    _tabs->setExpanding(true);
    _tabs->setDrawBase(false);
    // The labels carry counts, which _render() fills in. Both tabs exist from here on, so
    // currentIndex() is a valid index into _pageOf.
    _tabs->addTab(QString());
    _tabs->addTab(QString());
    column->addWidget(_tabs);

    auto *pages = new QWidget(this);
    _pages = new QStackedLayout(pages);
    _filesModel = new SheetListModel(this);
    _linksModel = new SheetListModel(this);
    const QString emptyTexts[2] = {
        QStringLiteral("No files shared yet.\nAttachments posted here will be collected in this tab."),
        QStringLiteral("No links shared yet.\nURLs posted in messages will be collected in this tab.")};
    for (int tab = 0; tab < 2; ++tab) {
        auto *page = new QWidget(pages);
        Page &parts = _pageOf[tab];
        // In each page 0 is the loader, 1 the empty text and 2 the list; _render(), loaderShown()
        // and emptyText() rely on this order.
        parts.stack = new QStackedLayout(page);
        parts.stack->addWidget(centredLoaderBox(22, page));
        auto *emptyBox = new QWidget(page);
        auto *emptyLayout = new QVBoxLayout(emptyBox);
        emptyLayout->setContentsMargins(insets::all(space::xxl));
        parts.empty = new TextLabel(TextRole::bodyMedium, emptyTexts[tab], emptyBox);
        parts.empty->setAlignment(Qt::AlignCenter);
        parts.empty->setWordWrap(true);
        parts.empty->setColorRole([](const AppTheme &theme) { return theme.colorScheme.onSurfaceVariant; });
        emptyLayout->addStretch(1);
        emptyLayout->addWidget(parts.empty);
        emptyLayout->addStretch(1);
        parts.stack->addWidget(emptyBox);
        parts.list = sheetListView(tab == 0 ? QStringLiteral("sharedFiles") : QStringLiteral("sharedLinks"),
                                   tab == 0 ? QStringLiteral("Files") : QStringLiteral("Links"),
                                   tab == 0 ? _filesModel : _linksModel, true, {}, page);
        parts.list->setContentsMargins(space::m, space::s, space::m, space::l);
        // A click opens the row; `activated` is for the keyboard (Enter), and is left alone
        // when it comes from the same click (desktops that activate on a single click send
        // it right after `clicked`).
        connect(parts.list, &QListView::clicked, this, [this, tab](const QModelIndex &index) {
            _openedByClick = true;
            // Cleared when control returns to the event loop, so an activation sent within the
            // same click is ignored but an Enter pressed later opens the row.
            QTimer::singleShot(0, this, [this] { _openedByClick = false; });
            open(tab, index.row());
        });
        connect(parts.list, &QListView::activated, this, [this, tab](const QModelIndex &index) {
            if (!_openedByClick)
                open(tab, index.row());
        });
        parts.stack->addWidget(parts.list);
        _pages->addWidget(page);
    }
    column->addWidget(pages, 1);
    // Tabs and pages were added in the same order, so one index serves both.
    connect(_tabs, &QTabBar::currentChanged, this, [this](int index) { _pages->setCurrentIndex(index); });

    rx::bindRender(this, "FilesAndLinksSheet", [this] { _render(); });
}

void FilesAndLinksSheet::_render()
{
    const std::vector<ConversationAsset> files = _store->sharedFiles.get();
    const std::vector<ConversationAsset> links = _store->sharedLinks.get();
    const bool loading = _store->assetsLoading.get();
    _tabs->setTabText(0, QStringLiteral("Files (") + QString::number(files.size()) + QStringLiteral(")"));
    _tabs->setTabText(1, QStringLiteral("Links (") + QString::number(links.size()) + QStringLiteral(")"));
    const std::vector<ConversationAsset> *lists[2] = {&files, &links};
    SheetListModel *models[2] = {_filesModel, _linksModel};
    for (int tab = 0; tab < 2; ++tab) {
        std::vector<SheetListModel::Item> items;
        for (const ConversationAsset &asset : *lists[tab])
            items.push_back(assetItem(asset));
        // Noted before items is given away, after which it should not be read.
        const bool empty = items.empty();
        models[tab]->setItems(std::move(items));
        // The loader appears only if there is nothing to show: loading with no rows gives 0,
        // loaded with none 1, and three rows give 2 even while loading goes on.
        _pageOf[tab].stack->setCurrentIndex(loading && empty ? 0 : empty ? 1 : 2);
    }
}

void FilesAndLinksSheet::showTab(int index)
{
    _tabs->setCurrentIndex(index);
}

bool FilesAndLinksSheet::loaderShown() const
{
    return _pageOf[_tabs->currentIndex()].stack->currentIndex() == 0;
}

QString FilesAndLinksSheet::emptyText() const
{
    const Page &page = _pageOf[_tabs->currentIndex()];
    return page.stack->currentIndex() == 1 ? page.empty->text() : QString();
}

QListView *FilesAndLinksSheet::list(int tab) const
{
    // Tabs other than 0 and 1 give null.
    return tab >= 0 && tab < 2 ? _pageOf[tab].list : nullptr;
}

void FilesAndLinksSheet::open(int tab, int row)
{
    const SheetListModel *model = tab == 0 ? _filesModel : _linksModel;
    // Rejects -1 from an invalid index and a row that has gone from the model since it was shown.
    if (row < 0 || row >= int(model->items().size()))
        return;
    const QString &address = model->items()[std::size_t(row)].address;
    // A file's address is stored content; a link was written in a message's text.
    if (tab == 0)
        openStoredFileAddress(address);
    else
        openExternalAddress(address);
}

// --- bookmarks ------------------------------------------------------------------------------------

BookmarksSheet::BookmarksSheet(QWidget *context, std::shared_ptr<MessagesStore> store, QWidget *parent)
    : QWidget(parent), _context(context), _store(std::move(store))
{
    setObjectName(QStringLiteral("BookmarksSheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(space::none, space::xl, space::none, space::l);
    column->setSpacing(space::none);
    auto *title = new TextLabel(TextRole::titleMedium, QStringLiteral("Bookmarks"), this);
    title->setWeight(700);
    title->setContentsMargins(space::xl, space::none, space::xl, space::s);
    column->addWidget(title);
    _empty = new TextLabel(TextRole::bodyMedium,
                           QStringLiteral("No bookmarks yet. Save the links your team keeps reaching for."), this);
    _empty->setObjectName(QStringLiteral("noBookmarks"));
    _empty->setWordWrap(true);
    _empty->setContentsMargins(insets::symmetric(space::xl, space::s));
    column->addWidget(_empty);
    _list = new QWidget(this);
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(insets::none);
    _listLayout->setSpacing(space::none);
    column->addWidget(_list);
    column->addWidget(new Divider(this));
    SheetRow::Options options;
    options.horizontalPadding = 24;
    _addRow = new SheetRow(new VGlyph(QStringLiteral("add"), 24, std::nullopt, true), QStringLiteral("Add bookmark"),
                           QString(), nullptr, options);
    _addRow->setObjectName(QStringLiteral("addBookmark"));
    connect(_addRow, &QAbstractButton::clicked, this, [this] { async::spawn(addBookmark(), "BookmarksSheet.add"); });
    column->addWidget(_addRow);

    rx::bindRender(this, "BookmarksSheet", [this] { _render(); });
}

void BookmarksSheet::_render()
{
    const std::optional<Conversation> conversation = _store->conversation.get();
    const QList<ChannelBookmark> bookmarks = conversation ? conversation->bookmarks : QList<ChannelBookmark>();
    // The conversation can change in ways that leave its bookmarks alone; then the rows are kept.
    // _rendered makes the first pass go through even if its list equals the initial _shown.
    if (_rendered && bookmarks == _shown)
        return;
    _rendered = true;
    _shown = bookmarks;
    _empty->setVisible(bookmarks.isEmpty());
    clearSideSheetLayout(_listLayout);
    for (const ChannelBookmark &bookmark : bookmarks) {
        auto *emoji = new TextLabel(TextRole::bodyLarge, bookmark.emoji.value_or(QStringLiteral("🔗")));
        QFont font = emoji->font();
        font.setPixelSize(20);
        emoji->setFont(font);
        auto *remove = new IconButton(QStringLiteral("close"), QStringLiteral("Remove"), IconButtonSize::small);
        // The bookmark is copied into the handler, since the loop variable refers to a list that
        // ends with this call. The row goes when the store's bookmarks change and this method runs
        // again.
        connect(remove, &QToolButton::clicked, this, [this, bookmark] {
            async::spawn(_store->removeBookmark(bookmark), "BookmarksSheet.remove");
        });
        SheetRow::Options options;
        options.horizontalPadding = 24;
        options.minimumHeight = 64;
        auto *row = new SheetRow(emoji, bookmark.title, bookmark.url, remove, options);
        row->setObjectName(QStringLiteral("bookmark:") + bookmark.id);
        const QString url = bookmark.url;
        connect(row, &QAbstractButton::clicked, this, [url] { openExternalAddress(url); });
        _listLayout->addWidget(row);
    }
    // The number of rows may have changed the sheet's height. On a pass before the sheet is in an
    // overlay there is none to tell.
    if (ModalOverlay *overlay = ModalOverlay::of(this))
        overlay->updateGeometry();
}

std::vector<SheetRow *> BookmarksSheet::rows() const
{
    // Read from the layout each time, so there is no second list to keep in step when _render()
    // rebuilds the rows.
    const QList<SheetRow *> found = widgetsOfLayout<SheetRow>(_listLayout);
    return {found.begin(), found.end()};
}

QAbstractButton *BookmarksSheet::removeButton(int row) const
{
    const std::vector<SheetRow *> shown = rows();
    return row >= 0 && row < int(shown.size()) ? qobject_cast<QAbstractButton *>(shown[std::size_t(row)]->trailing())
                                               : nullptr;
}

QString BookmarksSheet::emptyText() const
{
    // isVisibleTo() ignores whether the sheet itself is on screen, so the answer holds before it
    // is shown.
    return _empty->isVisibleTo(this) ? _empty->text() : QString();
}

QCoro::Task<> BookmarksSheet::addBookmark()
{
    // The dialog opens over the widget the sheet was opened from, and without that widget there is
    // nothing to do.
    const QPointer<QWidget> context = _context;
    if (!context)
        co_return;
    auto *dialog = new AddBookmarkDialog;
    ModalOverlay *overlay = ModalOverlay::show(context, dialog,
                                               ModalOptions{.kind = ModalKind::dialog,
                                                            .accessibleName = QStringLiteral("Add bookmark"),
                                                            .initialFocus = dialog->titleField()});
    overlay->setDefaultButton(dialog->addButton());
    const std::shared_ptr<MessagesStore> store = _store;
    const QPointer<AddBookmarkDialog> shown(dialog);
    connect(dialog->addButton(), &QPushButton::clicked, dialog, [shown, store, context] {
        if (!shown)
            return;
        // With a field missing, validated() has marked it and the dialog stays open for another
        // try.
        const std::optional<ChannelBookmark> bookmark = shown->validated();
        if (!bookmark)
            return;
        // A second click while the request runs would add the bookmark twice. The button is not
        // enabled again because the dialog closes on either outcome.
        shown->addButton()->setEnabled(false);
        // The lambda captures nothing and gets its values as arguments: parameters are copied into
        // the coroutine frame, while captures would die with the temporary lambda at the end of
        // this statement.
        async::spawn(
            [](ChannelBookmark adding, std::shared_ptr<MessagesStore> target, QPointer<AddBookmarkDialog> form,
               QPointer<QWidget> where) -> QCoro::Task<> {
                const bool ok = co_await target->addBookmark(adding);
                // Dialog and screen are checked separately: the user may have closed the dialog,
                // yet the outcome is still shown on the screen if that exists.
                if (form)
                    closeModal(form);
                if (!where)
                    co_return;
                if (ok)
                    showSnackBar(where, QStringLiteral("Bookmark added"), Sound::success);
                else
                    showSnackBar(where, QStringLiteral("Could not add bookmark"), Sound::fail);
            }(*bookmark, store, shown, context),
            "BookmarksSheet.addBookmark");
    });
    // Keeps this coroutine waiting until the overlay has its result; no member is used afterwards,
    // so the sheet may be gone by then.
    co_await overlay->result();
}

AddBookmarkDialog::AddBookmarkDialog(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AddBookmarkDialog"));
    auto *form = new QWidget;
    auto *fields = new QVBoxLayout(form);
    fields->setContentsMargins(insets::none);
    fields->setSpacing(6);
    fields->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("Title"), form));
    _title = new QLineEdit(form);
    _title->setObjectName(QStringLiteral("bookmarkTitle"));
    _title->setAccessibleName(QStringLiteral("Title"));
    _title->setMinimumHeight(48);
    fields->addWidget(_title);
    _titleError = new TextLabel(TextRole::bodySmall, QStringLiteral("Title is required"), form);
    _titleError->setColorRole([](const AppTheme &theme) { return theme.colorScheme.error; });
    _titleError->hide();
    fields->addWidget(_titleError);
    fields->addSpacing(6);
    fields->addWidget(new TextLabel(TextRole::labelLarge, QStringLiteral("URL"), form));
    _url = new QLineEdit(form);
    _url->setObjectName(QStringLiteral("bookmarkUrl"));
    _url->setAccessibleName(QStringLiteral("URL"));
    _url->setPlaceholderText(QStringLiteral("https://…"));
    _url->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    _url->setMinimumHeight(48);
    fields->addWidget(_url);
    _urlError = new TextLabel(TextRole::bodySmall, QStringLiteral("URL is required"), form);
    _urlError->setColorRole([](const AppTheme &theme) { return theme.colorScheme.error; });
    _urlError->hide();
    fields->addWidget(_urlError);
    // Editing a field takes back only its own error, which stays away until validated() runs
    // again.
    connect(_title, &QLineEdit::textChanged, this, [this] {
        _titleError->hide();
        setFieldError(_title, false);
    });
    connect(_url, &QLineEdit::textChanged, this, [this] {
        _urlError->hide();
        setFieldError(_url, false);
    });

    auto *content = new DialogContent(new TextLabel(TextRole::headlineSmall, QStringLiteral("Add bookmark")), form, this);
    QPushButton *cancel = content->addAction(QStringLiteral("Cancel"), ButtonVariant::text);
    _add = content->addAction(QStringLiteral("Add"), ButtonVariant::filled);
    _add->setObjectName(QStringLiteral("addBookmarkConfirm"));
    connect(cancel, &QPushButton::clicked, this, [this] { closeModal(this); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(insets::none);
    layout->addWidget(content);
}

std::optional<ChannelBookmark> AddBookmarkDialog::validated()
{
    const QString title = _title->text().trimmed();
    const QString url = _url->text().trimmed();
    // Both fields are marked before returning, so two omissions show up together. Text of spaces
    // alone counts as missing because of the trimming.
    _titleError->setVisible(title.isEmpty());
    setFieldError(_title, title.isEmpty());
    _urlError->setVisible(url.isEmpty());
    setFieldError(_url, url.isEmpty());
    if (title.isEmpty() || url.isEmpty())
        return std::nullopt;
    // The id is a fresh UUID made here, so the bookmark has its identity before the store sees it.
    return ChannelBookmark{QUuid::createUuid().toString(QUuid::WithoutBraces), title, bookmarkAddress(url),
                           std::nullopt};
}

// --- pinned ----------------------------------------------------------------------------------------

PinnedMessagesSheet::PinnedMessagesSheet(std::shared_ptr<MessagesStore> store, QWidget *parent)
    : QWidget(parent), _store(std::move(store))
{
    setObjectName(QStringLiteral("PinnedMessagesSheet"));
    // Pages are numbered by the order they are added: 0 the loader, 1 the empty text, 2 the list.
    _stack = new QStackedLayout(this);
    auto *loader = centredLoaderBox(22, this);
    loader->setFixedHeight(160);
    _stack->addWidget(loader);
    auto *emptyBox = new QWidget(this);
    emptyBox->setFixedHeight(160);
    auto *emptyLayout = new QVBoxLayout(emptyBox);
    _empty = new TextLabel(TextRole::bodyMedium, QStringLiteral("No pinned messages yet"), emptyBox);
    _empty->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(_empty, 0, Qt::AlignCenter);
    _stack->addWidget(emptyBox);
    _list = new QWidget(this);
    auto *column = new QVBoxLayout(_list);
    column->setContentsMargins(space::none, space::xl, space::none, space::l);
    column->setSpacing(space::none);
    auto *title = new TextLabel(TextRole::titleMedium, QStringLiteral("Pinned messages"), _list);
    title->setWeight(700);
    title->setContentsMargins(space::xl, space::none, space::xl, space::s);
    column->addWidget(title);
    _listLayout = new QVBoxLayout;
    _listLayout->setSpacing(space::none);
    column->addLayout(_listLayout);
    _stack->addWidget(_list);
    // Loaded once the sheet sits in its overlay: the rows read names through what opened it.
    QTimer::singleShot(0, this, [this] { async::spawn(_load(), "PinnedMessagesSheet.load"); });
}

QCoro::Task<> PinnedMessagesSheet::_load()
{
    const QPointer<PinnedMessagesSheet> self(this);
    // The frame's own reference keeps the store alive if the sheet goes away during the fetch.
    const std::shared_ptr<MessagesStore> store = _store;
    // A failed fetch leaves the loader.
    auto fetching = store->fetchPinned();
    const std::vector<Message> pinned = co_await std::move(fetching);
    if (!self)
        co_return;
    // Not reached if the await throws, so _loading then remains true.
    _loading = false;
    if (pinned.empty()) {
        _stack->setCurrentIndex(1);
        co_return;
    }
    for (const Message &message : pinned) {
        auto *unpinControl = new IconButton(QStringLiteral("close"), QStringLiteral("Unpin"), IconButtonSize::small);
        const QString id = message.id;
        connect(unpinControl, &QToolButton::clicked, this,
                [this, id] { async::spawn(unpin(id), "PinnedMessagesSheet.unpin"); });
        SheetRow::Options options;
        options.titleRole = TextRole::bodyLarge;
        options.titleLines = 2;
        options.horizontalPadding = 24;
        options.tappable = false;
        auto *row = new SheetRow(new VGlyph(QStringLiteral("pinFill"), 20, std::nullopt, true),
                                 sheetMessagePreview(message, this), sheetMessageSubtitle(message), unpinControl, options);
        row->setObjectName(QStringLiteral("pinned:") + id);
        // The layout puts the row under the sheet's ownership; _rows keeps plain pointers that
        // stay valid because rows are never removed.
        _rows.push_back(row);
        _listLayout->addWidget(row);
    }
    _stack->setCurrentIndex(2);
    if (ModalOverlay *overlay = ModalOverlay::of(this))
        overlay->updateGeometry();
}

QString PinnedMessagesSheet::emptyText() const
{
    return !_loading && _stack->currentIndex() == 1 ? _empty->text() : QString();
}

std::vector<SheetRow *> PinnedMessagesSheet::rows() const
{
    return _rows;
}

QAbstractButton *PinnedMessagesSheet::unpinButton(int row) const
{
    // Any row outside the list gives null.
    return row >= 0 && row < int(_rows.size()) ? qobject_cast<QAbstractButton *>(_rows[std::size_t(row)]->trailing())
                                               : nullptr;
}

QCoro::Task<> PinnedMessagesSheet::unpin(QString messageId)
{
    const QPointer<PinnedMessagesSheet> self(this);
    const std::shared_ptr<MessagesStore> store = _store;
    // The id was taken by value, so it lives in the frame for as long as the call needs it. The
    // rows come from pinned messages, so toggling one unpins it.
    co_await store->togglePin(messageId);
    if (self)
        closeModal(self);
}

// --- entry points ----------------------------------------------------------------------------------

ModalOverlay *showConversationSearchSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store)
{
    // Null tells the caller that nothing was opened.
    if (!context || !store)
        return nullptr;
    auto *sheet = new ConversationSearchSheet(store);
    sheet->setFixedHeight(sheetHeightFor(context));
    ModalOverlay *overlay = ModalOverlay::show(context, sheet,
                                               ModalOptions{.kind = ModalKind::sheet,
                                                            .maxWidth = 640,
                                                            .accessibleName = QStringLiteral("Search in conversation"),
                                                            .initialFocus = sheet->field()});
    // A weak reference, so the connection does not keep the store alive; if the store outlives the
    // overlay, its search is cleared and the next sheet does not start with the old query.
    const std::weak_ptr<MessagesStore> weak = store;
    QObject::connect(overlay, &ModalOverlay::finished, overlay, [weak] {
        if (const auto alive = weak.lock())
            alive->clearConversationSearch();
    });
    return overlay;
}

ModalOverlay *showFilesAndLinksSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store)
{
    if (!context || !store)
        return nullptr;
    // Comes before the sheet is built and binds to the shared files and links, so the store has
    // been asked to listen by then.
    store->ensureAssetsListening();
    auto *sheet = new FilesAndLinksSheet(store);
    sheet->setFixedHeight(sheetHeightFor(context));
    return ModalOverlay::show(context, sheet,
                              ModalOptions{.kind = ModalKind::sheet,
                                           .maxWidth = 640,
                                           .accessibleName = QStringLiteral("Files & links"),
                                           .initialFocus = nullptr});
}

ModalOverlay *showBookmarksSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store)
{
    if (!context || !store)
        return nullptr;
    // The context is passed on as well, because the add dialog is opened over it.
    auto *sheet = new BookmarksSheet(context, store);
    return ModalOverlay::show(context, sheet,
                              ModalOptions{.kind = ModalKind::sheet,
                                           .accessibleName = QStringLiteral("Bookmarks"),
                                           .initialFocus = nullptr});
}

ModalOverlay *showPinnedMessagesSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store)
{
    if (!context || !store)
        return nullptr;
    auto *sheet = new PinnedMessagesSheet(store);
    return ModalOverlay::show(context, sheet,
                              ModalOptions{.kind = ModalKind::sheet,
                                           .accessibleName = QStringLiteral("Pinned messages"),
                                           .initialFocus = nullptr});
}

namespace {

// Registration happens in this constant's initialiser, during static initialisation, and the value
// only gives that call a place. The hook drops the overlay pointer, so its caller cannot tell
// whether a sheet opened.
const bool kConversationSearchRegistered = ConversationHooks::setSearch(
    [](QWidget *context, const std::shared_ptr<MessagesStore> &store) { showConversationSearchSheet(context, store); });

} // namespace

} // namespace veltrana
