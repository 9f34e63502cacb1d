#pragma once

// The chats list of the messaging home: the rows (section headers, conversation tiles, hints,
// the loader, the channels expander and the gaps between sections), the model that follows
// the stores, the painter of the rows and the list view.
//
// Rows, top to bottom (buildConversationListRows):
// - "Unread" and a tile per unread conversation (dot, heavier title), then an 18 high gap;
// - "Favorites" ("Edit"/"Done" from two favourites on) and the favourites in their order,
//   then a gap; while editing, each favourite shows the "menu" handle to drag it by;
// - "Channels" (its add button opens the create channel sheet), the loader while the first
//   load runs with nothing to show, else the hint when there are no channels, the visible
//   channels (the 3 most recent until shown in full) and, from 4 channels on, the expander;
// - a gap, "Direct messages" (its add button opens the new direct message sheet), the hint
//   when there are none, the direct messages.
// Each row has a stable key ("tile:<section>:<id>", "header:<section>", ...), so the model
// turns every store change into row inserts, moves, removes and changes.
//
// Tiles: ChannelTile and DirectMessageTile are the two looks of a tile row, painted by
// ConversationTilePainter (also usable by other lists of conversations): a 32 x 32 leading
// box (a channel's glyph on a rounded square, a person's avatar with presence, or the
// "people" circle of a group), the title (unread: dot and weight 800, else 600), a one-line
// subtitle and the time of the last message (tileTime) or a trailing handle.
//
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/core/models/shared_records.h"
#include "app/data/models/conversation.h"
#include "app/data/models/workspace.h"
#include "app/ui/markup/message_markup.h"
#include "lib/rx/observable.h"
#include "lib/rx/qt/list_model.h"
#endif

#include <QDateTime>
#include <QListView>
#include <QPointer>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace veltrana {

class ListPhotos;
class Loader;

// What every conversation tile shares beside its row style (rowStyle::conversation): its
// corners, its unread mark and the strength of its selection.
struct ConversationTileMetrics
{
    int cornerRadius = 10;
    int unreadDotSize = 7;
    double selectedAlpha = 0.55;
};
ConversationTileMetrics conversationTileMetrics();

enum class ConversationSection { unread, favorites, channels, directMessages };

struct ConversationListRow
{
    enum class Kind { header, tile, gap, hint, loader, expander };
    enum class HeaderAction { none, addChannel, addDirectMessage, editFavorites, doneFavorites };

    Kind kind = Kind::gap;
    QString key;
    ConversationSection section = ConversationSection::channels;

    // header, hint
    QString text;
    HeaderAction action = HeaderAction::none;

    // tile
    Conversation conversation;
    QString title;
    QString subtitle;
    QString time;
    QString initial;
    std::optional<QString> photoUrl;
    std::optional<PresenceType> presence;
    bool unread = false;
    bool group = false;     // a direct message of more than 2 members
    bool dragHandle = false; // a favourite while editing

    // gap
    int gapHeight = 0;

    // expander
    bool expanded = false;
    int hiddenCount = 0;

    bool isTile() const { return kind == Kind::tile; }
    bool operator==(const ConversationListRow &) const = default;
};

// What the rows are built from (read from the stores by the model).
struct ConversationListInput
{
    QString myUid;
    std::vector<Conversation> channels;       // unpinned, sorted
    std::vector<Conversation> directMessages; // unpinned, sorted
    std::vector<Conversation> favorites;
    std::function<bool(const Conversation &)> isUnread;
    std::function<std::optional<PresenceType>(const QString &uid)> presenceOf;
    records::OrderedMap<QString, WorkspaceMember> members;
    TaskTitleResolver taskTitleOf; // the titles of tasks the last messages link to
    bool loading = false;
    bool editingFavorites = false;
    bool showAllChannels = false;
    // A conversation opened from the unread section: it stays there, read, until let go.
    std::optional<QString> keptInUnread;
};

std::vector<ConversationListRow> buildConversationListRows(const ConversationListInput &input);

// The header row of a section: the title, with the action's button when it has one.
ConversationListRow conversationHeaderRow(
    ConversationSection section, const QString &title,
    ConversationListRow::HeaderAction action = ConversationListRow::HeaderAction::none);

// The tile row of a conversation, as the sections show it; the last message's preview reads
// with the names and titles given (messageLine). A channel's preview is headed by its
// sender's current name from `names` (by the summary's sender id, never its stored sender
// name: "Someone" for a sender `names` does not know).
ConversationListRow channelTileRow(const Conversation &conversation, ConversationSection section, bool unread,
                                   const MemberNameResolver &names, const TaskTitleResolver &titles);
