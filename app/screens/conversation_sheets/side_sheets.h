#pragma once

// The conversation's side sheets over the screen's MessagesStore:
//
// - search in the conversation: a field that searches 300 ms after the last keystroke (Enter
//   at once), the matches newest first with the query highlighted; only the answer of the
//   latest query shows; closing the sheet clears the store's search;
// - files and links: the shared files and links in two tabs ("Files (n)", "Links (n)"), each
//   opening outside the application;
// - bookmarks: the channel's named links with "Remove" and "Add bookmark" (a title and an
//   address; an address without http:// or https:// gets https:// in front);
// - pinned messages, fetched when the sheet opens, newest first, with "Unpin" (which closes
//   the sheet).
//
// They use the opening screen for snackbars; after an await nothing happens once the sheet
// or that screen is gone. Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/conversation.h"
#include "app/data/models/message.h"
#include "lib/rx/qt/list_model.h"

#include <QCoro/QCoroTask>
#endif

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedLayout;
class QTabBar;
class QTimer;
class QVBoxLayout;

namespace veltrana {

class CenteredHint;
class GlassSearchField;
class Loader;
class MessagesStore;
class ModalOverlay;
class SheetRow;
class TextLabel;

// The asset row's second line: host (links) or size (files), sender, date, joined by " · ".
QString assetSubtitle(const ConversationAsset &asset);
// The address an asset opens: "www." addresses get "https://" in front.
QString assetOpenAddress(const ConversationAsset &asset);
// The address a typed bookmark is stored with.
QString bookmarkAddress(const QString &typed);
// "#name" ("channel" without a name) for a channel, "this conversation" otherwise.
QString searchScopeOf(const std::optional<Conversation> &conversation);

// A row of the sheets' painted lists: a message (search results) or an asset.
struct SheetListItem
{
    QString key;
    QString title;
    QString subtitle;
    QString glyph;
    QString address;
    bool image = false;

    bool operator==(const SheetListItem &) const = default;
};

// The sheets' painted lists, keyed by the items' keys.
class SheetListModel final : public rx::KeyedListModel<SheetListItem, QString>
{
public:
    enum Role { titleRole = Qt::UserRole + 1, subtitleRole, glyphRole, addressRole, imageRole };
    using Item = SheetListItem;

    explicit SheetListModel(QObject *parent = nullptr);
    // Moves to the items by key: removes, inserts, moves and changes rows (no reset).
    void setItems(const std::vector<Item> &items) { setRows(items); }
    const std::vector<Item> &items() const { return rows(); }
};

class ConversationSearchSheet final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDebounceMs = 300;

    ConversationSearchSheet(std::shared_ptr<MessagesStore> store, QWidget *parent = nullptr);
    ~ConversationSearchSheet() override;

    QLineEdit *field() const;
    QString titleText() const;
    // Which part shows: the hint, the loader or the results.
    CenteredHint *hint() const { return _hint; }
    bool loaderShown() const;
    bool resultsShown() const;
    SheetListModel *results() const { return _model; }
    QListView *resultList() const { return _list; }

private:
    void _render();
    void _runSearch(const QString &text);

    std::shared_ptr<MessagesStore> _store;
    TextLabel *_title;
    GlassSearchField *_search;
    QTimer *_debounce;
    QStackedLayout *_stack;
    CenteredHint *_hint;
    QWidget *_loaderBox;
    QListView *_list;
    SheetListModel *_model;
};

class FilesAndLinksSheet final : public QWidget
{
    Q_OBJECT

public:
    FilesAndLinksSheet(std::shared_ptr<MessagesStore> store, QWidget *parent = nullptr);

    QTabBar *tabs() const { return _tabs; }
    void showTab(int index);
    // The shown tab's state.
    bool loaderShown() const;
    QString emptyText() const; // "" when the list shows
    SheetListModel *files() const { return _filesModel; }
    SheetListModel *links() const { return _linksModel; }
    QListView *list(int tab) const;
    void open(int tab, int row);

private:
    void _render();

    std::shared_ptr<MessagesStore> _store;
    QTabBar *_tabs;
    QStackedLayout *_pages;
    struct Page
    {
        QStackedLayout *stack = nullptr;
        TextLabel *empty = nullptr;
        QListView *list = nullptr;
    };
    Page _pageOf[2];
    SheetListModel *_filesModel;
    SheetListModel *_linksModel;
    bool _openedByClick = false; // within the click's own event
};

class BookmarksSheet final : public QWidget
{
    Q_OBJECT

public:
    BookmarksSheet(QWidget *context, std::shared_ptr<MessagesStore> store, QWidget *parent = nullptr);

    std::vector<SheetRow *> rows() const;
    QAbstractButton *removeButton(int row) const;
    SheetRow *addRow() const { return _addRow; }
    QString emptyText() const; // "" when there are bookmarks
    QCoro::Task<> addBookmark();

private:
    void _render();

    QPointer<QWidget> _context;
    std::shared_ptr<MessagesStore> _store;
    TextLabel *_empty;
    QWidget *_list;
    QVBoxLayout *_listLayout;
    SheetRow *_addRow;
    QList<ChannelBookmark> _shown;
    bool _rendered = false;
};

// The add bookmark dialog's content.
class AddBookmarkDialog final : public QWidget
{
    Q_OBJECT

public:
    explicit AddBookmarkDialog(QWidget *parent = nullptr);
    QLineEdit *titleField() const { return _title; }
    QLineEdit *urlField() const { return _url; }
    TextLabel *titleError() const { return _titleError; }
    TextLabel *urlError() const { return _urlError; }
    QPushButton *addButton() const { return _add; }
    // Validates; the bookmark to add, or none (an error shows).
    std::optional<ChannelBookmark> validated();

private:
    QLineEdit *_title;
    TextLabel *_titleError;
    QLineEdit *_url;
    TextLabel *_urlError;
    QPushButton *_add;
};

class PinnedMessagesSheet final : public QWidget
{
    Q_OBJECT

public:
    PinnedMessagesSheet(std::shared_ptr<MessagesStore> store, QWidget *parent = nullptr);

    bool loading() const { return _loading; }
    QString emptyText() const; // "" unless it shows "No pinned messages yet"
    std::vector<SheetRow *> rows() const;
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
    std::vector<SheetRow *> _rows;
};

// The message line of the lists: the preview as a person reads it (readableMessageLine, with
// the session `context` belongs to), "This message was deleted" when deleted.
QString sheetMessagePreview(const Message &message, const QWidget *context);
// "<sender> · <date and time>".
QString sheetMessageSubtitle(const Message &message);

ModalOverlay *showConversationSearchSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store);
ModalOverlay *showFilesAndLinksSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store);
ModalOverlay *showBookmarksSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store);
ModalOverlay *showPinnedMessagesSheet(QWidget *context, const std::shared_ptr<MessagesStore> &store);

} // namespace veltrana
