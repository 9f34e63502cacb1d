/*
 * Shows a conversation's bookmarks in a sheet where they can be opened, removed or added. _render
 * follows the store's conversation and rebuilds the rows when the bookmarks differ from those last
 * shown. Removing and adding go to the store and do not touch the rows directly; the list changes
 * through the next render. Adding runs in a dialog over the widget that opened the sheet, and its
 * request can outlive both dialog and sheet.
 */
#include "app/screens/conversation_sheets/bookmarks_sheet.h"

#include "app/core/models/shared_records.h"
#include "app/screens/conversation_sheets/add_bookmark_dialog.h"
#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/messages_store.h"
#include "app/ui/kit/divider.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/list_row.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/widgets/layout_widgets.h"
#include "app/ui/widgets/snack_bar.h"

#include "lib/async/spawn.h"
#include "lib/rx/qt/bind_render.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace veltrana {

BookmarksSheet::BookmarksSheet(QWidget *context, std::shared_ptr<MessagesStore> store, QWidget *parent)
    : QWidget(parent), _context(context), _store(std::move(store))
{
    setObjectName(QStringLiteral("BookmarksSheet"));
    QVBoxLayout *column = listSheetColumn(this, QStringLiteral("Bookmarks"));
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
    ListRow::Options options;
    options.horizontalPadding = 24;
    _addRow = new ListRow(new VGlyph(QStringLiteral("add"), 24, std::nullopt, true), QStringLiteral("Add bookmark"),
                           QString(), nullptr, options);
    _addRow->setObjectName(QStringLiteral("addBookmark"));
    connect(_addRow, &QAbstractButton::clicked, this, [this] { async::spawn(addBookmark(), "BookmarksSheet.add"); });
    column->addWidget(_addRow);

    // Bound after the label and the list layout are made, because _render uses both.
    rx::bindRender(this, "BookmarksSheet", [this] { _render(); });
}

void BookmarksSheet::_render()
{
    const std::optional<Conversation> conversation = _store->conversation.get();
    // No conversation is treated like one without bookmarks: the empty text shows.
    const QList<ChannelBookmark> bookmarks = conversation ? conversation->bookmarks : QList<ChannelBookmark>();
    // The flag lets the first run through even with no bookmarks; otherwise the empty list would
    // equal the initial _shown and the empty text's visibility would not be set here.
    if (_rendered && bookmarks == _shown)
        return;
    _rendered = true;
    _shown = bookmarks;
    _empty->setVisible(bookmarks.isEmpty());
    clearLayoutWidgets(_listLayout);
    for (const ChannelBookmark &bookmark : bookmarks) {
        // A bookmark without its own emoji gets the link sign.
        auto *emoji = new TextLabel(TextRole::bodyLarge, bookmark.emoji.value_or(QStringLiteral("🔗")));
        QFont font = emoji->font();
        font.setPixelSize(20);
        emoji->setFont(font);
        auto *remove = new IconButton(QStringLiteral("close"), QStringLiteral("Remove"), IconButtonSize::small);
        // Captured by value: bookmark refers into a list local to this method, while the button
        // can be clicked long afterwards.
        connect(remove, &QToolButton::clicked, this, [this, bookmark] {
            spawnReportingFailure(this, _store->removeBookmark(bookmark), QStringLiteral("Could not remove bookmark"),
                                  "BookmarksSheet.remove");
        });
        ListRow::Options options;
        options.horizontalPadding = 24;
        options.minimumHeight = 64;
        auto *row = new ListRow(emoji, bookmark.title, bookmark.url, remove, options);
        row->setObjectName(QStringLiteral("bookmark:") + bookmark.id);
        const QString url = bookmark.url;
        connect(row, &QAbstractButton::clicked, this, [url] { openExternalAddress(url); });
        _listLayout->addWidget(row);
    }
    // The rows have changed the sheet's height, so the overlay is asked to lay out again. A sheet
    // not yet placed in an overlay has none, hence the check.
    if (ModalOverlay *overlay = ModalOverlay::of(this))
        overlay->updateGeometry();
}

