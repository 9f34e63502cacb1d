#pragma once

// A channel's bookmarks, a side sheet over the screen's MessagesStore: the channel's named
// links with "Remove" and "Add bookmark" (which opens AddBookmarkDialog). Snackbars show on the
// opening screen.
//
// After an await nothing happens once the sheet or the opening screen is gone. Main thread
// only.

#ifndef Q_MOC_RUN
#include "app/data/models/conversation.h"

#include <QCoro/QCoroTask>
#endif

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace veltrana {

class MessagesStore;
class ModalOverlay;
class ListRow;
class TextLabel;

class BookmarksSheet final : public QWidget
{
    Q_OBJECT

public:
    BookmarksSheet(QWidget *context, std::shared_ptr<MessagesStore> store, QWidget *parent = nullptr);

    std::vector<ListRow *> rows() const;
    QAbstractButton *removeButton(int row) const;
    ListRow *addRow() const { return _addRow; }
    QString emptyText() const; // "" when there are bookmarks
    QCoro::Task<> addBookmark();

private:
    void _render();

    QPointer<QWidget> _context;
    std::shared_ptr<MessagesStore> _store;
    TextLabel *_empty;
    QWidget *_list;
    QVBoxLayout *_listLayout;
    ListRow *_addRow;
    QList<ChannelBookmark> _shown;
    bool _rendered = false;
};

ModalOverlay *showBookmarksSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store);

} // namespace veltrana
