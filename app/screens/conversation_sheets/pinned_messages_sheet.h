#pragma once

// The pinned messages of a conversation, a side sheet over the screen's MessagesStore: fetched
// when the sheet opens, newest first, each with "Unpin" (which closes the sheet).
//
// After an await nothing happens once the sheet or the opening screen is gone. Main thread
// only.

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QAbstractButton;
class QStackedLayout;
class QVBoxLayout;

namespace veltrana {

class MessagesStore;
class ModalOverlay;
class ListRow;
class TextLabel;

class PinnedMessagesSheet final : public QWidget
{
    Q_OBJECT

public:
    PinnedMessagesSheet(std::shared_ptr<MessagesStore> store, QWidget *parent = nullptr);

    bool loading() const { return _loading; }
    QString emptyText() const; // "" unless it shows "No pinned messages yet"
    std::vector<ListRow *> rows() const;
    QAbstractButton *unpinButton(int row) const;
    QCoro::Task<> unpin(QString messageId);

private:
    QCoro::Task<> _load();

    std::shared_ptr<MessagesStore> _store;
    bool _loading = true;
    QStackedLayout *_stack;
    TextLabel *_empty;
    QWidget *_list;
    QVBoxLayout *_listLayout;
    std::vector<ListRow *> _rows;
};

ModalOverlay *showPinnedMessagesSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store);

} // namespace veltrana
