/*
 * Shows the files and links of a conversation in two tabs, both built by one loop over _pageOf
 * with index 0 for files and 1 for links. _render reads both lists from the MessagesStore, turns
 * the assets into list items through assetItem and picks for each tab the loader, the empty text
 * or the list. A click or Enter on a row goes to open, which reads the address stored in the item
 * and chooses the opener by tab. showFilesAndLinksSheet asks the store to listen for assets before
 * it builds the sheet.
 */
#include "app/screens/conversation_sheets/files_and_links_sheet.h"

#include "app/screens/conversation_sheets/sheet_list_delegate.h"
#include "app/screens/conversation_sheets/sheet_list_model.h"
#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/stores/messages_store.h"
#include "app/ui/format/formatting.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"

#include "lib/rx/qt/bind_render.h"

#include <QListView>
#include <QStackedLayout>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

namespace veltrana {

namespace {

// What is neither a link nor an image gets the document glyph. The opening address is worked out
// here, so open() needs only the item; the last value is true for images alone.
SheetListModel::Item assetItem(const ConversationAsset &asset)
{
    QString glyph = QStringLiteral("docText");
    if (asset.type == ConversationAssetType::link)
        glyph = QStringLiteral("link");
    else if (asset.type == ConversationAssetType::image)
        glyph = QStringLiteral("photo");
    return {asset.id, asset.name, assetSubtitle(asset), glyph, assetOpenAddress(asset),
            asset.type == ConversationAssetType::image};
}

} // namespace

// Joins the known parts and leaves out a missing host or size: a file of unknown or zero size with
// no sender gives "Someone" and the day. A link gives its host where a file gives its size.
QString assetSubtitle(const ConversationAsset &asset)
{
    QStringList parts;
    if (asset.type == ConversationAssetType::link) {
        const QString host = asset.linkHost();
        if (!host.isEmpty())
            parts << host;
    } else if (asset.sizeBytes && *asset.sizeBytes > 0) {
        parts << formatAssetSize(*asset.sizeBytes);
    }
    const QString sender = asset.addedByName.value_or(QString());
    parts << (sender.isEmpty() ? QStringLiteral("Someone") : sender);
    // The day is that of the local time zone: something added at 23:30 UTC shows the next day at
    // UTC+2.
    parts << mediumDay(asset.createdAt.toLocalTime().date());
    return parts.join(QStringLiteral(" · "));
}

QString assetOpenAddress(const ConversationAsset &asset)
{
    return asset.url.startsWith(QStringLiteral("www.")) ? QStringLiteral("https://") + asset.url : asset.url;
}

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
    // The captions are left empty because _render writes them with the counts; it needs both tabs
    // to be there.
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
        parts.stack = new QStackedLayout(page);
        // The order in which the three parts are added sets their index: 0 loader, 1 empty text, 2
        // list. _render and emptyText rely on these numbers.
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
            // Marks the click until the event loop runs again, so an `activated` that follows
            // directly does not open the row a second time.
            _openedByClick = true;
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
        // Taken before the move, after which the content of items can no longer be relied on.
        const bool empty = items.empty();
        models[tab]->setItems(std::move(items));
        // The loader shows only while there is nothing else to show: loading with no items gives
        // 0, loading with three items gives 2, and no items after loading gives 1.
        _pageOf[tab].stack->setCurrentIndex(loading && empty ? 0 : empty ? 1 : 2);
    }
}

void FilesAndLinksSheet::showTab(int index)
{
    _tabs->setCurrentIndex(index);
}

QString FilesAndLinksSheet::emptyText() const
{
    // The constructor adds both tabs and none is removed, so the index is 0 or 1 and fits _pageOf.
    const Page &page = _pageOf[_tabs->currentIndex()];
    return page.stack->currentIndex() == 1 ? page.empty->text() : QString();
}

QListView *FilesAndLinksSheet::list(int tab) const
{
    return tab >= 0 && tab < 2 ? _pageOf[tab].list : nullptr;
}

void FilesAndLinksSheet::open(int tab, int row)
{
    const SheetListModel *model = tab == 0 ? _filesModel : _linksModel;
    // An invalid index has row -1 and ends here, as does a row past the end of the model.
    if (row < 0 || row >= int(model->items().size()))
        return;
    const QString &address = model->items()[std::size_t(row)].address;
    // A file's address is stored content; a link was written in a message's text.
    if (tab == 0)
        openStoredFileAddress(address);
    else
        openExternalAddress(address);
}

ModalOverlay *showFilesAndLinksSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store)
{
    if (!context || !store)
        return nullptr;
    // Called here too, so that the sheet does not depend on having been opened through the drawer.
    store->ensureAssetsListening();
    auto *sheet = new FilesAndLinksSheet(store);
    sheet->setFixedHeight(sheetHeightFor(context));
    return ModalOverlay::show(context, sheet,
                              ModalOptions{.kind = ModalKind::sheet,
                                           .maxWidth = 640,
                                           .accessibleName = QStringLiteral("Files & links"),
                                           .initialFocus = nullptr});
}

} // namespace veltrana