ConversationListRow directMessageTileRow(const Conversation &conversation, ConversationSection section,
                                         const QString &myUid,
                                         const records::OrderedMap<QString, WorkspaceMember> &members,
                                         std::optional<PresenceType> presence, bool unread,
                                         const MemberNameResolver &names, const TaskTitleResolver &titles);

// The chats list: rows built from an input source (read inside a reaction, so the rows follow
// every observable the source reads). fromStores() reads the stores a context widget reaches
// (when the source runs, so the context must be inside the application by then).
// The list's own state, built before the model's first run reads it.
struct ConversationListState
{
    rx::Observable<bool> showAllChannels{"ConversationListModel.showAllChannels", false};
    rx::Observable<std::optional<QString>> keptInUnread{"ConversationListModel.keptInUnread", std::nullopt};
};

class ConversationListModel final : private ConversationListState,
                                    public rx::ListModel<ConversationListRow, QString>
{
public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        KindRole,           // ConversationListRow::Kind as int
        ConversationIdRole, // tiles only
        UnreadRole,
        SectionRole,
    };

    using InputSource = std::function<ConversationListInput()>;

    explicit ConversationListModel(InputSource source, QObject *parent = nullptr);
    static InputSource fromStores(QWidget *context);

    const ConversationListRow &row(int index) const { return at(index); }
    // The row of a key, or -1.
    int rowOf(const QString &key) const;
    // The first tile row of a conversation, or -1.
    int tileRowOf(const QString &conversationId) const;

    void setShowAllChannels(bool showAll) { ConversationListState::showAllChannels.set(showAll); }
    bool showAllChannels() const { return ConversationListState::showAllChannels.peek(); }
    // Keeps the conversation opened from the unread section where it is, read, so that the rows
    // do not move under the pointer that opened it; none lets it go to its own section.
    void keepInUnread(const std::optional<QString> &conversationId)
    {
        ConversationListState::keptInUnread.set(conversationId);
    }
    std::optional<QString> keptInUnread() const { return ConversationListState::keptInUnread.peek(); }

private:
    static QVariant _data(const ConversationListRow &row, int role);
};

// Paints the rows (and tells where their parts are, for clicks).
class ConversationTilePainter
{
public:
    struct State
    {
        bool selected = false;
        bool hovered = false;
        bool pressed = false;
        bool focused = false;
        QImage photo; // the partner's photo, when loaded
    };

    static int heightOf(const ConversationListRow &row, int width);
    static void paint(QPainter &painter, const QRect &rect, const ConversationListRow &row, const State &state);
    // The header's button (add, Edit/Done) and a favourite's drag handle; empty when absent.
    static QRect actionRect(const QRect &rect, const ConversationListRow &row);
    static QRect handleRect(const QRect &rect, const ConversationListRow &row);
    // The expander's text button.
    static QRect expanderRect(const QRect &rect, const ConversationListRow &row);
};

class ConversationListView : public QListView
{
    Q_OBJECT

public:
    static constexpr int kLongPressMs = 500;

    explicit ConversationListView(ConversationListModel *model, QWidget *parent = nullptr);
    ~ConversationListView() override;

    ConversationListModel *listModel() const { return _model; }
    void setSelectedConversationId(const std::optional<QString> &id);
    std::optional<QString> selectedConversationId() const { return _selected; }
    int hoveredRow() const { return _hovered; }
    // Where a row is in the viewport.
    QRect rowRect(int row) const { return visualRect(_model->index(row)); }
    // Acts on a row as a click does: a tile opens, a header's button, the expander.
    void activateRow(int row);
    // The favourite at row moves to where the favourite at targetRow is (as a drag does).
    void dropFavorite(int row, int targetRow);
    Loader *loader() const { return _loader; }

signals:
    void conversationActivated(const Conversation &conversation);
    void conversationMenuRequested(const Conversation &conversation);
    void headerActionTriggered(ConversationListRow::HeaderAction action);
    void expanderToggled();
    void favoriteMoved(int oldIndex, int newIndex);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void updateGeometries() override;

private:
    friend class ConversationListDelegate;
    int _favoriteIndexOf(int row) const;
    void _placeLoader();
    void _setHovered(int row);

    ConversationListModel *_model;
    std::optional<QString> _selected;
    int _hovered = -1;
    int _pressed = -1;
    int _dragFrom = -1; // a favourite dragged by its handle
    int _dragOver = -1;
    QPoint _pressPos;
    QTimer *_longPress;
    Loader *_loader;
    std::unique_ptr<ListPhotos> _photos;
};

} // namespace veltrana
