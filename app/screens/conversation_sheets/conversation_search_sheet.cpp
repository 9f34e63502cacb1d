/*
 * Searches one conversation through the MessagesStore and shows the answer as a list. Text from
 * the field reaches _runSearch by the debounce timer, or directly on submit and cancel; _runSearch
 * only starts the store's search and keeps no result. _render then turns the store's query,
 * searching flag, error and results into one of three stacked pages: hint, loader or list.
 * Choosing a row emits messageOpened with the message id, and showConversationSearchSheet answers
 * it by closing the overlay and calling the opener's callback.
 */
#include "app/screens/conversation_sheets/conversation_search_sheet.h"

#include "app/screens/conversation/conversation_hooks.h"
#include "app/screens/conversation_sheets/sheet_list_delegate.h"
#include "app/screens/conversation_sheets/sheet_list_model.h"
#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/stores/messages_store.h"
#include "app/ui/kit/painted_list_support.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/widgets/glass_search_field.h"

#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QLineEdit>
#include <QListView>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace veltrana {

// A null name and an empty one are treated alike. The result goes into running text: a channel
// named "general" gives the title "Search in #general", another type "Search in this
// conversation".
QString searchScopeOf(const std::optional<Conversation> &conversation)
{
    if (conversation && conversation->type == ConversationType::channel) {
        const QString name = conversation->name.value_or(QString());
        return QStringLiteral("#") + (name.isEmpty() ? QStringLiteral("channel") : name);
    }
    return QStringLiteral("this conversation");
}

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
    _debounce->setSingleShot(true);
    _debounce->setInterval(kDebounceMs);
    // The text is read when the timer fires, not when it was started. start() on a running timer
    // begins the wait again: keys at 0 ms and 200 ms lead to one search at 500 ms, with the text
    // as it is then.
    connect(_debounce, &QTimer::timeout, this, [this] { _runSearch(_search->text()); });
    _search->setOnChanged([this](const QString &) { _debounce->start(); });
    _search->setOnSubmitted([this](const QString &text) {
        // The waiting timer is stopped, or the same text would be searched a second time up to 300
        // ms later.
        _debounce->stop();
        _runSearch(text);
    });
    _search->setOnCancel([this] {
        _debounce->stop();
        // Cancel goes through the store like any other search, with an empty text, so _render
        // keeps a single source for what to show.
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
    // The callback gives the stored query and not the field's text, which may be ahead of the
    // matches on screen while the timer waits.
    _list = sheetListView(QStringLiteral("searchResults"), QStringLiteral("Search results"), _model, false,
                          [this] { return _store->searchQuery.peek().trimmed(); }, results);
    _list->setContentsMargins(space::m, space::xs, space::m, space::l);
    _list->setSpacing(space::none);
    _stack->addWidget(_list);
    column->addWidget(results, 1);
    // Down in the field goes to the first match, Up from the first match back to the field.
    new RowStops(_list, [](int) { return true; }, _search->lineEdit());
    // A click opens the match; `activated` is for the keyboard (Enter), and is left alone when
    // it comes from the same click (desktops that activate on a single click send it right
    // after `clicked`).
    const auto open = [this](const QModelIndex &index) {
        if (index.isValid() && index.row() < int(_model->items().size()))
            emit messageOpened(_model->items()[std::size_t(index.row())].key);
    };
    connect(_list, &QListView::clicked, this, [this, open](const QModelIndex &index) {
        _openedByClick = true;
        // A zero timer fires once control is back in the event loop, after a directly following
        // `activated` has been handled; without the flag one click could emit messageOpened twice.
        QTimer::singleShot(0, this, [this] { _openedByClick = false; });
        open(index);
    });
    connect(_list, &QListView::activated, this, [this, open](const QModelIndex &index) {
        if (!_openedByClick)
            open(index);
    });

    rx::bindRender(this, "ConversationSearchSheet", [this] { _render(); });
}

// A pending timer is stopped first, so that closing the sheet right after a keystroke starts no
// search.
ConversationSearchSheet::~ConversationSearchSheet()
{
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
    const QString scope = searchScopeOf(_store->conversation.get());
    _title->setText(QStringLiteral("Search in ") + scope);
    const QString query = _store->searchQuery.get().trimmed();
    const bool searching = _store->searching.get();
    const std::vector<Message> &found = _store->searchResults.items();
    const std::optional<QString> error = _store->searchError.get();
    // The order of the checks matters. An empty query wins over whatever the other values hold, a
    // running search wins over an error or matches of an earlier one, and the list shows only when
    // none of these apply.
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
        // Only the page changes here; the old rows stay in the model, out of sight.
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
    // The message id becomes the item's key, which is what a click or Enter sends on through
    // messageOpened.
    for (const Message &message : found)
        items.push_back({message.id, sheetMessagePreview(message, this), sheetMessageSubtitle(message, this),
                         QStringLiteral("chat"), QString(), false});
    _model->setItems(std::move(items));
    // The highlight follows the query: repaint every row.
    _list->doItemsLayout();
    _list->viewport()->update();
    _stack->setCurrentWidget(_list);
}

ModalOverlay *showConversationSearchSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store,
                                          std::function<void(const QString &messageId)> openMessage)
{
    if (!context || !store)
        return nullptr;
    auto *sheet = new ConversationSearchSheet(store);
    sheet->setFixedHeight(sheetHeightFor(context));
    ModalOverlay *overlay = ModalOverlay::show(context, sheet,
                                               ModalOptions{.kind = ModalKind::sheet,
                                                            .maxWidth = 640,
                                                            .accessibleName = QStringLiteral("Search in conversation"),
                                                            .initialFocus = sheet->field()});
    // This connection holds the store weakly, so it does not keep the store alive by itself; if
    // the store is gone at closing, there is no search left to clear.
    const std::weak_ptr<MessagesStore> weak = store;
    QObject::connect(overlay, &ModalOverlay::finished, overlay, [weak] {
        if (const auto alive = weak.lock())
            alive->clearConversationSearch();
    });
    // Closed first, so that the keyboard stays where showing the message puts it.
    QObject::connect(sheet, &ConversationSearchSheet::messageOpened, overlay,
                     [overlay, openMessage = std::move(openMessage)](const QString &messageId) {
                         overlay->close();
                         if (openMessage)
                             openMessage(messageId);
                     });
    return overlay;
}

namespace {

// Registers the sheet as the search hook while statics are initialised; the overlay pointer it
// returns is dropped.
const bool kConversationSearchRegistered = ConversationHooks::setSearch(
    [](QWidget *context, const std::shared_ptr<MessagesStore> &store,
       std::function<void(const QString &messageId)> openMessage) {
        showConversationSearchSheet(context, store, std::move(openMessage));
    });

} // namespace

} // namespace veltrana
