#include "app/screens/conversation/message_list_model.h"

#include "app/stores/messages_store.h"
#include "lib/rx/computed.h"

namespace veltrana {

namespace {

// While a larger window is on its way the loading row stays (the window is not full yet).
// Kept apart so that asking for a page (loading on, a larger limit) does not rebuild the rows
// when the loading row stays as it is.
std::shared_ptr<rx::Computed<bool>> olderMayFollowOf(const std::shared_ptr<MessagesStore> &store)
{
    return std::make_shared<rx::Computed<bool>>("MessageListModel.olderMayFollow", [store] {
        return store->hasMore.get() || (store->loading.get() && !store->messages.items().empty());
    });
}

} // namespace

MessageListModel::MessageListModel(std::shared_ptr<MessagesStore> store, QObject *parent)
    : rx::ListModel<MessageListRow, QString>(
          "MessageListModel",
          // The rows it shows are the rows built last: those that stay are taken from them.
          [this, store, olderMayFollow = olderMayFollowOf(store), builder = std::make_shared<MessageRowBuilder>()] {
              return builder->build(store->messages.items(), olderMayFollow->get(), store->pendingMessageIds.get(),
                                    rows());
          },
          [](const MessageListRow &row) { return row.id(); },
          [this](const MessageListRow &row, int role) { return _data(row, role); },
          {{MessageIdRole, "messageId"},
           {KindRole, "kind"},
           {ShowHeaderRole, "showHeader"},
           {DividerDateRole, "dividerDate"},
           {PendingRole, "pending"}},
          parent)
{
}

int MessageListModel::rowOf(const QString &messageId) const
{
    const auto &all = rows();
    for (std::size_t i = all.size(); i-- > 0;) // the newest are asked for most
        if (all[i].kind == MessageListRow::Kind::message && all[i].message->id == messageId)
            return int(i);
    return -1;
}

QVariant MessageListModel::_data(const MessageListRow &row, int role) const
{
    switch (role) {
    case MessageIdRole:
        return row.kind == MessageListRow::Kind::message ? QVariant(row.message->id) : QVariant();
    case KindRole:
        return int(row.kind);
    case ShowHeaderRole:
        return row.showHeader;
    case DividerDateRole:
        return row.dividerDate ? QVariant(*row.dividerDate) : QVariant(QDateTime());
    case PendingRole:
        return row.pending;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        if (row.kind == MessageListRow::Kind::loading)
            return QStringLiteral("Loading older messages");
        return _describe ? _describe(row) : row.message->preview().value_or(QString());
    default:
        return {};
    }
}

} // namespace veltrana