// Taken from the layout, so the order is that of the bookmarks shown.
std::vector<ListRow *> BookmarksSheet::rows() const
{
    const QList<ListRow *> found = widgetsOfLayout<ListRow>(_listLayout);
    return {found.begin(), found.end()};
}

// Null for an index outside the list: with two rows, 0 and 1 give a button, -1 and 2 give null.
// The button is the trailing widget that _render handed to the row.
QAbstractButton *BookmarksSheet::removeButton(int row) const
{
    const std::vector<ListRow *> shown = rows();
    return row >= 0 && row < int(shown.size()) ? qobject_cast<QAbstractButton *>(shown[std::size_t(row)]->trailing())
                                               : nullptr;
}

QString BookmarksSheet::emptyText() const
{
    // isVisibleTo asks whether the label would show if the sheet did, so the answer is right even
    // before the sheet is on screen, where isVisible would be false.
    return _empty->isVisibleTo(this) ? _empty->text() : QString();
}

// Shows the dialog and waits for it to close. The adding itself is started by the click handler
// below, which uses its own copies and not this sheet.
QCoro::Task<> BookmarksSheet::addBookmark()
{
    const QPointer<QWidget> context = _context;
    if (!context)
        co_return;
    auto *dialog = new AddBookmarkDialog;
    ModalOverlay *overlay = ModalOverlay::show(context, dialog,
                                               ModalOptions{.kind = ModalKind::dialog,
                                                            .accessibleName = QStringLiteral("Add bookmark"),
                                                            .initialFocus = dialog->titleField()});
    overlay->setDefaultButton(dialog->addButton());
    // Copied to locals so that the handler need not capture this: the sheet may be gone while the
    // dialog is still open.
    const std::shared_ptr<MessagesStore> store = _store;
    const QPointer<AddBookmarkDialog> shown(dialog);
    connect(dialog->addButton(), &QPushButton::clicked, dialog, [shown, store, context] {
        if (!shown)
            return;
        const std::optional<ChannelBookmark> bookmark = shown->validated();
        // Invalid input leaves the dialog open with its errors showing.
        if (!bookmark)
            return;
        // Disabled while the request runs, so a second click cannot add the bookmark twice under
        // another id.
        shown->addButton()->setEnabled(false);
        // The coroutine lambda captures nothing and takes its data as parameters. Parameters are
        // copied into the coroutine's frame, whereas captures live in the lambda object, which is
        // destroyed at the end of this statement while the request may still be waiting.
        async::spawn(
            [](ChannelBookmark adding, std::shared_ptr<MessagesStore> target, QPointer<AddBookmarkDialog> form,
               QPointer<QWidget> where) -> QCoro::Task<> {
                const bool ok = co_await target->addBookmark(adding);
                // The dialog closes on failure as well as success. It may already be gone if the
                // user cancelled during the request, which does not stop the adding.
                if (form)
                    closeModal(form);
                // Told in the opener's window, through the dialog when the opener has gone.
                QWidget *told = where ? where.data() : form.data();
                // With both the opener and the dialog gone there is no window left to show the
                // outcome in.
                if (!told)
                    co_return;
                if (ok)
                    showSnackBar(told, QStringLiteral("Bookmark added"), Sound::success);
                else
                    showSnackBar(told, QStringLiteral("Could not add bookmark"), Sound::fail);
            }(*bookmark, store, shown, context),
            "BookmarksSheet.addBookmark");
    });
    // The result is not used, because the outcome is reported by the click handler's coroutine.
    co_await overlay->result();
}

// Gives null without a context or a store. Otherwise the caller gets the overlay and can await its
// result.
ModalOverlay *showBookmarksSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store)
{
    if (!context || !store)
        return nullptr;
    auto *sheet = new BookmarksSheet(context, store);
    return ModalOverlay::show(context, sheet,
                              ModalOptions{.kind = ModalKind::sheet,
                                           .accessibleName = QStringLiteral("Bookmarks"),
                                           .initialFocus = nullptr});
}

} // namespace veltrana
