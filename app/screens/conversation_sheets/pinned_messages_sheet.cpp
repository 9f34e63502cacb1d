/*
 * Shows a conversation's pinned messages in a modal sheet and lets the user unpin one.
 * showPinnedMessagesSheet() puts the sheet in an overlay; the constructor builds three stacked
 * pages (0 loader, 1 empty text, 2 list) and queues _load(), which fetches from the store, adds a
 * row per message and picks the page. A row's button starts unpin(), which closes the sheet on
 * success. Both coroutines copy what they need before awaiting and test a QPointer afterwards,
 * since the sheet can be destroyed in between.
 */
#include "app/screens/conversation_sheets/pinned_messages_sheet.h"

#include "app/core/models/shared_records.h"
#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/shell/overlay/dialogs.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/widgets/v_glyph.h"
#include "app/stores/messages_store.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/list_row.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/widgets/snack_bar.h"

#include "lib/async/spawn.h"

#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace veltrana {

PinnedMessagesSheet::PinnedMessagesSheet(std::shared_ptr<MessagesStore> store, QWidget *parent)
    : QWidget(parent), _store(std::move(store))
{
    setObjectName(QStringLiteral("PinnedMessagesSheet"));
    _stack = new QStackedLayout(this);
    auto *loader = centredLoaderBox(22, this);
    loader->setFixedHeight(sheetPlaceholderHeight);
    _stack->addWidget(loader);
    auto *emptyBox = new QWidget(this);
    emptyBox->setFixedHeight(sheetPlaceholderHeight);
    auto *emptyLayout = new QVBoxLayout(emptyBox);
    _empty = new TextLabel(TextRole::bodyMedium, QStringLiteral("No pinned messages yet"), emptyBox);
    _empty->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(_empty, 0, Qt::AlignCenter);
    _stack->addWidget(emptyBox);
    _list = new QWidget(this);
    QVBoxLayout *column = listSheetColumn(_list, QStringLiteral("Pinned messages"));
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
    // The frame holds its own reference, so the store outlives the await even if the sheet, and
    // with it _store, is destroyed.
    const std::shared_ptr<MessagesStore> store = _store;
    // A failed fetch leaves the loader.
    auto fetching = store->fetchPinned();
    const std::vector<Message> pinned = co_await std::move(fetching);
    if (!self)
        co_return;
    // Reached only if the await returned normally and the sheet still exists; an exception leaves
    // _loading true.
    _loading = false;
    if (pinned.empty()) {
        _stack->setCurrentIndex(1);
        co_return;
    }
    for (const Message &message : pinned) {
        auto *unpinControl = new IconButton(QStringLiteral("close"), QStringLiteral("Unpin"), IconButtonSize::small);
        // The click handler keeps its own copy of the id, as message belongs to a vector that ends
        // with this coroutine.
        const QString id = message.id;
        connect(unpinControl, &QToolButton::clicked, this,
                [this, id] { async::spawn(unpin(id), "PinnedMessagesSheet.unpin"); });
        ListRow::Options options;
        options.titleRole = TextRole::bodyLarge;
        options.titleLines = 2;
        options.horizontalPadding = 24;
        options.tappable = false;
        auto *row = new ListRow(new VGlyph(QStringLiteral("pinFill"), 20, std::nullopt, true),
                                 sheetMessagePreview(message, this), sheetMessageSubtitle(message, this), unpinControl, options);
        row->setObjectName(QStringLiteral("pinned:") + id);
        _rows.push_back(row);
        _listLayout->addWidget(row);
    }
    _stack->setCurrentIndex(2);
    // The rows have changed the height the sheet asks for, so the overlay has to be told to
    // measure it again.
    if (ModalOverlay *overlay = ModalOverlay::of(this))
        overlay->updateGeometry();
}

QString PinnedMessagesSheet::emptyText() const
{
    return !_loading && _stack->currentIndex() == 1 ? _empty->text() : QString();
}

std::vector<ListRow *> PinnedMessagesSheet::rows() const
{
    return _rows;
}

QAbstractButton *PinnedMessagesSheet::unpinButton(int row) const
{
    // Out-of-range rows, -1 included, give null, and so does a trailing widget that is not a
    // button.
    return row >= 0 && row < int(_rows.size()) ? qobject_cast<QAbstractButton *>(_rows[std::size_t(row)]->trailing())
                                               : nullptr;
}

QCoro::Task<> PinnedMessagesSheet::unpin(QString messageId)
{
    const QPointer<PinnedMessagesSheet> self(this);
    const std::shared_ptr<MessagesStore> store = _store;
    QCoro::Task<bool> unpinning = store->togglePin(messageId);
    // Each task is moved on, into reportFailure and then into the await, so neither local may be
    // used again. A false result leaves the sheet open.
    QCoro::Task<bool> reporting =
        reportFailure(self.data(), std::move(unpinning), QStringLiteral("Could not update pin"));
    const bool unpinned = co_await std::move(reporting);
    if (self && unpinned)
        closeModal(self);
}

ModalOverlay *showPinnedMessagesSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store)
{
    // Callers get null, and no sheet is built, when either argument is missing.
    if (!context || !store)
        return nullptr;
    auto *sheet = new PinnedMessagesSheet(store);
    return ModalOverlay::show(context, sheet,
                              ModalOptions{.kind = ModalKind::sheet,
                                           .accessibleName = QStringLiteral("Pinned messages"),
                                           .initialFocus = nullptr});
}

} // namespace veltrana
