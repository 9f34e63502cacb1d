#pragma once

// The model of a conversation's message list: the rows of message_rows.h over a messages
// store, oldest at the top, with the loading row on top while older messages may follow
// (or while a larger window is on its way). It follows the store's window as rx::ListModel
// does: every delivery becomes row insertions, removals and data changes matched by message
// id (a page of older messages is one insertion above, a new message one insertion below),
// and a row whose neighbour-dependent facts change (its header, its divider) is reported
// changed with it.
//
// Roles: the row itself for the painter (row()), and for views, tests and screen readers
// the message id, the row kind, showHeader, the divider's date, the pending flag and a
// spoken summary (Qt::AccessibleTextRole, from the describer the screen gives).
//
// Main thread only.

#include "app/screens/conversation/message_rows.h"
#include "lib/rx/qt/list_model.h"

#include <QString>

#include <functional>
#include <memory>

namespace veltrana {

class MessagesStore;

class MessageListModel final : public rx::ListModel<MessageListRow, QString>
{
public:
    enum Role {
        MessageIdRole = Qt::UserRole + 1,
        KindRole,       // MessageListRow::Kind as int
        ShowHeaderRole, // bool
        DividerDateRole, // QDateTime, invalid without a divider
        PendingRole,    // bool
    };

    using Describer = std::function<QString(const MessageListRow &)>;

    MessageListModel(std::shared_ptr<MessagesStore> store, QObject *parent = nullptr);

    const MessageListRow &row(int index) const { return at(index); }
    // The row of a message, or -1.
    int rowOf(const QString &messageId) const;
    void setDescriber(Describer describe) { _describe = std::move(describe); }

private:
    QVariant _data(const MessageListRow &row, int role) const;

    Describer _describe;
};

} // namespace veltrana
